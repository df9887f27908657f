#include "sorvan/installed_apps.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "sorvan/install.hpp"
#include "sorvan/installer_name.hpp"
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
    std::string lower = lower_unicode(path);
    if (lower.find(kProductLatin) == std::string::npos &&
        lower.find(kProductPersian) == std::string::npos)
        return fail(std::string(messages::kNotVeltoProgram));
    // No file name holds a NUL: such a path names nothing (and must not be
    // cut short into another file's path).
    struct stat st {};
    std::string program(path);
    if (program.find('\0') != std::string::npos || ::stat(program.c_str(), &st) != 0)
        return fail(std::string(messages::kNotInstalled));
    // A bare name means the file in the working folder, never a PATH search.
    if (program.find('/') == std::string::npos)
        program = "./" + program;
    SpawnOptions options;
    options.argv = {program};
    return spawn_detached(options);
}

} // namespace velto::sorvan
