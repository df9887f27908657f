/*
 * Pins the text rules behind the session address and two small settings checks. A start address is
 * reduced by safe_next_path to a path on the site, and session_url puts that path and the ticket,
 * both percent-encoded, behind the web origin. Separate tables cover the locale check and the
 * environment switch. The switch test changes the process environment and unsets its variable at
 * the end, so that later tests start without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shared_signin/context.hpp"
#include "shared_signin/locale.hpp"
#include "shared_signin/url/session_url.hpp"
#include "velto/build_config.hpp"

namespace velto::signin {
namespace {

TEST(SessionUrl, PercentEncoding) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    // Encoding goes byte by byte with upper-case hex digits, so alef, the UTF-8 bytes D8 A7,
    // becomes %D8%A7. The row with control bytes gives its length of 3, because a std::string
    // built from the bare literal would end at the leading zero byte.
    const Case cases[] = {
        {"space and slash", "a b/d", "a%20b%2Fd"},
        {"unreserved unchanged", "~x-y_z.", "~x-y_z."},
        {"alef, two bytes", "\xd8\xa7", "%D8%A7"},
        {"query signs", "?=&#%+", "%3F%3D%26%23%25%2B"},
        {"control and high bytes", std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_encode(c.in), c.out);
    }
}

TEST(SessionUrl, Address) {
    const std::string origin = "https://" + std::string(build::kWebHost);
    EXPECT_EQ(web_origin(), origin);
    EXPECT_EQ(session_url("abc", "/app/x?y=1"),
              origin + "/api/sso/session?ticket=abc&next=%2Fapp%2Fx%3Fy%3D1");
    // Unencoded, this ticket would add a next parameter of its own; as %26next%3D it stays inside
    // the ticket value.
    EXPECT_EQ(session_url("t&next=/evil", "/"),
              origin + "/api/sso/session?ticket=t%26next%3D%2Fevil&next=%2F");
    // The work panel's start address, as the start-up hand-off passes it on.
    EXPECT_EQ(session_url("T", safe_next_path(origin + "/app/work?standalone=1&sv=9.11.0.11")),
              origin +
                  "/api/sso/session?ticket=T&next=%2Fapp%2Fwork%3Fstandalone%3D1%26sv%3D9.11.0.11");
}

TEST(SessionUrl, SafeNextPath) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"full address", "a://b/app/x?y#z", "/app/x?y#z"},
        {"bare word", "b", "/"},
        {"query only", "?q=1", "/?q=1"},
        {"fragment only", "#top", "/#top"},
        {"relative path", "app/x", "/x"},
        {"protocol-relative", "//b/x", "/b/x"},
        {"many slashes after the scheme", "a:////x", "/x"},
        {"scheme only", "a://", "/"},
        {"empty", "", "/"},
        {"white space only", " \t\xe3\x80\x80", "/"},
        {"trimmed", "  https://h/app/w?s=1 \n", "/app/w?s=1"},
        {"only the first :// is dropped", "a://b/c://d/e", "/c://d/e"},
        // A browser reads "\" as "/", and drops tab, CR and LF anywhere.
        {"backslash after the slash", "/\\evil.example/x", "/evil.example/x"},
        {"backslashes after the host", "https://h/\\\\evil.example/x", "/evil.example/x"},
        {"mixed run", "a://h//\\/\\evil/x", "/evil/x"},
        {"tab inside the run", "https://h/\t/evil.example", "/evil.example"},
        {"CR LF inside the run", "https://h/\r\n/evil.example", "/evil.example"},
        {"backslash later in the path kept", "/a\\b", "/a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_next_path(c.in), c.out);
    }
}

TEST(Locale, IsPersian) {
    struct Case {
        const char* in;
        bool out;
    };
    // The text is trimmed, cut at _, - or @, and compared without regard to case. The rest has to
    // match a code in full, so far and persian fail, and fa:en fails because a colon does not cut.
    const Case cases[] = {
        {"fa_IR.UTF-8", true}, {"FA", true},     {" fa-IR ", true},  {"fas", true},
        {"per", true},         {"Pes@x", true},  {"prs", true},      {"fa:en", false},
        {"far", false},        {"en_US", false}, {"persian", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(is_persian(c.in), c.out);
    }
}

TEST(Switch, SharedSigninEnabled) {
    struct Case {
        const char* name;
        const char* value; // nullptr: unset
        bool on;
    };
    // Only a 0, with white space around it allowed, switches the feature off. Words such as false
    // and off leave it on, as does an empty value.
    const Case cases[] = {
        {"unset", nullptr, true},   {"0", "0", false},
        {"spaced 0", " 0 ", false}, {"00", "00", true},
        {"false", "false", true},   {"off", "off", true},
        {"empty", "", true},        {"not UTF-8", "0\xff", true},
        {"1", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unset and empty are separate rows, so a null value has to go through unsetenv.
        if (c.value)
            ::setenv("VELTO_SHARED_SIGNIN", c.value, 1);
        else
            ::unsetenv("VELTO_SHARED_SIGNIN");
        // The variable is read at each call; an answer kept from the first row would fail the
        // second.
        EXPECT_EQ(shared_signin_enabled(), c.on);
    }
    ::unsetenv("VELTO_SHARED_SIGNIN");
}

} // namespace
} // namespace velto::signin
