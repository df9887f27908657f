/*
 * Feeds byte chunks to Utf8Carry as successive reads and compares the text it lets through after
 * each one. A sequence cut off at the end of a read is held back and joined to the next read, and
 * invalid bytes become the replacement character.
 */
#include "terminal/utf8_carry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::terminal {
namespace {

struct CarryCase {
    const char* name;
    std::vector<std::string> reads; // bytes of successive reads
    std::vector<std::string> sent;  // text sent after each read
    std::string held;               // bytes left held back at the end
};

TEST(Utf8Carry, SendsWholeSequencesAcrossReads) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    const std::string kFffd = "\xEF\xBF\xBD";
    // The surrogate ED A0 80 gives three replacements, one per byte, but the cut-off E2 82 gives
    // one for both bytes. A tail is held only if the rest of the chunk is valid: after an invalid
    // byte it is replaced at once.
    const std::vector<CarryCase> cases = {
        {"plain ascii", {"hello"}, {"hello"}, ""},
        {"two-byte letter split after its lead byte", {"\xC3", "\xA9!"}, {"", "\xC3\xA9!"}, ""},
        {"three-byte sign over three reads",
         {"\xE2", "\x82", "\xAC"},
         {"", "", "\xE2\x82\xAC"},
         ""},
        {"four-byte sign split 3+1 inside text",
         {"a\xF0\x9F\x98", "\x80z"},
         {"a", "\xF0\x9F\x98\x80z"},
         ""},
        {"invalid byte then a lone lead byte: both replaced, nothing held",
         {"\xFF\xC3"},
         {kFffd + kFffd},
         ""},
        {"invalid in the middle: the incomplete tail is replaced too",
         {"a\xFF"
          "b\xE2\x82"},
         {"a" + kFffd + "b" + kFffd},
         ""},
        {"held lead byte followed by a non-continuation", {"\xC3", "A"}, {"", kFffd + "A"}, ""},
        {"encoded surrogate is invalid", {"\xED\xA0\x80"}, {kFffd + kFffd + kFffd}, ""},
        {"overlong slash is invalid", {"\xC0\xAF"}, {kFffd + kFffd}, ""},
        {"incomplete tail at the end stays held (dropped by the reader)",
         {"ok\xE2\x82"},
         {"ok"},
         "\xE2\x82"},
        {"a lone continuation byte is invalid",
         {"\x80"
          "x"},
         {kFffd + "x"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new carry for each row, so bytes held at the end of one case don't leak into the next.
        Utf8Carry carry;
        // The loop indexes sent by the position in reads, so the two lists must be equally long.
        ASSERT_EQ(c.reads.size(), c.sent.size());
        for (size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(carry.take(c.reads[i]), c.sent[i]) << "read " << i;
        EXPECT_EQ(carry.held(), c.held);
    }
}

} // namespace
} // namespace velto::terminal
