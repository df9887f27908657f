// Parsing of the addresses the shell judges callers by: the platform's hosts written in
// hostile or unusual ways, relative references, origins and the component getters.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "url/messages.hpp"
#include "url/url.hpp"

namespace velto::url {
namespace {

// One row of the host table. A row that must be rejected leaves `hostname` and `port` empty,
// because the loop moves on before it reads them.
struct HostCase {
    const char* name;
    std::string input;
    std::optional<std::string> href; // nullopt: the parse must fail
    // The host without its port. An IPv6 address keeps its brackets here, as in "[::1]" beside
    // port "8443".
    std::string hostname;
    // The port as text, or "" when the input names none or names the scheme's own default: both
    // ":443" and ":000443" under https give "".
    std::string port;
};

// Parses each row without a base and compares the whole href as well as the host and port getters,
// so a host that is read correctly but written back wrongly still fails the row.
TEST(UrlParse, HostsAsTheStandardReadsThem) {
    const HostCase cases[] = {
        // A backslash ends the authority of a special scheme: the host is evil.example.
        {"backslash before at-sign", R"(https://evil.example\@web.velto.example/)",
         "https://evil.example/@web.velto.example/", "evil.example", ""},
        {"platform host as user name", "https://web.velto.example@evil.example/",
         "https://web.velto.example@evil.example/", "evil.example", ""},
        {"last at-sign splits user information", "https://a@web.velto.example@evil.example/",
         "https://a%40web.velto.example@evil.example/", "evil.example", ""},
        {"trailing dot kept", "https://web.velto.example./", "https://web.velto.example./",
         "web.velto.example.", ""},
        {"special scheme without slashes", "https:web.velto.example/x",
         "https://web.velto.example/x", "web.velto.example", ""},
        {"leading tab", "\thttps://web.velto.example/", "https://web.velto.example/",
         "web.velto.example", ""},
        {"leading space and trailing newline", " https://web.velto.example/\n",
         "https://web.velto.example/", "web.velto.example", ""},
        {"tab inside the host", "https://web.velto\t.example/", "https://web.velto.example/",
         "web.velto.example", ""},
        {"capitals and a port", "https://WEB.VELTO.EXAMPLE:8443/x",
         "https://web.velto.example:8443/x", "web.velto.example", "8443"},
        {"default port dropped", "https://web.velto.example:443/", "https://web.velto.example/",
         "web.velto.example", ""},
        {"default port with leading zeros", "https://web.velto.example:000443/",
         "https://web.velto.example/", "web.velto.example", ""},
        {"port out of range", "https://web.velto.example:65536/", std::nullopt, "", ""},
        {"port with a letter", "https://web.velto.example:44a/", std::nullopt, "", ""},
        {"hex and short IPv4", "https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1", ""},
        {"octal IPv4", "https://0300.0250.0.1/", "https://192.168.0.1/", "192.168.0.1", ""},
        {"single-number IPv4", "https://2130706433/", "https://127.0.0.1/", "127.0.0.1", ""},
        {"IPv4 too big", "https://4294967296/", std::nullopt, "", ""},
        {"IPv4 part too big", "https://256.0.0.1/", std::nullopt, "", ""},
        {"last label numeric but not IPv4", "https://web.velto.0x/", std::nullopt, "", ""},
        {"IPv6 compressed", "https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/", "[::1]",
         "8443"},
        {"IPv6 with IPv4 tail", "https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/",
         "[::ffff:7f00:1]", ""},
        {"IPv6 unclosed", "https://[::1/", std::nullopt, "", ""},
        {"percent-encoded dot in the host", "https://web%2Evelto.example/",
         "https://web.velto.example/", "web.velto.example", ""},
        {"percent-encoded NUL in the host", "https://web.velto.example%00/", std::nullopt, "", ""},
        {"space in the host", "https://web velto.example/", std::nullopt, "", ""},
        {"extra slashes are skipped", "https:///web.velto.example/", "https://web.velto.example/",
         "web.velto.example", ""},
        {"empty host before a port", "https://:443/", std::nullopt, "", ""},
        {"user information without host", "https://user@/x", std::nullopt, "", ""},
        // IDNA: mapped, normalised and written in Punycode.
        {"IDN label", "https://faß.velto.example/", "https://xn--fa-hia.velto.example/",
         "xn--fa-hia.velto.example", ""},
        {"full-width letters and dots", "https://ｗｅｂ．ｖｅｌｔｏ．ｅｘａｍｐｌｅ/",
         "https://web.velto.example/", "web.velto.example", ""},
        {"ideographic full stop", "https://web。velto.example/", "https://web.velto.example/",
         "web.velto.example", ""},
        {"soft hyphen vanishes", "https://web\u00ADvelto.example/", "https://webvelto.example/",
         "webvelto.example", ""},
        {"symbol label", "https://☃.velto.example/", "https://xn--n3h.velto.example/",
         "xn--n3h.velto.example", ""},
        // The standard switches CheckHyphens off.
        {"hyphens at both ends of an IDN label", "https://a-ß-.velto.example/",
         "https://xn--a---6ka.velto.example/", "xn--a---6ka.velto.example", ""},
        {"disallowed code point", "https://web\uFDD0.velto.example/", std::nullopt, "", ""},
        {"full-width percent sign", "https://web％41.velto.example/", std::nullopt, "", ""},
        // A non-special scheme keeps its host opaque.
        {"app scheme", "velto-app://localhost/index.html", "velto-app://localhost/index.html",
         "localhost", ""},
        {"app scheme keeps case", "velto-app://LocalHost/", "velto-app://LocalHost/", "LocalHost",
         ""},
    };
    for (const auto& c : cases) {
        // All rows share the same assertion lines, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        auto url = parse(c.input);
        // The message is checked as well as the failure. The `continue` is needed because a failed
        // result holds no Url for the getters below.
        if (!c.href) {
            // The streamed text is evaluated only when the assertion fails, which is when `url`
            // does hold a value to print. The success check further down relies on the same rule
            // to read `error()`.
            ASSERT_FALSE(url) << "parsed as " << url->href();
            EXPECT_EQ(url.error().text, messages::invalid_url());
            continue;
        }
        ASSERT_TRUE(url) << url.error().text;
        EXPECT_EQ(url->href(), *c.href);
        EXPECT_EQ(url->hostname(), c.hostname);
        EXPECT_EQ(url->port_text(), c.port);
    }
}

TEST(UrlParse, InvalidUtf8IsReadAsReplacementCharacters) {
    // The literal is split because a \x escape takes every hex digit that follows it: "\xFFb"
    // would be read as the single escape 0xFFB instead of the byte 0xFF and the letter b.
    auto url = parse("https://web.velto.example/a\xFF"
                     "b");
    ASSERT_TRUE(url);
    // The byte 0xFF cannot occur in UTF-8, so U+FFFD takes its place, and the three UTF-8 bytes of
    // that character, EF BF BD, come out percent-encoded.
    EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb");
}

// One reference to resolve. A null `base` means that the input is parsed on its own, and a nullopt
// `href` means that the parse must fail.
struct RelativeCase {
    const char* name;
    const char* input;
    const char* base;
    std::optional<std::string> href;
};

TEST(UrlParse, RelativeReferencesResolveAgainstTheBase) {
    // Most rows resolve against this address. Its last path segment, "work", is dropped before a
    // relative path is joined, so "terminal" gives /app/terminal and "../api/x" climbs from /app/
    // to the root first. Its query is there to show when it survives: a lone fragment keeps it,
    // while a path or a new query replaces it.
    const char* panel = "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11";
    // Climbing past the root stops at the root, and "%2e%2E" counts as "..", so "/a/%2e%2E/b"
    // loses its "a". In the backslash row the parser sees \\evil.example\x, which reads as
    // //evil.example/x and so replaces the host of the base. A mailto base has no path hierarchy,
    // so a plain relative path cannot be resolved against it.
    const RelativeCase cases[] = {
        {"sibling", "terminal", panel, "https://web.velto.example/app/terminal"},
        {"parent with query and fragment", "../api/x?y#z", panel,
         "https://web.velto.example/api/x?y#z"},
        {"too many parents", "../../../../x", panel, "https://web.velto.example/x"},
        {"query only", "?q", panel, "https://web.velto.example/app/work?q"},
        {"fragment only keeps the query", "#f", panel,
         "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11#f"},
        {"scheme-relative", "//globe.velto.example/", panel, "https://globe.velto.example/"},
        {"backslashes as slashes", "\\\\evil.example\\x", panel, "https://evil.example/x"},
        {"encoded dot segments", "/a/%2e%2E/b", panel, "https://web.velto.example/b"},
        {"relative without a base", "app/work", nullptr, std::nullopt},
        {"against an opaque base", "x", "mailto:someone@velto.example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in the loop body rather than in a temporary, because `parse` is given a pointer to
        // it.
        std::optional<Url> base;
        if (c.base)
            base = parse(c.base).value();
        auto url = parse(c.input, base ? &*base : nullptr);
        if (!c.href) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), *c.href);
    }
}

// Expected getter results for one input. `protocol` includes its colon, and `search` and `hash`
// include their leading "?" and "#" unless the component is empty.
struct ComponentCase {
    const char* input;
    const char* origin;
    const char* protocol;
    const char* host;
    const char* pathname;
    const char* search;
    const char* hash;
};

TEST(UrlParse, GettersAndOrigins) {
    // The origin leaves out user information and path but keeps a port that is not the default. A
    // blob URL takes its origin from the address in its path, and the file, data and app schemes
    // give "null". The "?#" row has a query and a fragment that are present but empty, for which
    // both getters return "" rather than the bare delimiter.
    const ComponentCase cases[] = {
        {"https://u:p@web.velto.example:8443/a/b?c=d#e", "https://web.velto.example:8443",
         "https:", "web.velto.example:8443", "/a/b", "?c=d", "#e"},
        {"https://web.velto.example/?#", "https://web.velto.example", "https:", "web.velto.example",
         "/", "", ""},
        {"velto-app://localhost/splash.html", "null", "velto-app:", "localhost", "/splash.html", "",
         ""},
        {"file:///tmp/x", "null", "file:", "", "/tmp/x", "", ""},
        {"blob:https://web.velto.example/1234", "https://web.velto.example", "blob:", "",
         "https://web.velto.example/1234", "", ""},
        {"data:text/plain,hi", "null", "data:", "", "text/plain,hi", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->origin(), c.origin);
        EXPECT_EQ(url->protocol(), c.protocol);
        EXPECT_EQ(url->host_and_port(), c.host);
        EXPECT_EQ(url->pathname(), c.pathname);
        EXPECT_EQ(url->search(), c.search);
        EXPECT_EQ(url->hash(), c.hash);
    }
}

// The inputs are ones that a careless serializer would change on the second round. In "sc:/.//p"
// the "/." keeps the path //p from being read as a host named p. Only stability is compared here;
// the tables above pin the exact forms.
TEST(UrlParse, SerializationReparsesToItself) {
    // The access check parses the href a page reports; the serialized form must be stable.
    for (const char* input :
         {"https://WEB.velto.example:443/a/../b/./c?x y#z w", "https://faß.velto.example/%7e",
          "velto-app://localhost//x", "sc:/.//p", "file:///C|/x"}) {
        SCOPED_TRACE(input);
        auto once = parse(input);
        ASSERT_TRUE(once);
        // No base is passed, so the serialized form also has to be complete by itself.
        auto twice = parse(once->href());
        ASSERT_TRUE(twice);
        EXPECT_EQ(twice->href(), once->href());
    }
}

} // namespace
} // namespace velto::url
