#include "sorvan/installed_apps.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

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
    // Exactly the path that was judged: absolute, so never a PATH search.
    SpawnOptions options;
    options.argv = {*program};
    return spawn_detached(options);
}

} // namespace velto::sorvan
