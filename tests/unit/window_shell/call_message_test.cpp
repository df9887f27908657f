/*
 * Checks how the text of a page's call is taken apart and how the answer is written. An envelope
 * splits into key, href and detail; the detail is a JSON array holding the id, document, command,
 * arguments and a flag for a byte body. The id matters throughout, since a reply begins with it,
 * so it is expected back even from many calls that cannot be read. The remaining tests cover the
 * nesting limit and the key comparison.
 */
#include "window_shell/call_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::ws {
namespace {

// The text is cut at its first two line feeds and later ones belong to the detail. Two line feeds
// are therefore the minimum: "\n\n" reads as three empty parts, while a text with only one is
// refused.
TEST(Envelope, ReadsKeyHrefAndDetail) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string key, href, detail;
    };
    const Case cases[] = {
        {"three parts", "k\nhttps://h/\n[1,\"d\",\"c\",{},false]", true, "k", "https://h/",
         "[1,\"d\",\"c\",{},false]"},
        {"line feeds in the detail stay there", "k\nhttps://h/\n[1,\n2]\n", true, "k", "https://h/",
         "[1,\n2]\n"},
        {"empty parts", "\n\n", true, "", "", ""},
        {"two parts", "k\nhttps://h/", false, "", "", ""},
        {"one part", "k", false, "", "", ""},
        {"empty", "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = parse_envelope(c.text);
        // Fatal on a mismatch, so the fields below are read only from an envelope that parsed.
        ASSERT_EQ(bool(e), c.ok);
        if (!e)
            continue;
        EXPECT_EQ(e->key, c.key);
        EXPECT_EQ(e->href, c.href);
        EXPECT_EQ(e->detail, c.detail);
    }
}

TEST(Detail, ReadsCallsAndKeepsTheIdOfMalformedOnes) {
    struct Case {
        const char* name;
        std::string text;
        // The id expected back, also for calls that fail. It is nullopt where no usable id can be
        // read.
        std::optional<uint64_t> id;
        std::string error; // "" when it reads
    };
    // 9007199254740992 is 2^53, from where a JavaScript number can no longer tell each integer
    // from the next. The deep row has 300 balanced brackets and is valid JSON, so its depth alone
    // is the reason for refusal. The wrong-shape row has three elements where five are needed.
    const Case cases[] = {
        {"a call", R"([7,"doc","fm_list",{"path":"/"},false])", 7, ""},
        {"a byte body", R"([8,"doc","tts_stop","AAEC",true])", 8, ""},
        {"bad base64 body", R"([9,"doc","tts_stop","**",true])", 9,
         "a byte body must be base64 text"},
        {"byte body not text", R"([9,"doc","tts_stop",{},true])", 9,
         "a byte body must be base64 text"},
        {"a lone surrogate in the arguments", R"([10,"doc","fm_list",{"path":"\udc00"},false])", 10,
         "the call is not valid JSON"},
        {"wrong shape", R"([11,"doc","fm_list"])", 11,
         "the call is not [id, document, command, args, is_bytes]"},
        {"negative id", R"([-1,"doc","x",{},false])", std::nullopt,
         "the call is not [id, document, command, args, is_bytes]"},
        {"id beyond 2^53", R"([9007199254740992,"d","x",{},false])", std::nullopt,
         "the call is not [id, document, command, args, is_bytes]"},
        {"not JSON at all", "hello", std::nullopt, "the call is not valid JSON"},
        {"deep arguments",
         "[12,\"d\",\"x\"," + std::string(300, '[') + std::string(300, ']') + ",false]", 12,
         "the arguments nest too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailResult r = parse_detail(c.text);
        EXPECT_EQ(r.id, c.id);
        if (c.error.empty())
            EXPECT_TRUE(r.detail) << r.detail.error().text;
        else
            EXPECT_EQ(r.detail ? std::string("read") : r.detail.error().text, c.error);
    }
    // These look up rows 0 and 1 by position, so new rows must go after them.
    DetailResult call = parse_detail(cases[0].text);
    ASSERT_TRUE(call.detail);
    EXPECT_EQ(call.detail->document, "doc");
    EXPECT_EQ(call.detail->command, "fm_list");
    ASSERT_NE(call.detail->args.json(), nullptr);
    EXPECT_EQ(call.detail->args.json()->dump(), R"({"path":"/"})");
    DetailResult bytes = parse_detail(cases[1].text);
    ASSERT_TRUE(bytes.detail);
    EXPECT_TRUE(bytes.detail->args.is_bytes());
}

// Long string values are read apart from the rest of the call; whatever the
// mix, the call must read exactly as the JSON reader reads the whole text.
TEST(Detail, LongTextsReadAsTheJsonReaderReadsThem) {
    // 3000 copies of four characters make 12000, meant to be long enough for the separate reading
    // of long strings. Shortening it could leave that path untested without any test failing.
    const std::string b64 = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i)
            s += "QUJD";
        return s;
    }();
    // Ends in a DEL byte, a space and a tilde, which JSON allows unescaped in a string; only bytes
    // below 0x20, the quote and the backslash need escaping.
    const std::string long_plain = std::string(5000, 'x') + "\x7f ~";
    struct Case {
        const char* name;
        std::string args; // the fourth element of the call
    };
    // A string is a key or a value depending on what follows it, so one row puts white space
    // between a long key and its colon. The others place long strings side by side, nest them, or
    // add escapes and non-ASCII bytes at their end.
    const Case cases[] = {
        {"one piece", R"({"data":")" + b64 + R"("})"},
        {"long and short strings, keys and nesting", R"({"a":"short","b":[")" + b64 +
                                                         R"(",1,{"c":")" + long_plain +
                                                         R"(","d":"e"}],"f":")" + b64 + R"("})"},
        {"a long key stays a key", R"({")" + b64 + R"(":1,"k":")" + b64 + R"("})"},
        {"a long key before white space and its colon",
         R"({")" + b64 + "\" \t\r\n:\"" + b64 + R"("})"},
        {"escapes in a long string", R"({"data":")" + b64 + R"(\n\"\\\u00e9"})"},
        {"non-ASCII in a long string", R"({"data":")" + b64 + "\xc3\xa9" + R"("})"},
        {"an array of long strings",
         R"([")" + b64 + R"(",")" + long_plain + R"(",")" + b64 + R"("])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are spliced in as raw text, so their exact bytes and spacing reach the
        // parser.
        const std::string text = "[3,\"doc\",\"velto_sorvan_chunk\"," + c.args + ",false]";
        DetailResult r = parse_detail(text);
        ASSERT_TRUE(r.detail) << r.detail.error().text;
        ASSERT_NE(r.detail->args.json(), nullptr);
        // Compares parsed values, with the JSON reader's own result for the same arguments as the
        // reference.
        EXPECT_EQ(*r.detail->args.json(), nlohmann::json::parse(c.args));
        EXPECT_EQ(r.detail->command, "velto_sorvan_chunk");
    }

    // And a text the JSON reader refuses is refused, long strings or not.
    const Case refused[] = {
        {"a control byte in a long string", R"({"data":")" + b64 + "\x01" + R"("})"},
        {"invalid UTF-8 in a long string", R"({"data":")" + b64 + "\xff" + R"("})"},
        {"a lone surrogate beside a long string", R"({"data":")" + b64 + R"(","p":"\udc00"})"},
        {"a missing comma after a long string", R"({"data":")" + b64 + R"(" "p":1})"},
        {"a long string where a key belongs", R"({")" + b64 + R"("})"},
        {"an unterminated long string", R"({"data":")" + b64},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string text = "[4,\"doc\",\"velto_sorvan_chunk\"," + c.args + ",false]";
        DetailResult r = parse_detail(text);
        // The id comes before the damage and must still be found, even where an unterminated
        // string swallows the rest of the call.
        EXPECT_EQ(r.id, 4u);
        EXPECT_EQ(r.detail ? std::string("read") : r.detail.error().text,
                  "the call is not valid JSON");
    }
}

