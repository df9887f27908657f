#pragma once
// Trimming by the Unicode White_Space property, for text that people type or set
// (tokens, locale values, settings files), where a no-break space or an
// ideographic space is as much a blank as an ASCII one.

#include <string_view>

namespace velto {

// `utf8` without white space at both ends: the characters of the Unicode
// White_Space property (tab, line feed, vertical tab, form feed, carriage return,
// space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000). Invalid UTF-8 is never taken for white space and is kept.
std::string_view trim_unicode_space(std::string_view utf8);

} // namespace velto
