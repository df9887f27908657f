#pragma once
// The side bar of the file manager: the home folder with the user's standard
// folders (from the XDG user-directories file) and the removable media mounts.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::file_manager {

struct Place {
    std::string id;
    std::string path;
};

struct Drive {
    std::string name;
    std::string path;
};

struct Roots {
    std::vector<Place> places;
    std::vector<Drive> drives;
};

// "home" with `home` first, whether or not it exists; then desktop, documents,
// downloads, pictures, music and videos, each from the first line of
// `user_dirs_text` that starts with its XDG_…_DIR key ("$HOME" replaced, quotes
// and white space trimmed) or else home joined with its default folder name, kept
// only when it is an existing folder other than home itself.
std::vector<Place> places_from(std::string_view home, std::string_view user_dirs_text);

// "/" first, then each /proc/mounts line with a device under "/dev/" mounted
// below /media/, /mnt/ or /run/media/ ("\040" in the mount point read as a space).
std::vector<Drive> drives_from(std::string_view mounts_text);

// Reads HOME ("" when unset or not UTF-8), "<home>/.config/user-dirs.dirs" and
// "/proc/mounts" (each "" when unreadable or not UTF-8). Never fails.
Roots read_roots();

// {drives:[{name,path}], places:[{id,path}], sep:"/"}
nlohmann::json to_json(const Roots& roots);

} // namespace velto::file_manager
