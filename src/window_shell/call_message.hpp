#pragma once
// Reading the page bridge's call messages and writing its reply texts, in the
// format that page_bridge/protocol.hpp describes (no GTK here, so it is tested
// directly).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "window_shell/page_call.hpp"

namespace velto::ws {

// JSON nesting deeper than this is refused before parsing: serialising such a
// value would recurse once per level.
inline constexpr int kMaxJsonDepth = 256;

// Views into the message text.
struct Envelope {
    std::string_view key;
    std::string_view href;
    std::string_view detail;
};

// Fails with a short reason when the text has fewer than three parts.
Result<Envelope> parse_envelope(std::string_view text);

struct CallDetail {
    uint64_t id = 0;
    std::string document;
    std::string command;
    CallArgs args;
};

struct DetailResult {
    std::optional<uint64_t> id; // known whenever the text starts with "[<id>,"
    Result<CallDetail> detail = fail("");
};

// Reads a detail text. On failure the id is still reported when it can be read,
// so that even a malformed call is answered.
DetailResult parse_detail(std::string_view text);

// True when `text` nests arrays and objects deeper than `limit` (strings aware).
bool json_too_deep(std::string_view text, int limit);

// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// The reply text the bridge hands back to the page (page_bridge/protocol.hpp):
// `text` is the JSON value when `ok`, else the failure text.
std::string reply_text(std::optional<uint64_t> id, bool ok, std::string_view text);

} // namespace velto::ws
