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
#include "common/unique_fd.hpp"
#include "window_shell/page_bridge/protocol.hpp"

namespace velto::ws {
namespace {

Error unsafe(const std::string& folder, const char* why) {
    return Error("unsafe folder " + folder + ": " + why);
}

Result<void> private_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return os_error(errno);
    if (!S_ISDIR(st.st_mode))
        return unsafe(folder, "it is not a folder");
    if (st.st_uid != ::geteuid())
        return unsafe(folder, "it belongs to another user");
    if ((st.st_mode & 077) != 0)
        return unsafe(folder, "others may enter it");
    return {};
}

// True when `path` is a regular file (no link) holding exactly `bytes`.
bool holds(const std::string& path, std::span<const unsigned char> bytes) {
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
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return std::memcmp(have.data(), bytes.data(), bytes.size()) == 0;
}

Result<void> write_all(int fd, std::span<const unsigned char> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return os_error(errno);
        done += static_cast<size_t>(n);
    }
    return {};
}

} // namespace

std::string page_bridge_base(const std::string& runtime, const std::string& cache) {
    struct stat st {};
    struct statvfs fs {};
    const bool usable = !runtime.empty() && ::lstat(runtime.c_str(), &st) == 0 &&
                        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                        ::statvfs(runtime.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0;
    return (usable ? runtime : cache) + "/velto-desktop";
}

Result<std::string> install_page_bridge(std::span<const unsigned char> module,
                                        const std::string& base) {
    if (char* parent = g_path_get_dirname(base.c_str())) {
        // The runtime folder may be the cache folder, which may not exist yet.
        g_mkdir_with_parents(parent, 0700);
        g_free(parent);
    }
    VELTO_TRY(private_folder(base));
    char* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, module.data(), module.size());
    const std::string folder = base + "/page-bridge-" + std::string(sum, 16);
    g_free(sum);
    VELTO_TRY(private_folder(folder));

    const std::string path = folder + "/" + page_bridge::kModuleName;
    if (holds(path, module))
        return folder;
    // Under a name WebKit does not load, then renamed over any stale file.
    std::string temporary = folder + "/.module-XXXXXX";
    UniqueFd fd(g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600));
    if (!fd)
        return os_error(errno);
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
