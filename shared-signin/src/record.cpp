/*
 * Builds, writes and reads the sign-in record as JSON text, applying the same byte-level rules in
 * both directions. make() checks the two strings and stamps the time, and to_json() then turns the
 * record into text. On the way back, parse_shared_record() accepts an object or an array, converts
 * the values through from_values(), and checks version, user id and token last, on the finished
 * record. Refused input yields an empty optional, with no reason given.
 */
#include "shared_signin/record.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "common/json_string.hpp"
#include "shared_signin/runtime_dir.hpp"

namespace velto::signin {
namespace {

using nlohmann::json;

constexpr size_t kMaxUserId = 64;
constexpr size_t kMinToken = 16;
constexpr size_t kMaxToken = 4096;

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "v": an integer from 0 to 255 (1.0, 1e0 and "1" are not integers here).
std::optional<uint8_t> read_version(const json& j) {
    // nlohmann stores a parsed integer without a minus sign as unsigned, so ordinary versions are
    // handled here: 1 gives 1, 256 gives nothing. The signed branch below is reached by -0, which
    // gives 0.
    if (j.is_number_unsigned() && j.get<uint64_t>() <= 255)
        return static_cast<uint8_t>(j.get<uint64_t>());
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() >= 0 &&
        j.get<int64_t>() <= 255)
        return static_cast<uint8_t>(j.get<int64_t>());
    return std::nullopt;
}

// "updated_at": an integer within the signed 64-bit range.
std::optional<int64_t> read_time(const json& j) {
    // Unsigned goes first because is_number_integer() is true for unsigned values too, and a value
    // above INT64_MAX would come out negative there.
    if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (j.is_number_integer())
        return j.get<int64_t>();
    return std::nullopt;
}

// `at` is null when the text has no time, and updated_at then stays 0. A time that is present but
// not an integer, null included, makes the whole record invalid instead of counting as absent.
std::optional<SharedRecord> from_values(const json& v, const json& uid, const json& rt,
                                        const json* at) {
    auto version = read_version(v);
    if (!version || !uid.is_string() || !rt.is_string())
        return std::nullopt;
    SharedRecord r;
    r.v = *version;
    r.user_id = uid.get<std::string>();
    r.refresh_token = rt.get<std::string>();
    if (at) {
        auto t = read_time(*at);
        if (!t)
            return std::nullopt;
        r.updated_at = *t;
    }
    return r;
}

} // namespace

bool is_valid_user_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxUserId)
        return false;
    for (char c : id)
        if (!is_ascii_alnum(c) && c != '-' && c != '_')
            return false;
    return true;
}

bool is_valid_refresh_token(std::string_view token) {
    if (token.size() < kMinToken || token.size() > kMaxToken)
        return false;
    static constexpr std::string_view kExtra = "+-./=_~";
    for (char c : token)
        if (!is_ascii_alnum(c) && kExtra.find(c) == std::string_view::npos)
            return false;
    return true;
}

std::optional<SharedRecord> SharedRecord::make(std::string_view user_id,
                                               std::string_view refresh_token) {
    if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token))
        return std::nullopt;
    SharedRecord r;
    r.user_id = std::string(user_id);
    r.refresh_token = std::string(refresh_token);
    r.updated_at = now_ms();
    return r;
}

std::string SharedRecord::to_json() const {
    // The format fixes the member order, and every app writes the same compact
    // text. nlohmann::json keeps its keys sorted, so the text is put together here
    // (an nlohmann::ordered_json document would give the same text).
    std::string out;
    out.reserve(128);
    out += "{\"v\":";
    // v is a uint8_t; to_string promotes it to int and gives the digit 1, where appending it
    // directly would add the byte 0x01.
    out += std::to_string(v);
    out += ",\"user_id\":";
    append_json_string(out, user_id);
    out += ",\"refresh_token\":";
    append_json_string(out, refresh_token);
    out += ",\"updated_at\":";
    out += std::to_string(updated_at);
    out += '}';
    return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
    // nlohmann keeps the last of two equal keys without a word, so the keys of the
    // top-level object are watched while parsing. Unknown members are discarded
    // as they are read.
    static constexpr std::array<std::string_view, 4> kKeys = {"v", "user_id", "refresh_token",
                                                              "updated_at"};
    std::array<bool, 4> seen{};
    bool duplicate = false;
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 is a key of the top-level object. Deeper keys pass unwatched, so
        // {"x":{"v":2},"v":1} counts "v" once.
        if (depth != 1 || event != json::parse_event_t::key)
            return true;
        const auto& key = parsed.get_ref<const std::string&>();
        for (size_t i = 0; i < kKeys.size(); ++i) {
            if (key == kKeys[i]) {
                // A repeat is refused even when both values are equal.
                if (seen[i])
                    duplicate = true;
                seen[i] = true;
                return true;
            }
        }
        return false; // skip an unknown member
    };
    // Syntax errors and trailing text give a discarded value instead of an exception.
    json j = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (j.is_discarded() || duplicate)
        return std::nullopt;

    std::optional<SharedRecord> r;
    if (j.is_object()) {
        auto v = j.find("v"), uid = j.find("user_id"), rt = j.find("refresh_token"),
             at = j.find("updated_at");
        if (v == j.end() || uid == j.end() || rt == j.end())
            return std::nullopt;
        r = from_values(*v, *uid, *rt, at == j.end() ? nullptr : &*at);
    } else if (j.is_array()) {
        if (j.size() < 3 || j.size() > 4)
            return std::nullopt;
        r = from_values(j[0], j[1], j[2], j.size() == 4 ? &j[3] : nullptr);
    }
    // An r left empty by a scalar document or a failed conversion stops here first. Version 2
    // converts without trouble above but is refused here.
    if (!r || r->v != 1 || !is_valid_user_id(r->user_id) ||
        !is_valid_refresh_token(r->refresh_token))
        return std::nullopt;
    return r;
}

} // namespace velto::signin
