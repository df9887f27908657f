#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace velto {
namespace {

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ASCII", "abc", "abc"},
        {"valid multi-byte", "\xD8\xA7\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xD8\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"two lone bytes", "\xFF\xC3", R + R},
        {"truncated sequence then ASCII",
         "\xE2\x82"
         "A",
         R + "A"},
        {"surrogate half", "\xED\xA0\x80", R + R + R},
        {"overlong", "\xC0\xAF", R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"truncated at the end", "ab\xF0\x9F\x98", "ab" + R},
        {"continuation alone", "a\x80z", "a" + R + "z"},
        {"NUL is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lossy_utf8(c.input), c.expected);
    }
}

TEST(Utf8, CheckReportsValidPrefixAndIncompleteTail) {
    auto ok = check_utf8("ab\xD8\xA7");
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.valid_up_to, 4u);

    auto tail = check_utf8("ab\xF0\x9F");
    EXPECT_FALSE(tail.ok());
    EXPECT_TRUE(tail.incomplete);
    EXPECT_EQ(tail.valid_up_to, 2u);

    auto bad = check_utf8("ab\xE2\x82"
                          "A");
    EXPECT_FALSE(bad.incomplete);
    EXPECT_EQ(bad.valid_up_to, 2u);
    EXPECT_EQ(bad.error_len, 2u);
}

} // namespace
} // namespace velto
