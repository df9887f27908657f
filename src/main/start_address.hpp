#pragma once
// The run-time start address: the compiled-in panel address, or an https
// address on the same host given as the first argument.

#include <string>
#include <string_view>
#include <vector>

namespace velto::shell {

// `args` holds the program's path first. Only the first argument after it counts;
// it is accepted, verbatim, when it parses as a WHATWG URL with the scheme "https"
// and the same parsed host as `compiled`. Anything else yields `compiled`.
std::string choose_start_address(const std::vector<std::string>& args, std::string_view compiled);

} // namespace velto::shell
