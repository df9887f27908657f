#pragma once
// Addresses of the sign-on hand-off: the platform's web origin, the session page
// and the path the page continues to.

#include <string>
#include <string_view>

namespace velto::signin {

// "https://" + the platform's web host of this build; no path, no trailing slash.
std::string web_origin();

// Keeps [A-Za-z0-9-._~]; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// origin + "/api/sso/session?ticket=" + enc(ticket) + "&next=" + enc(next).
std::string session_url(std::string_view ticket, std::string_view next);
std::string session_url(std::string_view origin, std::string_view ticket, std::string_view next);

// Reduces an address or path to a path on our own origin that begins with
// exactly one "/": white space trimmed, tab, CR and LF dropped, the scheme and
// host dropped, and a leading run of "/" and "\" made one "/" (a browser reads
// "\" as "/", so "/\host" would be a protocol-relative address).
std::string safe_next_path(std::string_view text);

} // namespace velto::signin
