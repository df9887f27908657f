#pragma once
// Reading the text that programs and the kernel print: lines, fields between runs
// of ASCII white space, and trimming. ASCII white space is blank, tab, line feed,
// carriage return, form feed and vertical tab; other bytes (UTF-8 included) are
// never taken for it.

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

} // namespace velto
