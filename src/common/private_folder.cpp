#include "private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "os_error.hpp"
#include "utf8.hpp"

namespace velto {

Result<void> ensure_private_folder(const std::string& folder, std::string_view refusal) {
    namespace fs = std::filesystem;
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
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return os_error(errno);
    std::string_view why;
    if (S_ISLNK(st.st_mode))
        why = kFolderIsLink;
    else if (!S_ISDIR(st.st_mode))
        why = kFolderNotFolder;
    else if (st.st_uid != ::geteuid())
        why = kFolderForeign;
    else if ((st.st_mode & 077) != 0)
        why = kFolderOpen;
    else
        return {};
    return Error(std::string(refusal) + " " + lossy_utf8(folder) + ": " + std::string(why));
}

} // namespace velto
