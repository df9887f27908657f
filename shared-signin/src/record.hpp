#pragma once
// The shared sign-in record: what every desktop app of the platform stores in the
// desktop secret store so that the apps of one user share one web sign-in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::signin {

struct SharedRecord {
    uint8_t v = 1; // format version; 1 in every record made or accepted
    std::string user_id;
    std::string refresh_token;
    int64_t updated_at = 0; // milliseconds since the Unix epoch

    // A record version 1 stamped with now_ms(), or nothing when the user id is not
    // 1 to 64 bytes of [A-Za-z0-9_-] or the token not 16 to 4096 bytes of
    // [A-Za-z0-9+-./=_~].
    static std::optional<SharedRecord> make(std::string_view user_id,
                                            std::string_view refresh_token);

    // The compact text every app agrees on, members in exactly this order:
    // {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}
    std::string to_json() const;

    bool operator==(const SharedRecord&) const = default;
};

bool is_valid_user_id(std::string_view id);
bool is_valid_refresh_token(std::string_view token);

// Reads a stored text: a JSON object (members in any order, unknown ones skipped,
// none of the four keys twice, "updated_at" optional) or an array
// [v, user_id, refresh_token(, updated_at)], then the validity rules. Anything
// else is no record.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

} // namespace velto::signin
