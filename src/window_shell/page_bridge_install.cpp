/*
 * Picks a base folder and places the module's bytes there as a file the web processes can load.
 * install_page_bridge names a folder after the bytes' checksum, keeps a file that holds() finds
 * identical, and otherwise writes a temporary file, sets its mode and renames it. Because the
 * rename comes last, a process loading the module meets either the old file or the complete new
 * one.
 */
#include "window_shell/page_bridge_install.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/os_error.hpp"
#include "common/private_folder.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "window_shell/page_bridge/protocol.hpp"

namespace velto::ws {
namespace {

constexpr std::string_view kUnsafeFolder = "unsafe folder";

// True when `path` is a regular file (no link) holding exactly `bytes`.
bool holds(const std::string& path, std::span<const unsigned char> bytes) {
    // O_NOFOLLOW makes the open fail on a link, and fstat then asks the open descriptor, so type
    // and size describe the very file that is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) != bytes.size())
        return false;
    std::vector<unsigned char> have(bytes.size());
    size_t got = 0;
    while (got < have.size()) {
        ssize_t n = ::read(fd.get(), have.data() + got, have.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes here means the file shrank after the size check; it counts as different and
        // is rewritten.
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return std::memcmp(have.data(), bytes.data(), bytes.size()) == 0;
}

} // namespace

std::string page_bridge_base(const std::string& runtime, const std::string& cache) {
    struct stat st {};
    struct statvfs fs {};
    // lstat does not follow links, so a runtime path that is itself a link falls back to the
    // cache.
    const bool usable = !runtime.empty() && ::lstat(runtime.c_str(), &st) == 0 &&
                        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                        ::statvfs(runtime.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0;
    return (usable ? runtime : cache) + "/velto-desktop";
}

Result<std::string> install_page_bridge(std::span<const unsigned char> module,
                                        const std::string& base) {
    // The cache folder, where the runtime folder is not usable, may not exist yet.
    VELTO_TRY(ensure_private_folder(base, kUnsafeFolder));
    char* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, module.data(), module.size());
    const std::string folder = base + "/page-bridge-" + std::string(sum, 16);
    g_free(sum);
    VELTO_TRY(ensure_private_folder(folder, kUnsafeFolder));

    const std::string path = folder + "/" + page_bridge::kModuleName;
    if (holds(path, module))
        return folder;
    // Under a name WebKit does not load, then renamed over any stale file.
    std::string temporary = folder + "/.module-XXXXXX";
    UniqueFd fd(g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600));
    if (!fd)
        return os_error(errno);
    // From here each step runs only if the earlier ones succeeded, so `written` keeps the first
    // error.
    auto written = write_all(fd.get(), module);
    if (written && ::fchmod(fd.get(), 0700) != 0)
        written = os_error(errno);
    fd.reset();
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = os_error(errno);
    if (!written) {
        ::unlink(temporary.c_str());
        return written.error();
    }
    return folder;
}

} // namespace velto::ws
