#pragma once
// Text helpers of the file commands: locale-independent lower-casing.

#include <string>
#include <string_view>

namespace velto::file_manager {

// Full Unicode lower-casing of valid UTF-8 in ICU's root locale (no Turkish or
// Lithuanian rules, whatever the process locale); ASCII takes a fast path.
std::string lower_case(std::string_view utf8);
// The same appended to `out`.
void append_lower_case(std::string& out, std::string_view utf8);

} // namespace velto::file_manager
