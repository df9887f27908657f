#include "unicode_space.hpp"

#include <array>

namespace velto {
namespace {

// The UTF-8 form of every White_Space character (PropList.txt of the Unicode
// Character Database; the set has not changed since U+180E left it in 6.3). Each
// form begins with an ASCII byte or a lead byte, which never occurs inside another
// character, so matching these bytes at either end of the text finds exactly the
// characters a decoder would find there.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Length of the white-space character at the start of `text`, or 0.
size_t leading_space(std::string_view text) {
    for (std::string_view space : kWhiteSpace)
        if (text.starts_with(space))
            return space.size();
    return 0;
}

// Length of the white-space character at the end of `text`, or 0.
size_t trailing_space(std::string_view text) {
    for (std::string_view space : kWhiteSpace)
        if (text.ends_with(space))
            return space.size();
    return 0;
}

} // namespace

std::string_view trim_unicode_space(std::string_view utf8) {
    while (size_t n = leading_space(utf8))
        utf8.remove_prefix(n);
    while (size_t n = trailing_space(utf8))
        utf8.remove_suffix(n);
    return utf8;
}

} // namespace velto
