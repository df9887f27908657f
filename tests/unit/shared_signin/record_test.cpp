/*
 * Checks how a shared sign-in record is read from JSON text and written back. A table feeds stored
 * texts to parse_shared_record and compares the whole optional result, so a text that should be
 * refused and a field that is read wrongly both show up. The remaining tests build a record with
 * SharedRecord::make, which applies the same kind of limits to id and token and stamps the clock,
 * and pin the exact text of to_json. That text has to parse back to an equal record. The tests
 * share two constants and no files, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "shared_signin/record.hpp"
#include "shared_signin/runtime_dir.hpp"

namespace velto::signin {
namespace {

// Exactly 16 bytes, the shortest token the parser accepts, so a refused row that uses it fails for
// the reason in its name and not for the token.
const std::string kTok16 = "abcdefghijklmnop";
const std::string kUid = "user_1-A";

std::string object_text(std::string_view uid, std::string_view tok, std::string_view tail = "") {
    return "{\"v\":1,\"user_id\":\"" + std::string(uid) + "\",\"refresh_token\":\"" +
           std::string(tok) + "\"" + std::string(tail) + "}";
}

TEST(SharedRecordParse, StoredTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<SharedRecord> expected;
    };
    auto rec = [](std::string uid, std::string tok, int64_t at) {
        return SharedRecord{1, std::move(uid), std::move(tok), at};
    };
    // One length on each side of the token limits: 16 to 4096 bytes pass, 15 and 4097 are refused.
    const std::string tok4096(4096, 'x'), tok4097(4097, 'x'), tok15(15, 'x');
    const std::string uid64(64, 'u'), uid65(65, 'u');
    // Repeating a known member refuses the text even when both values agree, while a repeated
    // unknown member is ignored. The version has to be written as the integer 1, so 1.0 and 1e0
    // fail although they are equal to it. The array form goes by position, with updated_at as an
    // optional fourth element, so 3 or 4 elements pass and 2 or 5 do not. 9223372036854775808 is
    // one past INT64_MAX and is refused, but with a minus sign it is INT64_MIN and fits.
    const Case cases[] = {
        {"written form", object_text(kUid, kTok16, ",\"updated_at\":42"), rec(kUid, kTok16, 42)},
        {"any member order, white space",
         " {\r\n\t\"updated_at\" : -7 , \"refresh_token\":\"" + kTok16 +
             "\", \"user_id\":\"u\",\"v\":1 }\n ",
         rec("u", kTok16, -7)},
        {"no updated_at reads 0", object_text(kUid, kTok16), rec(kUid, kTok16, 0)},
        {"token of 16 bytes", object_text("u", tok15 + "y"), rec("u", tok15 + "y", 0)},
        {"token of 4096 bytes", object_text("u", tok4096), rec("u", tok4096, 0)},
        {"token of 15 bytes", object_text("u", tok15), std::nullopt},
        {"token of 4097 bytes", object_text("u", tok4097), std::nullopt},
        {"token with every allowed sign", object_text("u", "aZ09+-./=_~aaaaaaa"),
         rec("u", "aZ09+-./=_~aaaaaaa", 0)},
        {"token with a space", object_text("u", "abcdefgh ijklmnop"), std::nullopt},
        {"id of 64 bytes", object_text(uid64, kTok16), rec(uid64, kTok16, 0)},
        {"id of 65 bytes", object_text(uid65, kTok16), std::nullopt},
        {"empty id", object_text("", kTok16), std::nullopt},
        {"@ in the id", object_text("a@b", kTok16), std::nullopt},
        {". in the id", object_text("a.b", kTok16), std::nullopt},
        {"non-ASCII letter in the id", object_text("\xc3\xa9", kTok16), std::nullopt},
        {"escapes decoded before the rules", object_text("\\u0061b", kTok16), rec("ab", kTok16, 0)},
        {"v 2", "{\"v\":2,\"user_id\":\"u\",\"refresh_token\":\"" + kTok16 + "\"}", std::nullopt},
        {"v 1.0", "{\"v\":1.0,\"user_id\":\"u\",\"refresh_token\":\"" + kTok16 + "\"}",
         std::nullopt},
        {"v 1e0", "{\"v\":1e0,\"user_id\":\"u\",\"refresh_token\":\"" + kTok16 + "\"}",
         std::nullopt},
        {"v 256", "{\"v\":256,\"user_id\":\"u\",\"refresh_token\":\"" + kTok16 + "\"}",
         std::nullopt},
        {"v \"1\"", "{\"v\":\"1\",\"user_id\":\"u\",\"refresh_token\":\"" + kTok16 + "\"}",
         std::nullopt},
        {"v missing", "{\"user_id\":\"u\",\"refresh_token\":\"" + kTok16 + "\"}", std::nullopt},
        {"user_id twice", object_text("u", kTok16, ",\"user_id\":\"w\""), std::nullopt},
        {"updated_at twice", object_text("u", kTok16, ",\"updated_at\":1,\"updated_at\":2"),
         std::nullopt},
        {"v twice with the same value", object_text("u", kTok16, ",\"v\":1"), std::nullopt},
        {"extra member of any kind", object_text("u", kTok16, ",\"sig\":{\"v\":[1,{\"v\":2}]}"),
         rec("u", kTok16, 0)},
        {"an extra member repeated", object_text("u", kTok16, ",\"x\":1,\"x\":2"),
         rec("u", kTok16, 0)},
        {"updated_at a fraction", object_text("u", kTok16, ",\"updated_at\":1.5"), std::nullopt},
        {"updated_at past i64", object_text("u", kTok16, ",\"updated_at\":9223372036854775808"),
         std::nullopt},
        {"updated_at at i64 min", object_text("u", kTok16, ",\"updated_at\":-9223372036854775808"),
         rec("u", kTok16, INT64_MIN)},
        {"updated_at a string", object_text("u", kTok16, ",\"updated_at\":\"1\""), std::nullopt},
        {"array of 3", "[1,\"u\",\"" + kTok16 + "\"]", rec("u", kTok16, 0)},
        {"array of 4", "[1,\"u\",\"" + kTok16 + "\",99]", rec("u", kTok16, 99)},
        {"array of 5", "[1,\"u\",\"" + kTok16 + "\",99,0]", std::nullopt},
        {"array of 2", "[1,\"u\"]", std::nullopt},
        {"array with v 2", "[2,\"u\",\"" + kTok16 + "\"]", std::nullopt},
        {"trailing text", object_text("u", kTok16) + "x", std::nullopt},
        {"two values", object_text("u", kTok16) + object_text("u", kTok16), std::nullopt},
        {"a bare string", "\"" + kTok16 + "\"", std::nullopt},
        {"null", "null", std::nullopt},
        {"not JSON", "v=1;user_id=u", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_shared_record(c.text), c.expected);
    }
}

TEST(SharedRecord, MakeChecksBothTextsAndStampsTheTime) {
    // The exact stamp cannot be known in advance, so the clock is read on both sides of the call.
    // Both bounds are inclusive because all the reads can fall in the same millisecond.
    int64_t before = now_ms();
    auto r = SharedRecord::make("u_1", kTok16);
    int64_t after = now_ms();
    // Ends the test on an empty result, since the lines below dereference it.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->v, 1);
    EXPECT_EQ(r->user_id, "u_1");
    EXPECT_EQ(r->refresh_token, kTok16);
    EXPECT_GE(r->updated_at, before);
    EXPECT_LE(r->updated_at, after);

    EXPECT_FALSE(SharedRecord::make("a@b", kTok16));
    EXPECT_FALSE(SharedRecord::make("", kTok16));
    EXPECT_FALSE(SharedRecord::make(std::string(65, 'u'), kTok16));
    EXPECT_FALSE(SharedRecord::make("u", std::string(15, 't')));
    EXPECT_FALSE(SharedRecord::make("u", std::string(4097, 't')));
    // With the line feed the token has 17 bytes, well inside the length limits, so it is the
    // character that is refused. It also shows that make does not trim the token into an
    // acceptable one.
    EXPECT_FALSE(SharedRecord::make("u", kTok16 + "\n"));
}

TEST(SharedRecord, JsonTextIsCompactAndInItsOrder) {
    SharedRecord r{1, "uid", kTok16, -12};
    // Compared as whole text, so an added space or a reordered member fails here, although the
    // parser would accept both.
    EXPECT_EQ(r.to_json(), "{\"v\":1,\"user_id\":\"uid\",\"refresh_token\":\"abcdefghijklmnop\","
                           "\"updated_at\":-12}");
    // INT64_MAX has no exact double, so a number that passed through floating point would come
    // back changed.
    SharedRecord big{1, "u", kTok16, INT64_MAX};
    EXPECT_EQ(parse_shared_record(big.to_json()), big);
}

} // namespace
} // namespace velto::signin
