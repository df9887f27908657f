#pragma once
// UTF-8 validation and the one lossy decoder for text from the system (file
// names, program output, pty bytes): each maximal invalid subpart becomes U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

struct Utf8Check {
    size_t valid_up_to = 0;  // length of the longest valid prefix
    bool incomplete = false; // the rest is a truncated but so far valid sequence
    bool ok() const { return !incomplete && error_len == 0; }
    size_t error_len = 0; // length of the invalid subpart at valid_up_to (0 if none)
};

Utf8Check check_utf8(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
    return check_utf8(bytes).ok();
}

// Replaces every maximal invalid subpart with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace velto
