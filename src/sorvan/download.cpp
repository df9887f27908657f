#include "sorvan/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

Result<DownloadFolder> open_folder(const std::string& path) {
    UniqueFd fd = VELTO_TRY(open_private_folder(path, messages::kUnsafeDownloadFolder));
    return DownloadFolder{path, std::move(fd)};
}

} // namespace

std::string temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? std::string(tmp) : std::string("/tmp");
}

std::string download_folder(std::string_view name) {
    return (fs::path(temporary_folder()) / fs::path(name)).string();
}

Result<DownloadFolder> usable_download_folder(std::string_view name) {
    std::string folder = download_folder(name);
    auto named = open_folder(folder);
    if (named)
        return named;
    // A refusal carries no errno; a system error (no room, no right to write
    // in the temporary folder) would hit a folder beside it just as well.
    if (named.error().code != 0)
        return named.error();
    std::lock_guard lock(g_replacements_mutex);
    if (auto known = g_replacements.find(folder); known != g_replacements.end())
        if (auto again = open_folder(known->second))
            return again;
    std::string fresh = folder + "-XXXXXX";
    if (!::mkdtemp(fresh.data()))
        return os_error(errno);
    g_replacements[folder] = fresh;
    return open_folder(fresh);
}

Result<DownloadFile> create_download_file(std::string_view folder_name, std::string_view filename) {
    std::string name = VELTO_TRY(sanitize_installer_name(filename));
    DownloadFolder folder = VELTO_TRY(usable_download_folder(folder_name));
    UniqueFd fd{::openat(folder.fd.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (!fd)
        return os_error(errno);
    std::string path = (fs::path(folder.path) / name).string();
    return DownloadFile{std::move(path), std::move(name),
                        std::make_shared<const DownloadFolder>(std::move(folder))};
}

Result<UniqueFd> open_download_file(const DownloadFile& file, int flags) {
    // The folder held cannot be freed while it is held, so its inode is never
    // another folder's: a name that leads elsewhere was removed or replaced.
    struct stat held {};
    struct stat named {};
    if (::fstat(file.folder->fd.get(), &held) != 0)
        return os_error(errno);
    if (::lstat(file.folder->path.c_str(), &named) != 0)
        return os_error(errno);
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return os_error(ENOENT);
    UniqueFd fd{::openat(file.folder->fd.get(), file.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd)
        return os_error(errno);
    return fd;
}

Result<void> append_to_file(const DownloadFile& file, std::span<const unsigned char> bytes) {
    UniqueFd fd = VELTO_TRY(open_download_file(file, O_WRONLY | O_APPEND));
    VELTO_TRY(write_all(fd.get(), bytes));
    if (!fd.close() && errno != EINTR)
        return os_error(errno);
    return {};
}

void remove_file(const DownloadFile& file) {
    (void)::unlinkat(file.folder->fd.get(), file.name.c_str(), 0);
}

} // namespace velto::sorvan
