/*
 * Takes the trusted host from the start address once, then compares it with the page's host on
 * each request, both read by the same parser.
 */
#include "main/permission_policy.hpp"

#include "url/url.hpp"

namespace velto::shell {

TrustedHost trusted_host_of(std::string_view start_address) {
    TrustedHost t;
    // Schemes are case-insensitive; an accepted start address keeps its capitals.
    if (start_address.size() < 4)
        return t;
    for (size_t i = 0; i < 4; ++i)
        if ((start_address[i] | 0x20) != "http"[i])
            return t;
    // Set before parsing: an address that does not parse still installs a policy, which without a
    // host refuses every request.
    t.installs = true;
    auto parsed = url::parse(start_address);
    if (parsed && parsed->host)
        t.host = *parsed->host;
    return t;
}

bool decide_permission(PermissionKind kind, std::string_view page_uri,
                       const std::optional<std::string>& trusted_host) {
    if (kind == PermissionKind::other || !trusted_host || page_uri.empty())
        return false;
    auto page = url::parse(page_uri);
    return page && page->host && *page->host == *trusted_host;
}

} // namespace velto::shell
