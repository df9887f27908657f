#pragma once
// Pieces of the URL parser shared with the URL-pattern compiler, which canonicalises
// pattern text by running the parser from a given state on a prepared URL record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace velto::url::detail {

// The states of the basic URL parser that a caller may start in ("state override").
enum class State : uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Runs the basic URL parser over `input` into `url`. Without an override `url` must be a
// fresh record; with one, `url` is changed in place as the URL setters would. Returns
// false on failure (in which case `url` may be partly changed).
bool basic_parse(std::string_view input, const Url* base, Url& url,
                 std::optional<State> state_override);

// The host parser: returns the serialized host, or nullopt on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// Percent-encode sets of the URL standard, as bit flags.
enum EncodeSet : uint8_t {
    kC0ControlSet = 1,
    kFragmentSet = 2,
    kQuerySet = 4,
    kSpecialQuerySet = 8,
    kPathSet = 16,
    kUserinfoSet = 32,
    kComponentSet = 64,
};

// Appends `bytes`, UTF-8 percent-encoded with `set` (bytes >= 0x80 are always encoded).
void append_percent_encoded(std::string& out, std::string_view bytes, uint8_t set);

} // namespace velto::url::detail
