#pragma once
// Start-up entries: the desktop entries of the autostart folders.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::system_monitor {

// The rest of the first line of `text` that begins byte for byte with `key` + "=",
// unchanged (it may be empty); nothing when no line does. Lines end at "\n" with a
// "\r" before it dropped. A line scanner, not a desktop-entry parser: groups,
// comments and localised keys are not told apart.
std::optional<std::string> find_key_value(std::string_view text, std::string_view key);

struct StartupEntry {
    std::string name;                   // Name=, else the file name without its extension
    std::optional<std::string> command; // Exec=
    std::string location;               // the folder, as looked in
    bool enabled = true;                // false only for Hidden=true exactly
};

// The user's folder: $HOME + "/.config/autostart"; `home` is nothing when HOME is
// unset or not valid UTF-8, which gives "/.config/autostart".
std::string user_autostart_folder(std::optional<std::string_view> home);

// $HOME as user_autostart_folder wants it.
std::optional<std::string> home_from_environment();

// The system's folder.
inline constexpr std::string_view kSystemAutostartFolder = "/etc/xdg/autostart";

// The entries of each folder in turn, in the order the system lists them: names
// whose extension (after the last dot, when that dot is not the first character) is
// exactly "desktop". A file that cannot be read or is not UTF-8 counts as empty.
// Folders that cannot be opened are skipped.
std::vector<StartupEntry> list_startup_entries(const std::vector<std::string>& folders);

} // namespace velto::system_monitor
