#pragma once
// The system-monitor gate and the child-process runner that its commands share.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::system_monitor {

// How long a program run for a listing may take before it is killed: the tools asked
// (wmctrl, systemctl, nvidia-smi) answer in milliseconds, and the commands that run
// them block the event-loop thread, so a stalled one must not freeze the window for
// longer than this.
inline constexpr std::chrono::milliseconds kProgramTimeout{30'000};

// The panel path the compiled-in start address must contain, leading slash included.
inline constexpr std::string_view kPanelPath = "/app/system-monitor";

// Passes when `compiled_start_address` contains kPanelPath (a plain, case-sensitive
// substring test); fails with messages::not_this_app() otherwise. It looks at nothing
// else, so every window of one build gets the same answer.
Result<void> require_app_window(std::string_view compiled_start_address);

// Runs `program` (looked up in PATH) with `args`, no shell, standard input on the
// null device, and returns its standard output as text with invalid UTF-8 replaced by
// U+FFFD. Never fails: a program that cannot be started gives "". Standard error is
// dropped and the exit status is not examined. A child still running after `timeout`
// is killed and what it printed until then is used.
std::string run_and_capture(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = kProgramTimeout);

} // namespace velto::system_monitor
