// The compiled-in access table, judged against the access rules written out
// here on their own: which labels, which origins and which keys pass.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/access_table.hpp"
#include "expected_commands.hpp"
#include "url/url.hpp"
#include "velto/build_config.hpp"

namespace velto::access {
namespace {

using velto::build::kDomain;
using velto::build::kGlobeHost;
using velto::build::kWebHost;

std::string https(std::string_view host, std::string_view rest = "/") {
    return "https://" + std::string(host) + std::string(rest);
}

// The window rule: "main", or a label beginning "velto-battle-" or "private-",
// compared case-sensitively over the whole label.
bool label_admitted(std::string_view label) {
    return label == "main" || label.starts_with("velto-battle-") || label.starts_with("private-");
}

// The origin rule, one flag per grant in table order: own pages; https on the
// default port on the web host; on the globe host; on any host that is one or
// more labels, a dot and the platform's domain. User information, path, query
// and fragment do not count.
std::vector<bool> grants_admitting(const CallerOrigin& caller) {
    if (caller.is_local())
        return {true, false, false, false};
    const url::Url& u = caller.url;
    std::string host = u.host.value_or("");
    bool https_default_port = u.scheme == "https" && !u.port;
    std::string suffix = "." + std::string(kDomain);
    bool subdomain = host.size() > suffix.size() && host.ends_with(suffix);
    return {false, https_default_port && host == kWebHost, https_default_port && host == kGlobeHost,
            https_default_port && subdomain};
}

struct LabelCase {
    std::string name;
};

struct OriginCase {
    std::string name;
    std::string url; // empty: the shell's own scheme (local)
};

struct KeyCase {
    std::string name;
    std::string key;
    bool granted; // whether the key is in the allowed table at all
};

CallerOrigin origin_of(const OriginCase& c) {
    if (c.url.empty())
        return CallerOrigin::local();
    auto parsed = url::parse(c.url);
    EXPECT_TRUE(parsed.has_value()) << c.url;
    return CallerOrigin::remote(parsed.value_or(url::Url{}));
}

TEST(AccessTable, LabelsByOriginsByKeys) {
    const std::vector<LabelCase> labels = {
        {"main"},      {"Main"},     {"velto-battle-"}, {"velto-battle-7"}, {"velto-battle"},
        {"private-1"}, {"private-"}, {"velto-game"},    {"splash"},         {"mainx"},
        {""},
    };
    const std::vector<OriginCase> origins = {
        {"own scheme", ""},
        {"web host panel page", https(kWebHost, "/app/work?standalone=1&sv=9.11.0.11")},
        {"globe host", https(kGlobeHost)},
        {"deeper subdomain with path, query, fragment",
         https("a.b." + std::string(kDomain), "/x/y?q=1#f")},
        {"bare domain", https(kDomain)},
        {"plain http", "http://" + std::string(kWebHost) + "/"},
        {"another port", https(std::string(kWebHost) + ":8443")},
        {"explicit default port", https(std::string(kWebHost) + ":443")},
        {"upper-case host", https("WEB." + std::string(kDomain))},
        {"user information", https("user:pw@" + std::string(kWebHost))},
        {"trailing dot", https(std::string(kWebHost) + ".")},
        {"foreign host", https("example.com")},
        {"domain without the dot", https("evil" + std::string(kDomain))},
        {"domain inside a foreign host", https(std::string(kWebHost) + ".attacker.test")},
        {"IPv4 address", https("127.0.0.1")},
        {"IPv6 address", https("[::1]")},
    };
    const std::vector<KeyCase> keys = {
        {"own command", "fm_list", true},
        {"own command, unserved", "kuvo_devtools", true},
        {"built-in default event command", "event/listen", true},
        {"built-in default window query", "window/title", true},
        {"built-in non-default window command", "window/close", false},
        {"built-in non-default app command", "app/hide", false},
        {"security-suite command", "av_scan", false},
        {"case variant", "Fm_list", false},
        {"upper-case variant", "FM_LIST", false},
        {"trailing space", "fm_list ", false},
        {"prefix", "fm_lis", false},
        {"underscore spelling of a permission", "allow-fm-list", false},
    };

    const AccessTable& table = compiled_access_table();
    for (const auto& o : origins) {
        const CallerOrigin caller = origin_of(o);
        const std::vector<bool> origin_grants = grants_admitting(caller);
        for (const auto& l : labels) {
            for (const auto& k : keys) {
                SCOPED_TRACE("origin: " + o.name + ", label: \"" + l.name + "\", key: " + k.name);
                std::vector<size_t> expected;
                if (k.granted && label_admitted(l.name))
                    for (size_t i = 0; i < origin_grants.size(); ++i)
                        if (origin_grants[i])
                            expected.push_back(i);

                const std::span<const Grant> all = table.grants(k.key);
                std::vector<size_t> got;
                for (const Grant* g : table.lookup_grants(k.key, l.name, l.name, caller))
                    got.push_back(static_cast<size_t>(g - all.data()));
                EXPECT_EQ(got, expected);
                // The free function reads the same table.
                EXPECT_EQ(lookup_grants(k.key, l.name, l.name, caller).size(), expected.size());
            }
        }
    }
}

TEST(AccessTable, WebViewLabelAloneDoesNotAdmit) {
    // No grant carries a web-view pattern, so only the window label counts.
    const auto& table = compiled_access_table();
    EXPECT_TRUE(table.lookup_grants("fm_list", "splash", "main", CallerOrigin::local()).empty());
    EXPECT_EQ(table.lookup_grants("fm_list", "main", "splash", CallerOrigin::local()).size(), 1u);
}

TEST(AccessTable, EveryAllowedKeyHasTheFourGrants) {
    const auto& table = compiled_access_table();
    EXPECT_TRUE(table.checks_app_commands());
    EXPECT_TRUE(table.denied_keys().empty());
    const std::vector<std::string> allowed(table.allowed_keys().begin(),
                                           table.allowed_keys().end());
    EXPECT_EQ(allowed, test::sorted_expected_keys(&test::ExpectedCommand::granted));
    const std::vector<std::string> sources = {"", "https://" + std::string(kWebHost),
                                              "https://" + std::string(kGlobeHost),
                                              "https://*." + std::string(kDomain)};
    const std::vector<std::string> windows = {"main", "velto-battle-*", "private-*"};
    for (auto key : table.allowed_keys()) {
        SCOPED_TRACE(std::string(key));
        auto grants = table.grants(key);
        ASSERT_EQ(grants.size(), 4u);
        for (size_t i = 0; i < grants.size(); ++i) {
            EXPECT_EQ(grants[i].origin_rule.kind(),
                      i == 0 ? OriginRule::Kind::local : OriginRule::Kind::remote);
            EXPECT_EQ(grants[i].origin_rule.source(), sources[i]);
            EXPECT_EQ(grants[i].window_patterns, windows);
            EXPECT_TRUE(grants[i].webview_patterns.empty());
            EXPECT_FALSE(grants[i].scope_id.has_value());
        }
    }
    // Each expected key, granted or not, has its grants or none under its exact name.
    for (const auto& c : test::expected_commands())
        EXPECT_EQ(table.grants(c.key).size(), c.granted ? 4u : 0u) << c.key;
    EXPECT_TRUE(table.grants("av_scan").empty());
}

} // namespace
} // namespace velto::access
