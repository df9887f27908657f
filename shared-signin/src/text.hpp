#pragma once
// Small text helpers of the shared sign-in library.

#include <string_view>

namespace velto::signin {

// Removes Unicode white space from both ends. Invalid UTF-8 is left as it is.
std::string_view trim_unicode_space(std::string_view text);

} // namespace velto::signin
