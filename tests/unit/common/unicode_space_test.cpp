// Trimming by the Unicode White_Space property.

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <string>

#include "common/unicode_space.hpp"

namespace velto {
namespace {

// The UTF-8 form of code point `c`.
std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(UnicodeSpace, Trims) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"ASCII blanks, inner ones kept", " \t\"x\" \r", "\"x\""},
        {"no-break and ideographic space",
         "\xC2\xA0"
         "a b"
         "\xE3\x80\x80",
         "a b"},
        {"vertical tab and next line",
         "\v\xC2\x85"
         "fa"
         "\xC2\x85\v",
         "fa"},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xA8", "x"},
        {"only white space", " \xE2\x80\x8A\n", ""},
        {"empty", "", ""},
        {"zero-width space is not white space",
         "\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},
        {"invalid bytes are kept", " \xC2 x \xE2\x80 ", "\xC2 x \xE2\x80"},
        {"a space after an unfinished sequence goes", "x\xE2\x80\xE2\x80\x80", "x\xE2\x80"},
        {"NUL is not white space", std::string(" \0 ", 3), std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_space(c.in), c.out);
    }
}

// Every code point, against ICU's White_Space property data: alone it is trimmed
// away exactly when it is white space, and between letters it always stays.
TEST(UnicodeSpace, MatchesTheWhiteSpacePropertyForEveryCodePoint) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue; // no UTF-8 form
        const std::string one = utf8_of(c);
        const bool space = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
        ASSERT_EQ(trim_unicode_space(one).empty(), space) << "U+" << std::hex << unsigned(c);
        const std::string inside = "a" + one + "b";
        ASSERT_EQ(trim_unicode_space(inside), inside) << "U+" << std::hex << unsigned(c);
    }
}

} // namespace
} // namespace velto
