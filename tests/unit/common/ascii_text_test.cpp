// The ASCII case rules and hexadecimal digits: only the 26 letters change case,
// and no other byte, UTF-8 included, is ever taken for a letter or a digit.

#include <gtest/gtest.h>

#include <string>

#include "common/ascii_text.hpp"

namespace velto {
namespace {

TEST(AsciiText, LowerCasesOnlyAsciiLetters) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    // The characters @, [, ` and { stand directly beside the two letter ranges and catch a bound
    // that is off by one. Bytes C1 and DA are A and Z with the top bit set, so code that looked at
    // seven bits alone would change them.
    const Case cases[] = {
        {"letters", "Setup.AppImage", "setup.appimage"},
        {"bounds of the alphabet", "@AZ[`az{", "@az[`az{"},
        {"digits and signs", "0-9_+./", "0-9_+./"},
        {"non-ASCII capitals stay (Ä, Σ, İ)", "\xC3\x84\xCE\xA3\xC4\xB0",
         "\xC3\x84\xCE\xA3\xC4\xB0"},
        {"high bytes stay", "\x80\xC1\xDA\xFF", "\x80\xC1\xDA\xFF"},
        {"NUL stays", std::string("A\0B", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii_lower(c.in), c.out);
    }
}

TEST(AsciiText, ComparesIgnoringAsciiCase) {
    struct Case {
        const char* name;
        std::string_view a, b;
        bool equal, a_ends_with_b;
    };
    // @ is 40 and ` is 60 in hexadecimal, the same distance as between A and a, so comparing with
    // that one bit ignored would wrongly call them equal.
    const Case cases[] = {
        {"same text", "nan", "nan", true, true},
        {"case differs on both sides", "InFinity", "iNFINITY", true, true},
        {"suffix in another case", "SETUP.DEB", ".deb", false, true},
        {"suffix longer than the text", "deb", ".deb", false, false},
        {"empty suffix", "x", "", false, true},
        {"both empty", "", "", true, true},
        {"a letter and the byte 32 above it", "@", "`", false, false},
        {"non-ASCII letters are not folded", "\xC3\x84", "\xC3\xA4", false, false},
        {"percent-encoded dot", "%2E", "%2e", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equals_ascii_nocase(c.a, c.b), c.equal);
        // Equality must hold in both directions; the suffix test is not symmetric and is asked one
        // way.
        EXPECT_EQ(equals_ascii_nocase(c.b, c.a), c.equal);
        EXPECT_EQ(ends_with_ascii_nocase(c.a, c.b), c.a_ends_with_b);
    }
}

// Anything that is not a digit gives -1, which is_hex_digit must agree with. B0 is the character 0
// with its top bit set.
TEST(AsciiText, HexValue) {
    struct Case {
        char c;
        int value;
    };
    // The digits and letters at both ends of each range, and the bytes next to them.
    const Case cases[] = {
        {'0', 0},   {'9', 9},     {'a', 10},    {'f', 15},    {'A', 10}, {'F', 15},
        {'/', -1},  {':', -1},    {'`', -1},    {'g', -1},    {'@', -1}, {'G', -1},
        {'\0', -1}, {'\x80', -1}, {'\xB0', -1}, {'\xFF', -1},
    };
    for (const Case& c : cases) {
        // Going through unsigned char shows the byte as 0 to 255; a signed char would show FF as
        // -1.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(hex_value(c.c), c.value);
        EXPECT_EQ(is_hex_digit(c.c), c.value >= 0);
    }
}

} // namespace
} // namespace velto
