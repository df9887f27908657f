#include "sorvan/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/os_error.hpp"
#include "common/private_folder.hpp"
#include "common/write_all.hpp"
#include "sorvan/installer_name.hpp"
#include "sorvan/messages.hpp"

namespace velto::sorvan {

namespace fs = std::filesystem;

namespace {

// The fresh folders used in this run in place of refused named ones, by the
// named folder's path (TMPDIR may differ between calls).
std::mutex g_replacements_mutex;
std::map<std::string, std::string> g_replacements;

} // namespace

std::string temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? std::string(tmp) : std::string("/tmp");
}

std::string download_folder(std::string_view name) {
    return (fs::path(temporary_folder()) / fs::path(name)).string();
}

Result<void> ensure_private_folder(const std::string& folder) {
    return velto::ensure_private_folder(folder, messages::kUnsafeDownloadFolder);
}

Result<std::string> usable_download_folder(std::string_view name) {
    std::string folder = download_folder(name);
    auto named = ensure_private_folder(folder);
    if (named)
        return folder;
    // A refusal carries no errno; a system error (no room, no right to write
    // in the temporary folder) would hit a folder beside it just as well.
    if (named.error().code != 0)
        return named.error();
    std::lock_guard lock(g_replacements_mutex);
    auto known = g_replacements.find(folder);
    if (known != g_replacements.end() && ensure_private_folder(known->second))
        return known->second;
    std::string fresh = folder + "-XXXXXX";
    if (!::mkdtemp(fresh.data()))
        return os_error(errno);
    g_replacements[folder] = fresh;
    return fresh;
}

Result<std::string> create_download_file(std::string_view folder_name, std::string_view filename) {
    std::string name = VELTO_TRY(sanitize_installer_name(filename));
    std::string folder = VELTO_TRY(usable_download_folder(folder_name));
    std::string path = (fs::path(folder) / name).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return os_error(errno);
    ::close(fd);
    return path;
}

Result<void> append_to_file(const std::string& path, std::span<const unsigned char> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return os_error(errno);
    if (auto written = write_all(fd, bytes); !written) {
        ::close(fd);
        return written.error();
    }
    if (::close(fd) != 0 && errno != EINTR)
        return os_error(errno);
    return {};
}

void remove_file(const std::string& path) {
    (void)::unlink(path.c_str());
}

} // namespace velto::sorvan
