#pragma once
// Every failure text a page can receive from the system-monitor commands.

#include <string>
#include <string_view>

namespace velto::system_monitor::messages {

// A command of this app called in another app's build.
inline constexpr std::string_view kGateRefused =
    "system monitor commands are only available in the System Monitor app";
// The state's lock was poisoned by a holder that failed while holding it.
inline std::string busy() {
    return "busy";
}
inline std::string cannot_end_process() {
    return "this process cannot be ended";
}
inline std::string not_allowed() {
    return "not allowed";
}
inline std::string priority_needs_rights() {
    return "could not change the priority (more rights needed)";
}
// sysmon_run with a command line of only white space.
inline std::string empty_command() {
    return "empty";
}

} // namespace velto::system_monitor::messages
