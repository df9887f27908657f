#pragma once
// Window-label globs: "*" matches any run of characters, none included; every other
// character matches itself, case-sensitively, and the pattern must cover the whole label.

#include <string_view>

namespace velto::url {

bool glob_match(std::string_view pattern, std::string_view text);

} // namespace velto::url
