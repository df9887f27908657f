/*
 * Builds the sign-on hand-off address and reduces a requested destination to a path on the
 * platform's own origin. The shorter session_url takes its origin from web_origin and delegates to
 * the longer one, which encodes ticket and next separately, so a "&" or "=" inside either cannot
 * split the query. Neither overload calls safe_next_path; next is encoded as given.
 */
#include "shared_signin/url/session_url.hpp"

#include "common/unicode_space.hpp"
#include "velto/build_config.hpp"

namespace velto::signin {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool is_slash(char c) {
    return c == '/' || c == '\\';
}

} // namespace

std::string web_origin() {
    return "https://" + std::string(velto::build::kWebHost);
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // The unsigned cast keeps bytes from 0x80 up non-negative, so both table indexes stay
        // within 0 to 15. A space, 0x20, gives "%20".
        auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string session_url(std::string_view origin, std::string_view ticket, std::string_view next) {
    std::string out(origin);
    out += "/api/sso/session?ticket=";
    out += percent_encode(ticket);
    out += "&next=";
    out += percent_encode(next);
    return out;
}

std::string session_url(std::string_view ticket, std::string_view next) {
    return session_url(web_origin(), ticket, next);
}

std::string safe_next_path(std::string_view text) {
    std::string s;
    for (char c : trim_unicode_space(text))
        if (c != '\t' && c != '\r' && c != '\n') // a URL parser drops them anywhere
            s.push_back(c);
    if (auto sep = s.find("://"); sep != std::string::npos)
        s.erase(0, sep + 3);
    auto start = s.find_first_of("/?#");
    if (start == std::string::npos)
        return "/";
    std::string candidate = s.substr(start);
    if (candidate[0] != '/')
        candidate.insert(0, 1, '/');
    size_t run = 0;
    while (run < candidate.size() && is_slash(candidate[run]))
        ++run;
    candidate.replace(0, run, "/");
    return candidate;
}

} // namespace velto::signin
