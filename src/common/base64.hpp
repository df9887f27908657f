#pragma once
// Lenient single-pass decoder of the standard base64 alphabet, for the download
// pieces that pages send. Tab, LF, CR and space are skipped; decoding stops at the
// first '='; bits left over at the end are dropped.

#include <string_view>
#include <vector>

#include "result.hpp"

namespace velto {

inline constexpr std::string_view kBadBase64 = "bad base64";

// Fails with "bad base64" on any other byte before the first '='.
Result<std::vector<unsigned char>> decode_base64(std::string_view text);

} // namespace velto
