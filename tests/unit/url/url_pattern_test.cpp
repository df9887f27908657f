// The origin patterns of the access table, compiled as the table compiles them, against
// the page addresses a caller may report.

#include <string>

#include <gtest/gtest.h>

#include "url/messages.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace velto::url {
namespace {

// A row pairs a rule with an address. The admitted field is the expected result of the match, not
// of parsing: refused rows must hold well-formed addresses too, because the loop asserts that
// parsing succeeds.
struct MatchCase {
    const char* name;
    const char* pattern;
    const char* url;
    bool admitted;
};

TEST(UrlPattern, OriginRulesOfTheAccessTable) {
    const char* web = "https://web.velto.example";
    const char* globe = "https://globe.velto.example";
    // The dot after the star is literal. "a.b.velto.example" fits with the star taking "a.b",
    // while "evilvelto.example" has no dot before "velto" and "velto.example" has none at all, so
    // both are refused.
    const char* any = "https://*.velto.example";
    const char* app = "velto-app://localhost";
    const MatchCase cases[] = {
        {"panel page", web, "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11", true},
        {"any path, query and fragment", web, "https://web.velto.example/a/b?c#d", true},
        {"host in capitals", web, "https://WEB.VELTO.EXAMPLE/", true},
        {"default port written out", web, "https://web.velto.example:443/", true},
        {"user information is not part of the rule", web, "https://u:p@web.velto.example/", true},
        {"plain http", web, "http://web.velto.example/", false},
        {"other port", web, "https://web.velto.example:8443/", false},
        {"trailing dot is another host", web, "https://web.velto.example./", false},
        {"platform host as a prefix", web, "https://web.velto.example.evil.example/", false},
        {"platform host as user name", web, "https://web.velto.example@evil.example/", false},
        {"secure web socket", web, "wss://web.velto.example/", false},
        {"globe host", globe, "https://globe.velto.example/x", true},
        {"web host is not the globe host", globe, "https://web.velto.example/", false},
        {"one label", any, "https://web.velto.example/", true},
        {"deeper subdomain", any, "https://a.b.velto.example/p?q#f", true},
        {"IDN label", any, "https://faß.velto.example/", true},
        {"bare domain", any, "https://velto.example/", false},
        // The standard's "*" may match nothing, so an empty first label passes; such a
        // host never resolves, and it is still under the platform's domain.
        {"empty first label", any, "https://.velto.example/", true},
        {"domain as a suffix of a label", any, "https://evilvelto.example/", false},
        {"domain followed by more", any, "https://a.velto.example.evil/", false},
        {"wildcard host, other port", any, "https://a.velto.example:444/", false},
        {"wildcard host, http", any, "http://a.velto.example/", false},
        {"app pages", app, "velto-app://localhost/index.html", true},
        {"app scheme, other host", app, "velto-app://remote/index.html", false},
        {"app host over https", app, "https://localhost/index.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.pattern + " / " + c.url);
        // These rules name no path, yet the rows expect paths, queries and fragments to pass,
        // hence any_path. The port is not widened by it: the rows with 8443 and 444 must still
        // fail.
        auto pattern = UrlPattern::compile(c.pattern, PatternDefaults::any_path);
        // ASSERT leaves the whole test at the first rule that does not compile, since the pattern
        // is dereferenced below. Later rows are then not run.
        ASSERT_TRUE(pattern) << pattern.error().text;
        // The match works on the parsed address, not on its raw text. That is how
        // "WEB.VELTO.EXAMPLE" and an explicit ":443" can equal a rule written in lower case
        // without a port.
        auto url = parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(pattern->test(*url), c.admitted);
    }
}

// Checks the component texts themselves, which the match results above show only indirectly. The
// three stars at the end come from any_path, as the rule stops after the host.
TEST(UrlPattern, CompiledComponentsOfTheWildcardRule) {
    auto pattern = UrlPattern::compile("https://*.velto.example", PatternDefaults::any_path);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->pattern_text(UrlPattern::protocol), "https");
    EXPECT_EQ(pattern->pattern_text(UrlPattern::hostname), "*.velto.example");
    EXPECT_EQ(pattern->pattern_text(UrlPattern::port), ""); // the default port only
    EXPECT_EQ(pattern->pattern_text(UrlPattern::pathname), "*");
    EXPECT_EQ(pattern->pattern_text(UrlPattern::search), "*");
    EXPECT_EQ(pattern->pattern_text(UrlPattern::hash), "*");
}

TEST(UrlPattern, AnyPathDefaultsWidenAnEmptyPathQueryAndFragment) {
    struct Case {
        const char* pattern;
        const char* url;
        bool standard;
        bool any_path;
    };
    const Case cases[] = {
        {"https://web.velto.example/", "https://web.velto.example/app/work", false, true},
        {"https://web.velto.example/?", "https://web.velto.example/?x", false, true},
        {"https://web.velto.example/#", "https://web.velto.example/#x", false, true},
        {"https://web.velto.example/app/*", "https://web.velto.example/app/work", true, true},
        {"https://web.velto.example/app/*", "https://web.velto.example/api/x", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.url);
        auto url = parse(c.url).value();
        auto standard = UrlPattern::compile(c.pattern);
        auto any_path = UrlPattern::compile(c.pattern, PatternDefaults::any_path);
        // Both results are dereferenced below, so both have to hold a pattern first.
        ASSERT_TRUE(standard && any_path);
        EXPECT_EQ(standard->test(url), c.standard);
        EXPECT_EQ(any_path->test(url), c.any_path);
    }
}

TEST(UrlPattern, NamedGroupsAndModifiers) {
    // Strings are owned here because some rows are built by concatenation. A const char* into such
    // a temporary would dangle once the table is initialised.
    struct Case {
        std::string pattern;
        std::string url;
        bool admitted;
    };
    // The modifier also covers the slash before the group, so "/app/:panel?" accepts "/app"
    // without a trailing slash. "+" and "*" repeat slash and segment together, which lets
    // "/app/:panel+" take "/a/b". In the long rows 80 letters alone exceed the 64-node limit; the
    // address with 79 letters is one short and must fail, showing that the list-based path still
    // counts exactly.
    const Case cases[] = {
        // A named group stands for one whole label or segment.
        {"https://:sub.velto.example", "https://web.velto.example/", true},
        {"https://:sub.velto.example", "https://a.b.velto.example/", false},
        {"https://web.velto.example/app/:panel", "https://web.velto.example/app/work", true},
        {"https://web.velto.example/app/:panel", "https://web.velto.example/app/a/b", false},
        {"https://web.velto.example/app/:panel?", "https://web.velto.example/app", true},
        {"https://web.velto.example/app/:panel+", "https://web.velto.example/app/a/b", true},
        {"https://web.velto.example/app/:panel*", "https://web.velto.example/app", true},
        {"https://{web.}?velto.example", "https://velto.example/", true},
        {"https://{web.}?velto.example", "https://globe.velto.example/", false},
        {"http{s}?://web.velto.example", "http://web.velto.example/", true},
        // A hostile path cannot slow the automaton down; it only fails to match.
        {"https://h/:a+/end", "https://h/" + std::string(2000, 'x') + "/nope", false},
        // Over 64 automaton nodes the matcher keeps its live set in lists, not a bit mask.
        {"https://h/" + std::string(80, 'a') + "/:x", "https://h/" + std::string(80, 'a') + "/b",
         true},
        {"https://h/" + std::string(80, 'a') + "/:x", "https://h/" + std::string(80, 'a') + "/b/c",
         false},
        {"https://h/" + std::string(80, 'a') + "/:x", "https://h/" + std::string(79, 'a') + "/b",
         false},
    };
    for (const auto& c : cases) {
        // Cuts the trace because one address has over 2000 characters. Shorter strings come
        // through whole, as substr clamps the length.
        SCOPED_TRACE(c.pattern.substr(0, 40) + " / " + c.url.substr(0, 60));
        auto pattern = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error().text;
        EXPECT_EQ(pattern->test(parse(c.url).value()), c.admitted);
    }
}

// Two kinds of failure are kept apart: text that is malformed, such as port 99999, which is above
// the 65535 maximum, or the name "a" used twice, and a regular-expression group, which is reported
// as unsupported.
TEST(UrlPattern, CompileErrors) {
    struct Case {
        const char* name;
        const char* pattern;
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", messages::invalid_url_pattern()},
        {"no scheme", "/app/work", messages::invalid_url_pattern()},
        {"unclosed group", "https://{web.velto.example", messages::invalid_url_pattern()},
        {"duplicate name", "https://:a.:a.example", messages::invalid_url_pattern()},
        {"bad port", "https://web.velto.example:99999", messages::invalid_url_pattern()},
        {"forbidden host code point", "https://web velto.example", messages::invalid_url_pattern()},
        {"regular-expression group", "https://(web|globe).velto.example",
         messages::unsupported_url_pattern()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pattern = UrlPattern::compile(c.pattern);
        // Has to come before the error is read, because a successful result holds none.
        ASSERT_FALSE(pattern);
        // Comparing with the message functions instead of literals lets the wording change freely,
        // while reporting the wrong kind of error still fails.
        EXPECT_EQ(pattern.error().text, c.error);
    }
}

} // namespace
} // namespace velto::url
