#include "startup.hpp"

#include <dirent.h>

#include <cstdlib>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"
#include "platform.hpp"

namespace velto::system_monitor {

std::optional<std::string> find_key_value(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view line) {
        if (found || line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=')
            return;
        found = std::string(line.substr(key.size() + 1));
    });
    return found;
}

std::string user_autostart_folder(std::optional<std::string_view> home) {
    return std::string(home.value_or("")) + "/.config/autostart";
}

std::optional<std::string> home_from_environment() {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home))
        return std::nullopt;
    return std::string(home);
}

std::vector<StartupEntry> list_startup_entries(const std::vector<std::string>& folders) {
    std::vector<StartupEntry> entries;
    for (const auto& folder : folders) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        while (dirent* d = ::readdir(dir)) {
            std::string_view file = d->d_name;
            size_t dot = file.rfind('.');
            if (dot == std::string_view::npos || dot == 0 || file.substr(dot + 1) != "desktop")
                continue;
            std::string text = read_file(folder + "/" + std::string(file)).value_or("");
            if (!is_valid_utf8(text))
                text.clear();
            StartupEntry e;
            e.name = find_key_value(text, "Name").value_or(lossy_utf8(file.substr(0, dot)));
            e.command = find_key_value(text, "Exec");
            e.location = folder;
            e.enabled = find_key_value(text, "Hidden") != "true";
            entries.push_back(std::move(e));
        }
        ::closedir(dir);
    }
    return entries;
}

} // namespace velto::system_monitor
