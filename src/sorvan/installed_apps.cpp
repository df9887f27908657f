#include "sorvan/installed_apps.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/ascii_text.hpp"
#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "sorvan/install.hpp"
#include "sorvan/messages.hpp"

namespace velto::sorvan {
namespace {

constexpr std::string_view kImageSuffix = ".AppImage";
constexpr std::string_view kProductLatin = "velto";
constexpr std::string_view kProductPersian = "ولتو";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Full Unicode lower-casing, the same in every locale.
std::string lower_unicode(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The path that starting `path` really runs: its folder part resolved to a
// real path (relative to the working folder; links, "." and ".." gone) and
// the file's own name appended as given, so a link is judged by its own name.
// A path ending in "/", "." or ".." names a folder and is resolved whole.
// Nothing when that fails (a folder on the way is missing or cannot be
// searched) or the path holds a NUL, which no file name does.
std::optional<std::string> start_path_of(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string_view::npos ? std::string(".")
                         : slash == 0                    ? std::string("/")
                                                         : std::string(path.substr(0, slash));
    if (name.empty() || name == "." || name == "..") {
        folder = std::string(path);
        name = {};
    }
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string resolved(real);
    std::free(real);
    if (!name.empty()) {
        if (resolved.back() != '/')
            resolved.push_back('/');
        resolved.append(name);
    }
    return resolved;
}

// Whether an entry met on the way to a program is one that only this user or
// root can change. Another user's entry is refused, and so is one that others,
// or a group other than ours, may write to. A link's own mode bits mean
// nothing (a link cannot be rewritten, only replaced through its folder), so
// only its owner counts. A sticky folder of root's, such as /tmp, is let
// through although all may write to it: nobody but an entry's owner can
// remove or rename that entry there, so the entries below it decide.
bool only_we_can_change(const struct stat& st, uid_t user, gid_t group) {
    if (st.st_uid != user && st.st_uid != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true;
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0)
        return true;
    if (st.st_mode & S_IWOTH)
        return false;
    return !(st.st_mode & S_IWGRP) || st.st_gid == group;
}

// The most links the system follows while resolving one path (Linux's
// MAXSYMLINKS); more fail with ELOOP there, and are refused here.
constexpr int kMaxLinks = 40;

// Walks the absolute `path` one entry at a time as the system does when it
// starts the program there: every folder passed through, every link met (the
// path's own and those its links lead through) and the file at the end must
// pass only_we_can_change. So nobody else can have put the program there, nor
// change what the path leads to before or after it is started. False too when
// the walk cannot be finished (an entry gone or unreadable, too many links).
bool only_trusted_on_the_way(const std::string& path) {
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    // The names still to walk, the next one last.
    std::vector<std::string> pending;
    auto push_names = [&pending](std::string_view text) {
        std::vector<std::string> names;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('/', start);
            if (end == std::string_view::npos)
                end = text.size();
            if (end > start)
                names.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        pending.insert(pending.end(), names.rbegin(), names.rend());
    };
    struct stat st {};
    if (::lstat("/", &st) != 0 || !only_we_can_change(st, user, group))
        return false;
    std::string folder = "/"; // the real folder reached so far, no links in it
    push_names(path);
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            // Back to a real folder that was judged on the way down.
            size_t slash = folder.rfind('/');
            folder.resize(slash == 0 ? 1 : slash);
            continue;
        }
        std::string entry = folder == "/" ? "/" + name : folder + "/" + name;
        if (::lstat(entry.c_str(), &st) != 0 || !only_we_can_change(st, user, group))
            return false;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return false;
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
            // A target longer than the size seen a moment ago: replaced since.
            if (n <= 0 || static_cast<size_t>(n) >= target.size())
                return false;
            target.resize(static_cast<size_t>(n));
            if (target.front() == '/')
                folder.resize(1); // back to "/", where every folder path starts
            push_names(target);
        } else if (S_ISDIR(st.st_mode)) {
            folder = std::move(entry);
        } else if (!pending.empty()) {
            return false; // a file with names after it leads nowhere
        }
    }
    return true;
}

} // namespace

std::string app_name_of(std::string_view file_name) {
    while (file_name.ends_with(kImageSuffix))
        file_name.remove_suffix(kImageSuffix.size());
    return std::string(file_name);
}

std::string version_of_name(std::string_view file_name) {
    size_t start = 0;
    while (start <= file_name.size()) {
        size_t end = start;
        while (end < file_name.size() && (is_digit(file_name[end]) || file_name[end] == '.'))
            ++end;
        std::string_view piece = file_name.substr(start, end - start);
        if (!piece.empty() && is_digit(piece.front()) &&
            piece.find('.') != std::string_view::npos) {
            while (piece.back() == '.')
                piece.remove_suffix(1);
            return std::string(piece); // starts with a digit: no leading dot
        }
        start = end + 1;
    }
    return "";
}

std::vector<InstalledApp> list_installed_appimages() {
    std::vector<InstalledApp> apps;
    std::optional<std::string> home = home_folder();
    if (!home)
        return apps;
    std::string folder = (std::filesystem::path(*home) / kApplicationsFolder).string();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return apps;
    while (dirent* entry = ::readdir(dir)) {
        std::string key = lossy_utf8(entry->d_name);
        if (!ends_with_ascii_nocase(key, ".appimage"))
            continue;
        apps.push_back(InstalledApp{key, app_name_of(key), version_of_name(key),
                                    lossy_utf8(folder + "/" + entry->d_name)});
    }
    ::closedir(dir);
    return apps;
}

Result<void> launch_program(std::string_view path) {
    size_t first = path.find_first_not_of('"');
    path = first == std::string_view::npos
               ? std::string_view{}
               : path.substr(first, path.find_last_not_of('"') - first + 1);
    std::optional<std::string> program = start_path_of(path);
    // A path that cannot be resolved names nothing that could start: it is
    // judged as given, and then it is not installed.
    std::string lower = lower_unicode(program ? *program : path);
    if (lower.find(kProductLatin) == std::string::npos &&
        lower.find(kProductPersian) == std::string::npos)
        return fail(std::string(messages::kNotVeltoProgram));
    struct stat st {};
    if (!program || ::stat(program->c_str(), &st) != 0)
        return fail(std::string(messages::kNotInstalled));
    // A product-named path that another user could have planted or can still
    // change would have this user run that user's program.
    if (!only_trusted_on_the_way(*program))
        return fail(std::string(messages::kNotVeltoProgram));
    // Exactly the path that was judged: absolute, so never a PATH search.
    SpawnOptions options;
    options.argv = {*program};
    return spawn_detached(options);
}

} // namespace velto::sorvan
