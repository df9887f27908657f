#pragma once
// Texts of access control that a page can see.

#include <string>
#include <string_view>

namespace velto::access {

// The answer to a call that no grant admits, naming the key as sent.
inline std::string not_allowed_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

} // namespace velto::access
