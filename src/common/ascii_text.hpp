#pragma once
// Reading the text that programs and the kernel print: lines, fields between runs
// of ASCII white space, and trimming. ASCII white space is blank, tab, line feed,
// carriage return, form feed and vertical tab; other bytes (UTF-8 included) are
// never taken for it.
//
// Also the ASCII-only case rules and hexadecimal digits of protocol and file-name
// text (URL schemes and hosts, suffixes, locale tags): only the 26 letters change
// case, whatever the process locale, and every other byte, UTF-8 included, is left
// as it is.

#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Calls `fn(line)` for each line of `text`. A line ends at "\n"; a "\r" directly
// before that "\n" is not part of it. The last line need not end with "\n" (and then
// keeps a final "\r"); a text ending in "\n" has no empty last line.
template <class Fn> void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            fn(text);
            return;
        }
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        fn(line);
        text.remove_prefix(nl + 1);
    }
}

// The fields of `line` between runs of ASCII white space.
std::vector<std::string_view> split_whitespace(std::string_view line);

// `text` without trailing ASCII white space.
std::string_view trim_end(std::string_view text);
// `text` without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

// `c` in lower case when it is an ASCII capital letter, else `c` unchanged.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// `text` with its ASCII capital letters in lower case.
std::string ascii_lower(std::string_view text);

// True when `a` and `b` are equal once their ASCII letters are in lower case.
bool equals_ascii_nocase(std::string_view a, std::string_view b);
// True when `text` ends with `suffix`, ASCII case ignored on both sides.
bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix);

// The value of the hexadecimal digit `c` ("0" to "9", "a" to "f", "A" to "F"), or
// -1 for any other byte.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// True for the 22 hexadecimal digits.
constexpr bool is_hex_digit(char c) {
    return hex_value(c) >= 0;
}

} // namespace velto