// A reply is the id, a colon, 1 or 0, and the body. A success body is already JSON and goes in
// unchanged, while a failure text becomes a quoted JSON string. Without an id the part before the
// colon is empty.
TEST(ReplyText, SuccessCarriesTheValueAndFailureTheEscapedText) {
    EXPECT_EQ(reply_text(3, true, R"({"a":1})"), R"(3:1{"a":1})");
    EXPECT_EQ(reply_text(4, false, "Command \"x\" not found"), R"(4:0"Command \"x\" not found")");
    EXPECT_EQ(reply_text(std::nullopt, false, "bad"), R"(:0"bad")");
    // Invalid UTF-8 in a failure text is replaced rather than breaking the reply.
    EXPECT_EQ(reply_text(5, false, "a\xffz"), "5:0\"a\xef\xbf\xbdz\"");
}

// With a limit of 2, "[[[1]]]" is too deep, but "[[1],[2],[3]]" is not, because each closing
// bracket lowers the count again. The second string begins with an escaped quote, which must not
// be taken for its end.
TEST(Depth, CountsOnlyOutsideStrings) {
    EXPECT_FALSE(json_too_deep(R"(["[[[[[[[[[[[[[[[["])", 2));
    EXPECT_FALSE(json_too_deep(R"(["\"[[[[[[[[[[[[[[[["])", 2));
    EXPECT_TRUE(json_too_deep("[[[1]]]", 2));
    EXPECT_FALSE(json_too_deep("[[1],[2],[3]]", 2));
}

// The second pair differs only in its last byte, so a comparison that ended early would be caught.
// The last two pairs differ in length, one of them with an empty side.
TEST(KeyCompare, EqualOnlyForTheSameBytes) {
    EXPECT_TRUE(constant_time_equal("abcdefghij0123456789", "abcdefghij0123456789"));
    EXPECT_FALSE(constant_time_equal("abcdefghij0123456789", "abcdefghij012345678A"));
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

} // namespace
} // namespace velto::ws
