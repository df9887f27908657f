#pragma once
// Ending processes and changing their priority.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "processes.hpp"

namespace velto::system_monitor {

// Whether `pid` may be handed to kill(2): from 1 to the largest process id of the
// system and representable as a positive pid_t. 0 would signal our own process
// group, and 4294967295 read as a pid_t is -1, which signals every process we may.
bool is_signallable_pid(uint32_t pid, uint32_t pid_max);

// The kernel's largest process id (<proc>/sys/kernel/pid_max); 4194304, the
// kernel's upper bound for it, when it cannot be read.
uint32_t read_pid_max(const SystemRoots& roots);

// Sends a signal; true when it was delivered.
using Signaller = std::function<bool(pid_t pid, int signal)>;
// kill(2).
bool send_signal(pid_t pid, int signal);

struct KillCount {
    uint32_t ended = 0; // targets signalled
    uint32_t asked = 0; // targets aimed at
};

// `pid` and, with `tree`, its descendants generation by generation (skipping
// `self` and repeats), from the table's parent links.
std::vector<uint32_t> kill_targets(const ProcessTable& table, uint32_t pid, bool tree,
                                   uint32_t self);

// Ends `pid` (and its descendants with `tree`) by the freshly refreshed `table`:
// targets are signalled last to first (the named process last) with SIGTERM, and
// SIGKILL where SIGTERM fails. Only targets found in the table that pass
// is_signallable_pid are signalled; the others are not counted. Nothing is waited for.
// Fails with messages::cannot_end_process(), before any signal, for `self`, pids
// below 5 and the parent of `self` in the table.
Result<KillCount> end_processes(const ProcessTable& table, uint32_t pid, bool tree, uint32_t self,
                                uint32_t pid_max, const Signaller& signal);

// The niceness that a priority level word gives: "high" -10, "above" -5, "below" 5,
// "low" and "efficiency" 15, anything else (compared exactly) 0.
std::string_view niceness_for(std::string_view level);

// Runs "renice -n <niceness> -p <pid>" with this process's standard streams and
// waits for it. Fails with messages::not_allowed() for `self` and pids below 5
// (renice is not run), and messages::priority_needs_rights() when renice cannot be
// started or does not exit with status 0.
Result<void> set_priority(uint32_t pid, std::string_view level, uint32_t self);

} // namespace velto::system_monitor
