/*
 * Makes or accepts a folder, then judges it by its status, with one set of rules for both entry
 * points. The first judges what the name leads to; the second runs the first, opens the folder and
 * judges the descriptor again, because the name can change between the two steps. Errors from
 * system calls keep their errno, while refusals carry code 0.
 */
#include "private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "os_error.hpp"
#include "utf8.hpp"

namespace velto {
namespace {

// Why a folder with this status is not private; empty when it is.
std::string_view refusal_reason(const struct stat& st) {
    // Must come before the folder test: lstat reports a link as a link, which would otherwise be
    // refused as not a folder.
    if (S_ISLNK(st.st_mode))
        return kFolderIsLink;
    if (!S_ISDIR(st.st_mode))
        return kFolderNotFolder;
    if (st.st_uid != ::geteuid())
        return kFolderForeign;
    // Mode 0750 leaves 050 under this mask and is refused; 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return kFolderOpen;
    return {};
}

Error refused(const std::string& folder, std::string_view refusal, std::string_view why) {
    return Error(std::string(refusal) + " " + lossy_utf8(folder) + ": " + std::string(why));
}

} // namespace

Result<void> ensure_private_folder(const std::string& folder, std::string_view refusal) {
    namespace fs = std::filesystem;
    fs::path parent = fs::path(folder).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return os_error(ec.value());
    }
    // A name that already exists is no failure yet: the status checks below decide whether it is
    // acceptable.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error(errno);
    // Also for a folder made just now: it may have been swapped since.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return os_error(errno);
    if (std::string_view why = refusal_reason(st); !why.empty())
        return refused(folder, refusal, why);
    return {};
}

Result<UniqueFd> open_private_folder(const std::string& folder, std::string_view refusal) {
    VELTO_TRY(ensure_private_folder(folder, refusal));
    UniqueFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd) {
        // Swapped for a link or a file since the check.
        if (errno == ELOOP)
            return refused(folder, refusal, kFolderIsLink);
        if (errno == ENOTDIR)
            return refused(folder, refusal, kFolderNotFolder);
        return os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return os_error(errno);
    if (std::string_view why = refusal_reason(st); !why.empty())
        return refused(folder, refusal, why);
    return fd;
}

} // namespace velto
