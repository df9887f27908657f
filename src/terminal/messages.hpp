#pragma once
// Every failure text of the terminal commands that a page can see.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/os_error.hpp"

namespace velto::terminal::messages {

inline constexpr std::string_view kGateRefused =
    "terminal commands are only available in the Terminal app";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kNoSuchTerminal = "no such terminal";

// A write that would pass the bound of the terminal's input queue.
inline constexpr std::string_view kInputQueueFull =
    "the terminal's input queue is full; try again once the program has read some of it";
inline std::string write_too_large(std::size_t bound) {
    return "a terminal write takes at most " + std::to_string(bound >> 20) +
           " MiB; send the text in smaller pieces";
}

inline std::string failed_to_openpty(int err) {
    return "failed to openpty: " + os_error_text(err);
}

inline std::string failed_to_resize(int err) {
    return "failed to ioctl(TIOCSWINSZ): " + os_error_text(err);
}

// Absolute shell paths: the error part is the execute-permission test's errno,
// written "ENOENT: No such file or directory".
inline std::string spawn_is_directory(std::string_view shell) {
    return "Unable to spawn " + std::string(shell) + " because it is a directory";
}
inline std::string spawn_not_executable(std::string_view shell, int err) {
    return "Unable to spawn " + std::string(shell) + " because it is not executable (" +
           os_error_name_text(err) + ")";
}
inline std::string spawn_missing(std::string_view shell, int err) {
    return "Unable to spawn " + std::string(shell) +
           " because it doesn't exist on the filesystem (" + os_error_name_text(err) + ")";
}

// Shells given as "./x" or "../x", taken against the working directory.
inline std::string spawn_relative_missing(std::string_view shell) {
    return "Unable to spawn " + std::string(shell) + " because it does not exist";
}
inline std::string spawn_relative_not_executable(std::string_view shell) {
    return "Unable to spawn " + std::string(shell) + " because it is not executable";
}

// Bare names searched in PATH: the reasons are joined by ".\n".
inline std::string spawn_search_failed(std::string_view shell, std::string_view reasons) {
    return "Unable to spawn " + std::string(shell) + " because:\n" + std::string(reasons);
}
inline std::string reason_is_directory(std::string_view candidate) {
    return std::string(candidate) + " exists but is a directory";
}
inline std::string reason_not_executable(std::string_view candidate) {
    return std::string(candidate) + " exists but is not executable";
}
// `quoted_path` is already written in double quotes with backslash escapes.
inline std::string reason_no_candidates(std::string_view quoted_path) {
    return "No viable candidates found in PATH " + std::string(quoted_path);
}
inline constexpr std::string_view kReasonNoPath = "Unable to resolve the PATH";

} // namespace velto::terminal::messages
