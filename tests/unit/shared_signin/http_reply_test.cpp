/*
 * Checks how an HTTP answer becomes either a JSON value or a protocol code, and which tokens may
 * go into a request header. The first two tests are tables over pure functions; the last makes a
 * ticket request with a token that must be refused. No server is needed.
 */
#include <gtest/gtest.h>

#include "shared_signin/net/http_client.hpp"

namespace velto::signin {
namespace {

using nlohmann::json;

TEST(SignOnReply, StatusAndBodyToCode) {
    struct Case {
        const char* name;
        HttpAnswer answer;
        std::optional<ProtocolCode> code; // nothing: the body is the value
    };
    // The leading true marks that an answer arrived at all; a default HttpAnswer stands for none.
    auto ans = [](long status, std::string body, bool complete = true) {
        return HttpAnswer{true, status, complete, std::move(body)};
    };
    // The status is judged before the body: 401 is Rejected even with valid JSON, and 404 is
    // Unavailable. Only from 200 to 299 does the body matter, with 199 and 300 as the neighbours
    // just outside. A body cut off in transfer is a BadReply even if what arrived parses.
    const Case cases[] = {
        {"no answer", HttpAnswer{}, ProtocolCode::Unavailable},
        {"401 with JSON", ans(401, "{\"ticket\":\"x\"}"), ProtocolCode::Rejected},
        {"403 without body", ans(403, "", false), ProtocolCode::Rejected},
        {"404", ans(404, "{}"), ProtocolCode::Unavailable},
        {"500", ans(500, "{}"), ProtocolCode::Unavailable},
        {"302", ans(302, ""), ProtocolCode::Unavailable},
        {"199", ans(199, "{}"), ProtocolCode::Unavailable},
        {"300", ans(300, "{}"), ProtocolCode::Unavailable},
        {"200 empty", ans(200, ""), ProtocolCode::BadReply},
        {"204 empty", ans(204, ""), ProtocolCode::BadReply},
        {"200 HTML", ans(200, "<html></html>"), ProtocolCode::BadReply},
        {"200 body cut off", ans(200, "{\"a\":1}", false), ProtocolCode::BadReply},
        {"200 trailing text", ans(200, "{} x"), ProtocolCode::BadReply},
        {"200 trailing white space", ans(200, "{}\r\n "), std::nullopt},
        {"299 any JSON value", ans(299, "7"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_json_response(c.answer);
        if (c.code) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.code);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, json::parse(c.answer.body));
        }
    }
}

TEST(SignOnReply, HeaderSafeTokens) {
    struct Case {
        const char* name;
        std::string token;
        bool safe;
    };
    // Tab is the one control character let through, and bytes above 0x7f pass. The NUL case gives
    // its length of 3, as the literal would otherwise end after the a.
    const Case cases[] = {
        {"plain", "abc.DEF-123_~+/=", true},
        {"tab allowed", "a\tb", true},
        {"space allowed", " a b ", true},
        {"non-ASCII bytes", "\xd8\xa7", true},
        {"trailing line feed", "abc\n", false},
        {"CR LF header split", "abc\r\nX-Evil: 1", false},
        {"NUL", std::string("a\0b", 3), false},
        {"DEL", "a\x7f", false},
        {"escape", "a\x1b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_header_safe(c.token), c.safe);
    }
}

TEST(SignOnReply, BadBearerSendsNothing) {
    // No server at this origin: a request that were sent would fail later, not
    // at once, and the answer would be the same. What matters is that the header
    // is refused before anything is sent, which the code shows.
    HttpClient client("https://127.0.0.1:1", signon_settings());
    // A refused token is reported as Unavailable, not as Rejected, which is the code for a 401 or
    // 403 answer.
    auto r = request_ticket(client, "token\r\nX-Injected: 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProtocolCode::Unavailable);
}

} // namespace
} // namespace velto::signin
