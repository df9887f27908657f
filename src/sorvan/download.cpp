#include "sorvan/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "sorvan/installer_name.hpp"
#include "sorvan/messages.hpp"

namespace velto::sorvan {
namespace {

namespace fs = std::filesystem;

Error unsafe(const std::string& folder, std::string_view why) {
    return Error(messages::unsafe_download_folder(lossy_utf8(folder), why));
}

// Judges what lstat says of an existing download folder.
Result<void> check_private(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return os_error(errno);
    if (S_ISLNK(st.st_mode))
        return unsafe(folder, messages::kFolderIsLink);
    if (!S_ISDIR(st.st_mode))
        return unsafe(folder, messages::kFolderNotFolder);
    if (st.st_uid != ::geteuid())
        return unsafe(folder, messages::kFolderForeign);
    if ((st.st_mode & 077) != 0)
        return unsafe(folder, messages::kFolderOpen);
    return {};
}

} // namespace

std::string temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? std::string(tmp) : std::string("/tmp");
}

std::string download_folder(std::string_view name) {
    return (fs::path(temporary_folder()) / fs::path(name)).string();
}

Result<void> ensure_private_folder(const std::string& folder) {
    fs::path parent = fs::path(folder).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return os_error(ec.value());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error(errno);
    // Also for a folder made just now: it may have been swapped since.
    return check_private(folder);
}

Result<std::string> create_download_file(std::string_view folder_name, std::string_view filename) {
    std::string name = VELTO_TRY(sanitize_installer_name(filename));
    std::string folder = download_folder(folder_name);
    VELTO_TRY(ensure_private_folder(folder));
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
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::close(fd);
            return os_error(e);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return os_error(errno);
    return {};
}

void remove_file(const std::string& path) {
    (void)::unlink(path.c_str());
}

} // namespace velto::sorvan
