/*
 * Collects the starting points of the file manager: the home folder, the user's standard folders
 * and mounted removable or extra drives. read_roots gathers the inputs (HOME, the user-dirs file,
 * the mount table) and hands them as text to two parsers, which therefore also work on any text
 * given to them. An unreadable input arrives as empty text, leaving the default folder names and
 * the "/" drive. The result is then turned into JSON.
 */
#include "file_manager/roots.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/unicode_space.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"

namespace velto::file_manager {
namespace {

// The id goes into the result, the key is looked for at the start of a line, and the folder is the
// default name below home.
struct UserDir {
    std::string_view id, key, folder;
};

constexpr UserDir kUserDirs[] = {
    {"desktop", "XDG_DESKTOP_DIR", "Desktop"},
    {"documents", "XDG_DOCUMENTS_DIR", "Documents"},
    {"downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
    {"pictures", "XDG_PICTURES_DIR", "Pictures"},
    {"music", "XDG_MUSIC_DIR", "Music"},
    {"videos", "XDG_VIDEOS_DIR", "Videos"},
};

// Text after the last newline is a line as well, so "a\n" gives "a" and "", and empty text gives
// one empty line; callers have to cope with empty lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t i = 0;
    while (true) {
        size_t nl = text.find('\n', i);
        lines.push_back(text.substr(i, nl == std::string_view::npos ? nl : nl - i));
        if (nl == std::string_view::npos)
            break;
        i = nl + 1;
    }
    return lines;
}

// Inserted text is not searched again, so a `to` containing `from` cannot loop. `from` must not be
// empty, or the position would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t i = 0;
    while (true) {
        size_t at = text.find(from, i);
        if (at == std::string_view::npos) {
            out.append(text.substr(i));
            return out;
        }
        out.append(text.substr(i, at - i));
        out.append(to);
        i = at + from.size();
    }
}

bool is_folder(const std::string& path) {
    // stat would stop at a zero byte and judge a shorter path than the one stored.
    if (path.find('\0') != std::string::npos)
        return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole file as text, or "" when it cannot be read or is not valid UTF-8.
std::string read_utf8_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string text = std::move(buf).str();
    if (!in.good() && !in.eof())
        return {};
    return is_valid_utf8(text) ? text : std::string{};
}

} // namespace

std::vector<Place> places_from(std::string_view home, std::string_view user_dirs_text) {
    std::vector<Place> places;
    // Home comes first and, unlike the other places, is listed without checking that it exists.
    places.push_back({"home", std::string(home)});
    auto lines = split_lines(user_dirs_text);
    for (const UserDir& d : kUserDirs) {
        std::string candidate = join_path(home, d.folder);
        for (std::string_view line : lines) {
            // The key has to be at the very start, so a commented line such as
            // "#XDG_MUSIC_DIR=..." is passed over.
            if (!line.starts_with(d.key))
                continue;
            size_t eq = line.find('=');
            std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
            // Space goes first, since quotes are stripped only at the very ends. With home
            // "/home/u", the value "$HOME/dl" in quotes becomes /home/u/dl.
            value = trim_unicode_space(value);
            while (!value.empty() && value.front() == '"')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == '"')
                value.remove_suffix(1);
            std::string resolved = replace_all(value, "$HOME", home);
            if (!resolved.empty())
                candidate = std::move(resolved);
            // The first line with the key decides, even when its value is empty and the default
            // stays.
            break;
        }
        // A folder set to home itself, "$HOME/" for instance, would only repeat the first place;
        // same_path sees through the trailing slash.
        if (is_folder(candidate) && !same_path(candidate, home))
            places.push_back({std::string(d.id), std::move(candidate)});
    }
    return places;
}

std::vector<Drive> drives_from(std::string_view mounts_text) {
    std::vector<Drive> drives;
    drives.push_back({"/", "/"});
    for (std::string_view line : split_lines(mounts_text)) {
        std::vector<std::string_view> fields;
        size_t i = 0;
        while (i < line.size()) {
            // The cast is needed because isspace is undefined for negative char values, which
            // bytes above 127 can be.
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            if (i > start)
                fields.push_back(line.substr(start, i - start));
        }
        // Of the fields only the device and the mount point are used; shorter lines, empty ones
        // included, and file systems without a device under /dev/ are skipped.
        if (fields.size() < 3 || !fields[0].starts_with("/dev/"))
            continue;
        // The mount table writes a space as \040, so it is decoded only after splitting at spaces:
        // "/media/u/My\040Disk" becomes "/media/u/My Disk", named "My Disk".
        std::string mount = replace_all(fields[1], "\\040", " ");
        if (!mount.starts_with("/media/") && !mount.starts_with("/mnt/") &&
            !mount.starts_with("/run/media/"))
            continue;
        auto last = file_name(mount);
        // `last` points into `mount`, so the name must be copied before `mount` is moved away
        // below.
        std::string name = last ? std::string(*last) : mount;
        drives.push_back({std::move(name), std::move(mount)});
    }
    return drives;
}

Roots read_roots() {
    const char* env = std::getenv("HOME");
    // An unset HOME, or one that is not valid UTF-8, counts as empty; nlohmann::json by default
    // throws when dumping invalid UTF-8.
    std::string home = env && is_valid_utf8(env) ? env : "";
    Roots roots;
    roots.places = places_from(home, read_utf8_file(join_path(home, ".config/user-dirs.dirs")));
    roots.drives = drives_from(read_utf8_file("/proc/mounts"));
    return roots;
}

nlohmann::json to_json(const Roots& roots) {
    // Started as an explicit array so that an empty list is written as [] and not as null.
    nlohmann::json places = nlohmann::json::array();
    for (const Place& p : roots.places)
        places.push_back({{"id", p.id}, {"path", p.path}});
    nlohmann::json drives = nlohmann::json::array();
    for (const Drive& d : roots.drives)
        drives.push_back({{"name", d.name}, {"path", d.path}});
    return {{"drives", std::move(drives)}, {"places", std::move(places)}, {"sep", "/"}};
}

} // namespace velto::file_manager
