/*
 * Parses both addresses, so scheme and host are compared in normalized form, whatever capitals
 * were typed.
 */
#include "main/start_address.hpp"

#include "url/url.hpp"

namespace velto::shell {

std::string choose_start_address(const std::vector<std::string>& args, std::string_view compiled) {
    if (args.size() < 2)
        return std::string(compiled);
    const std::string& candidate = args[1];
    auto reference = url::parse(compiled);
    auto given = url::parse(candidate);
    if (!reference || !given || given->scheme != "https" || !given->host || !reference->host ||
        *given->host != *reference->host)
        return std::string(compiled);
    return candidate;
}

} // namespace velto::shell
