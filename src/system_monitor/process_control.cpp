/*
 * Picks the processes to signal from a ProcessTable snapshot and sends the signals through a
 * function the caller supplies, and changes priority by running renice. Refusals are decided
 * before anything is signalled or started.
 */
#include "process_control.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <climits>

#include "common/child_process.hpp"
#include "messages.hpp"

namespace velto::system_monitor {

bool is_signallable_pid(uint32_t pid, uint32_t pid_max) {
    // The INT_MAX bound keeps the later cast to pid_t positive.
    return pid >= 1 && pid <= pid_max && pid <= static_cast<uint32_t>(INT_MAX);
}

uint32_t read_pid_max(const SystemRoots& roots) {
    // PID_MAX_LIMIT on 64-bit kernels.
    constexpr uint32_t kKernelLimit = 4'194'304;
    auto text = read_file(roots.proc + "/sys/kernel/pid_max");
    if (!text)
        return kKernelLimit;
    auto v = parse_u32(trim(*text));
    return v && *v > 0 ? *v : kKernelLimit;
}

bool send_signal(pid_t pid, int signal) {
    return ::kill(pid, signal) == 0;
}

std::vector<uint32_t> kill_targets(const ProcessTable& table, uint32_t pid, bool tree,
                                   uint32_t self) {
    std::vector<uint32_t> targets{pid};
    if (!tree)
        return targets;
    auto listed = [&](uint32_t p) {
        for (uint32_t t : targets)
            if (t == p)
                return true;
        return false;
    };
    // The list grows while it is walked, which yields parents before their children. If 100 has
    // children 200 and 300, and 200 has child 400, the result is 100, 200, 300, 400. The listed
    // check also ends the walk if parent links form a loop.
    for (size_t i = 0; i < targets.size(); ++i) {
        uint32_t parent = targets[i];
        for (const auto& e : table.entries())
            if (e.ppid && *e.ppid == parent && e.pid != self && !listed(e.pid))
                targets.push_back(e.pid);
    }
    return targets;
}

Result<KillCount> end_processes(const ProcessTable& table, uint32_t pid, bool tree, uint32_t self,
                                uint32_t pid_max, const Signaller& signal) {
    const ProcessEntry* me = table.find(self);
    if (pid == self || pid < 5 || (me && me->ppid && *me->ppid == pid))
        return fail(messages::cannot_end_process());
    auto targets = kill_targets(table, pid, tree, self);
    KillCount count;
    count.asked = static_cast<uint32_t>(targets.size());
    // Walking backwards reaches descendants before their ancestors, here 400, 300, 200, 100.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        uint32_t target = *it;
        // A skipped target still counts in asked, so ended can be lower.
        if (!table.find(target) || !is_signallable_pid(target, pid_max))
            continue;
        auto p = static_cast<pid_t>(target);
        // SIGKILL is tried only when sending SIGTERM fails, not when a process ignores it.
        if (signal(p, SIGTERM) || signal(p, SIGKILL))
            ++count.ended;
    }
    return count;
}

std::string_view niceness_for(std::string_view level) {
    if (level == "high")
        return "-10";
    if (level == "above")
        return "-5";
    if (level == "below")
        return "5";
    if (level == "low" || level == "efficiency")
        return "15";
    return "0";
}

Result<void> set_priority(uint32_t pid, std::string_view level, uint32_t self) {
    if (pid == self || pid < 5)
        return fail(messages::not_allowed());
    SpawnOptions options;
    options.argv = {"renice", "-n", std::string(niceness_for(level)), "-p", std::to_string(pid)};
    auto status = run_and_wait(options);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return fail(messages::priority_needs_rights());
    return {};
}

} // namespace velto::system_monitor
