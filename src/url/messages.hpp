#pragma once
// Failure texts of the URL layer. Callers may pass them on to a page unchanged.

#include <string>

namespace velto::url::messages {

inline std::string invalid_url() {
    return "invalid URL";
}
inline std::string invalid_url_pattern() {
    return "invalid URL pattern";
}
// Custom regular-expression groups ("(...)") are part of the URL Pattern syntax, but this
// matcher runs without a regular-expression engine and refuses them rather than guess.
inline std::string unsupported_url_pattern() {
    return "URL pattern uses a regular-expression group, which is not supported";
}

} // namespace velto::url::messages
