#pragma once
// Z85 encoding (ZeroMQ RFC 32): 4 bytes become 5 printable characters.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// The input length must be a multiple of 4; otherwise nothing is returned.
std::optional<std::string> z85_encode(std::span<const unsigned char> bytes);

// The input length must be a multiple of 5 and use the Z85 alphabet.
std::optional<std::vector<unsigned char>> z85_decode(std::string_view text);

} // namespace velto
