// The JSON string writer: every escape, and the same text as nlohmann::json's dump().

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/json_string.hpp"

namespace velto {
namespace {

// Each case is checked twice: against the text written out here, and against the library's dump(),
// so a mistake in the table shows up as well.
TEST(JsonString, EscapesAsTheLibraryDoes) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"empty", "", "\"\""},
        {"plain", "plain", "\"plain\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"quote and backslash past the first eight bytes", "quote \" and backslash \\",
         "\"quote \\\" and backslash \\\\\""},
        {"named controls", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"named controls among text", "tab\tnew\nline\rcr", "\"tab\\tnew\\nline\\rcr\""},
        {"other controls lower-case hex", std::string("\x01\x1f\0", 3),
         "\"\\u0001\\u001f\\u0000\""},
        {"DEL unchanged", "\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"non-ASCII unchanged", "\xd8\xa7/", "\"\xd8\xa7/\""},
        {"non-ASCII and the replacement character", "é ✓ \xEF\xBF\xBD", "\"é ✓ \xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a string that is not empty, since the writer must append and leave what is
        // already there. The bracket is cut off again before the comparison with the library.
        std::string out = "[";
        append_json_string(out, c.in);
        EXPECT_EQ(out, "[" + c.out);
        EXPECT_EQ(out.substr(1), nlohmann::json(c.in).dump());
    }
}

} // namespace
} // namespace velto
