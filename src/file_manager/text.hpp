#pragma once
// Text helpers of the file commands: locale-independent lower-casing, Unicode
// trimming and the JSON string writer used by the streamed replies.

#include <string>
#include <string_view>

namespace velto::file_manager {

// Full Unicode lower-casing of valid UTF-8 in ICU's root locale (no Turkish or
// Lithuanian rules, whatever the process locale); ASCII takes a fast path.
std::string lower_case(std::string_view utf8);
// The same appended to `out`.
void append_lower_case(std::string& out, std::string_view utf8);

// `utf8` without white space (the Unicode White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view utf8);

// Appends `utf8` as a JSON string literal, in exactly the form nlohmann::json's
// dump() writes it: quote, backslash and the control characters escaped (\b \f \n
// \r \t, others as \u00xx), everything else as it is.
void append_json_string(std::string& out, std::string_view utf8);

} // namespace velto::file_manager
