#pragma once
// The application images in the user's applications folder, and starting an
// installed program.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::sorvan {

struct InstalledApp {
    std::string key;      // the file name
    std::string name;     // the file name without its trailing ".AppImage"s (exact case)
    std::string version;  // see version_of_name
    std::string location; // the applications folder joined with the file name
};

// `file_name` with every trailing ".AppImage" (exact case) removed.
std::string app_name_of(std::string_view file_name);

// The first run of digits and dots in `file_name` (runs are cut at every other
// character) that holds a dot and starts with a digit, trimmed of dots; "" if
// there is none. "Tool-2.1.AppImage" → "2.1", "App.r2.AppImage" → "2".
std::string version_of_name(std::string_view file_name);

// The entries of $HOME/Applications whose names end, ASCII case ignored, in
// ".appimage" (of any kind: folders and broken links count), in the order the
// system lists them. Text is lossy UTF-8. Never fails: HOME unset or not UTF-8,
// or no readable folder, give an empty list.
std::vector<InstalledApp> list_installed_appimages();

// Starts the program at `path` after removing double quotes at both ends. The
// path that really starts is judged: its folder part resolved to a real path
// (links and ".." removed), the file's own name kept as given. It must
// contain, lower-cased with full Unicode mapping, "velto" or "ولتو" ("not a
// Velto program"; a path whose folders cannot be resolved is judged as given),
// and something must exist there, a symbolic link followed ("not installed").
// Then everything the system passes through to start it must be something only
// this user or root can change, else "not a Velto program" again: every folder
// on the way, every link met (the path's own included) and the program file,
// each owned by this user or root and writable neither by others nor by a
// group other than this user's primary group. A sticky folder of root's such
// as /tmp may stand on the way; the entries below it are judged all the same.
// Exactly that resolved path is started, with no arguments and our
// environment, working folder and standard streams; it is not waited for, and
// runs as a grandchild so that no zombie is left. Fails with the system's
// error text when it cannot be started.
Result<void> launch_program(std::string_view path);

} // namespace velto::sorvan
