#pragma once
// What the main window's pages may ask of the user's devices: location and
// camera/microphone, and only while the page is on the trusted host.

#include <optional>
#include <string>
#include <string_view>

#include "window_shell/window.hpp"

namespace velto::shell {

using PermissionKind = ws::PermissionKind;

// The host of `start_address` when it begins with "http" and parses; otherwise
// nothing. Decides whether a policy is installed at all (`installs`) and with
// which host.
struct TrustedHost {
    bool installs = false;
    std::optional<std::string> host;
};
TrustedHost trusted_host_of(std::string_view start_address);

// True to allow: the page's current address parses, its host equals
// `trusted_host`, and the request is for location or camera/microphone.
bool decide_permission(PermissionKind kind, std::string_view page_uri,
                       const std::optional<std::string>& trusted_host);

} // namespace velto::shell
