#pragma once
// Failure texts of the window shell that pages can see. The command name or key
// is inserted exactly as the page sent it.

#include <string>
#include <string_view>

namespace velto::ws::messages {

inline std::string not_allowed(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

inline std::string not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// A built-in command that exists but has no use on this desktop.
inline std::string not_supported(std::string_view key) {
    return "Command " + std::string(key) + " is not supported on this desktop";
}

// A managed-state parameter ("state" or "slot") whose type was never registered.
inline std::string state_not_registered(std::string_view param, std::string_view command) {
    return "state `" + std::string(param) + "` of command `" + std::string(command) +
           "` was never registered";
}

// Every window holds exactly one web view; this guards the assumption.
inline std::string webview_not_alone(std::string_view command) {
    return "command `" + std::string(command) +
           "` was called from a web view that is not the only web view of its window";
}

// The reply guard's texts: a command that threw, or ended without replying.
inline std::string command_threw(std::string_view command) {
    return "command `" + std::string(command) + "` failed unexpectedly";
}
inline std::string command_never_replied(std::string_view command) {
    return "command `" + std::string(command) + "` ended without a reply";
}

// A call message that could not be read at all.
inline std::string malformed_call(std::string_view reason) {
    return "malformed call: " + std::string(reason);
}

inline std::string window_not_found(std::string_view label) {
    return "window `" + std::string(label) + "` not found";
}
inline std::string window_label_taken(std::string_view label) {
    return "a window with the label `" + std::string(label) + "` already exists";
}
inline std::string window_label_invalid(std::string_view label) {
    return "`" + std::string(label) + "` is not a valid window label";
}

// An emit on the event loop that found a listening web view's event queue full.
inline std::string event_queue_full(std::string_view label) {
    return "the event queue of `" + std::string(label) +
           "` is full; try again once its listeners have caught up";
}

inline constexpr std::string_view kShuttingDown = "the application is shutting down";

} // namespace velto::ws::messages
