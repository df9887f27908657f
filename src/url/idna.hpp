#pragma once
// Domain to ASCII for hosts of special schemes: UTS #46 ToASCII with the URL standard's
// settings (non-transitional, CheckHyphens off, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules and VerifyDnsLength off).

#include <optional>
#include <string>
#include <string_view>

namespace velto::url::detail {

// `domain` is valid UTF-8 (already percent-decoded). Returns the ASCII form, or nullopt
// when the IDNA processing records an error. The caller still checks for an empty result
// and for forbidden domain code points.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

} // namespace velto::url::detail
