#pragma once
// WHATWG URL parsing. Hosts of special schemes go through IDNA (UTS #46,
// non-transitional) so that two spellings of one host compare equal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velto::url {

struct Url {
    std::string scheme; // lower-case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;     // serialized host; nullopt for a null host
    std::optional<uint16_t> port;        // nullopt when absent or the scheme's default
    std::string path;                    // serialized path (opaque or "/a/b")
    std::optional<std::string> query;    // without '?'
    std::optional<std::string> fragment; // without '#'
    bool opaque_path = false;

    bool is_special() const;
    std::string href() const;
    std::string origin() const; // "https://host[:port]", or "null" for an opaque origin
    std::string protocol() const;
    std::string hostname() const; // host or ""
    std::string host_and_port() const;
    std::string port_text() const; // "" when nullopt
    std::string pathname() const;
    std::string search() const; // "" or "?query"
    std::string hash() const;   // "" or "#fragment"
};

// Parses `input` against an optional base. Fails with the text "invalid URL".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

} // namespace velto::url
