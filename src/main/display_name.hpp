#pragma once
// The app's display name, Persian or Latin, from the user's language settings.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto::shell {

inline constexpr std::string_view kPersianName =
    "\xDA\xA9\xD8\xA7\xD9\x85\xD9\x88\xD8\xB4\xD8\xA7\xD9\x86";
inline constexpr std::string_view kLatinName = "Kamushan";

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG afresh through `env`.
std::string app_display_name(const EnvLookup& env);
// The same over the process environment.
std::string app_display_name();

} // namespace velto::shell
