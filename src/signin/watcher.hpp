#pragma once
// The signed-out-elsewhere check: when another app of the user signs out, the
// signed-out mark in the runtime directory moves past the one this app last
// acted on, and this app drops its own sign-in too (clears the main web view's
// browsing data and shows the start address, where the page, without its
// sign-in data, shows its sign-in wall). A watcher thread runs the check every
// 1.5 s; the shell also runs it whenever the main window gains the focus.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "signin/start.hpp"

namespace velto::signin {

// The mark this app last acted on: the very value the start-up hand-off stores
// (signed_out_baseline). Sequentially consistent loads and exchanges only.
inline std::atomic<int64_t>& last_seen_signed_out_at = signed_out_baseline;

inline constexpr std::string_view kSignedOutElsewhereLine =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// Pause before each check of the watcher thread.
inline constexpr std::chrono::milliseconds kWatchInterval{1500};

// What the sign-in needs of a window's web view. The shell fills these in for
// the thread they are called on: from the event loop they act at once, from
// any other thread they are requests to the loop.
struct WebViewOps {
    // Removes every kind of website data, for all time. Not waited for; a
    // failure is ignored.
    std::function<void()> clear_browsing_data;
    // Loads `address`. True when the request was accepted (the window exists).
    std::function<bool(const std::string& address)> navigate;
    // Asks the web view for its current address. True when it answered, false
    // when the window or the event loop is gone.
    std::function<bool()> current_address_answers;
};

// One check against the mark in `runtime_dir`: when it is greater than
// last_seen_signed_out_at, takes it over (exchange), logs kSignedOutElsewhereLine,
// clears the browsing data and, when `start_address` parses, navigates there and
// returns whether that was accepted. Otherwise (no newer mark, or an address that
// does not parse) returns whether the web view still answers. True means keep
// watching.
bool handle_signed_out_elsewhere(const WebViewOps& ops, const std::string& start_address,
                                 const std::filesystem::path& runtime_dir);
// The same in the directory that signin_dir() gives now.
bool handle_signed_out_elsewhere(const WebViewOps& ops, const std::string& start_address);

// The watcher thread's body: sleeps `interval`, checks, and repeats while the
// check returns true.
void watch_signed_out_elsewhere(WebViewOps ops, std::string start_address,
                                std::chrono::milliseconds interval = kWatchInterval);

// Starts watch_signed_out_elsewhere on a detached thread of its own. Fails when
// the thread cannot be made.
Result<void> start_signed_out_watcher(WebViewOps ops, std::string start_address);

} // namespace velto::signin
