#pragma once
// The words a sign-in flow answers the page with, and the diagnostic lines.

#include <string>
#include <string_view>

namespace velto::signin::messages {

inline constexpr std::string_view kLogPrefix = "[velto-signin] ";

inline constexpr std::string_view kBadToken = "bad-token";
inline constexpr std::string_view kBadTicket = "bad-ticket";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kBadReply = "bad-reply";

inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kNoVault = "no-vault";

// Reasons for the start-up refresh to leave sign-in to the page.
inline constexpr std::string_view kNoRecord = "no-record";
inline constexpr std::string_view kOffline = "offline";

inline std::string log_text(std::string_view message) {
    return std::string(kLogPrefix) + std::string(message);
}

} // namespace velto::signin::messages
