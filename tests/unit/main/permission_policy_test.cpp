/*
 * Checks who may use location, camera and microphone. trusted_host_of takes the host from the
 * start address, and decide_permission compares it with the host of the page that asks. The first
 * also reports whether the policy is to be installed at all, which is separate from whether a host
 * was found.
 */
#include <gtest/gtest.h>

#include "main/permission_policy.hpp"

namespace velto::shell {
namespace {

TEST(PermissionPolicy, OnlyTheTrustedHostGetsLocationAndMedia) {
    const std::optional<std::string> trusted = "web.velto.example";
    struct Case {
        const char* name;
        PermissionKind kind;
        const char* page;
        std::optional<std::string> trusted;
        bool allowed;
    };
    // Scheme http or https and port make no difference, but the host must be equal, so a subdomain
    // is refused. The kind is checked too: a notification is denied even on the trusted host. A
    // page address that is empty or unparsable, or an absent trusted host, ends in a denial.
    const Case cases[] = {
        {"location on the host", PermissionKind::geolocation, "https://web.velto.example/app/x",
         trusted, true},
        {"camera on the host", PermissionKind::user_media, "https://web.velto.example/", trusted,
         true},
        {"plain http counts by host", PermissionKind::user_media, "http://web.velto.example/",
         trusted, true},
        {"other port counts by host", PermissionKind::geolocation,
         "https://web.velto.example:8443/", trusted, true},
        {"notification", PermissionKind::other, "https://web.velto.example/", trusted, false},
        {"third site", PermissionKind::geolocation, "https://maps.example/", trusted, false},
        {"subdomain", PermissionKind::user_media, "https://a.web.velto.example/", trusted, false},
        {"no address yet", PermissionKind::geolocation, "", trusted, false},
        {"unparsable address", PermissionKind::geolocation, "not a url", trusted, false},
        {"no trusted host", PermissionKind::geolocation, "https://web.velto.example/", std::nullopt,
         false},
        {"own scheme page", PermissionKind::user_media, "velto-app://localhost/index.html", trusted,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_permission(c.kind, c.page, c.trusted), c.allowed);
    }
}

TEST(PermissionPolicy, TrustedHostComesFromHttpStartAddressesOnly) {
    auto t = trusted_host_of("https://WEB.velto.example/app/work");
    EXPECT_TRUE(t.installs);
    EXPECT_EQ(t.host, "web.velto.example");
    // Installed without a host: the beginning of the address decides on installing, the parse only
    // on the host. With no host, decide_permission denies, as in the "no trusted host" case above.
    t = trusted_host_of("https://[::/x"); // begins with http, does not parse
    EXPECT_TRUE(t.installs);
    EXPECT_FALSE(t.host.has_value());
    // The beginning is compared without regard to case, and the host comes out in lower case.
    t = trusted_host_of("HTTPS://WEB.VELTO.EXAMPLE/app/terminal"); // kept as typed
    EXPECT_TRUE(t.installs);
    EXPECT_EQ(t.host, "web.velto.example");
    t = trusted_host_of("velto-app://localhost/index.html");
    EXPECT_FALSE(t.installs);
    // Shorter than "http", so the comparison of the beginning must also cope with text that ends
    // early.
    t = trusted_host_of("htt");
    EXPECT_FALSE(t.installs);
}

} // namespace
} // namespace velto::shell
