#include "commands.hpp"

#include <unistd.h>

#include "common/child_process.hpp"
#include "gpus.hpp"
#include "json_reply.hpp"
#include "listings.hpp"
#include "messages.hpp"
#include "process_control.hpp"
#include "run_program.hpp"
#include "snapshot.hpp"
#include "startup.hpp"

namespace velto::system_monitor::commands {

using nlohmann::json;

namespace {
uint32_t own_pid() {
    return static_cast<uint32_t>(::getpid());
}
} // namespace

Result<json> sysmon_snapshot(SysmonStateCell& state) {
    auto guard = VELTO_TRY(state.lock(messages::busy()));
    return snapshot_json(collect_system_snapshot(*guard));
}

Result<json> sysmon_processes(SysmonStateCell& state) {
    auto guard = VELTO_TRY(state.lock(messages::busy()));
    refresh_processes(*guard);
    auto users = read_users(guard->roots);
    auto logical = static_cast<float>(guard->cpu.logical_count());
    json records = json::array();
    for (const auto& entry : guard->processes.entries())
        if (auto record = process_record(entry, users, logical))
            records.push_back(process_record_json(*record));
    return json{{"processes", std::move(records)}, {"self", own_pid()}};
}

Result<json> sysmon_kill(SysmonStateCell& state, uint32_t pid, std::optional<bool> tree) {
    uint32_t self = own_pid();
    auto guard = VELTO_TRY(state.lock(messages::busy()));
    refresh_processes(*guard);
    KillCount count = VELTO_TRY(end_processes(guard->processes, pid, tree.value_or(false), self,
                                              read_pid_max(guard->roots), send_signal));
    return json{{"ended", count.ended}, {"asked", count.asked}};
}

Result<json> sysmon_priority(uint32_t pid, const std::string& level) {
    VELTO_TRY(set_priority(pid, level, own_pid()));
    return json(nullptr);
}

Result<json> sysmon_services() {
    std::string text = run_and_capture("systemctl", {"list-units", "--type=service", "--all",
                                                     "--no-legend", "--plain", "--no-pager"});
    json services = json::array();
    for (const auto& s : list_services(text))
        services.push_back(service_json(s));
    return json{{"services", std::move(services)}};
}

Result<json> sysmon_startup() {
    auto home = home_from_environment();
    auto entries = list_startup_entries(
        {user_autostart_folder(home ? std::optional<std::string_view>(*home) : std::nullopt),
         std::string(kSystemAutostartFolder)});
    json startup = json::array();
    for (const auto& e : entries)
        startup.push_back(startup_json(e));
    return json{{"startup", std::move(startup)}};
}

Result<json> sysmon_run(const std::string& cmd) {
    VELTO_TRY(start_command_line(cmd));
    return json(nullptr);
}

Result<json> sysmon_gpus(SysmonStateCell& state) {
    // Waits for a system-monitor command that holds the state; a poisoned lock is
    // passed over, since nothing of the state is used.
    { auto ignored = state.lock(messages::busy()); }
    return gpu_cache_reply(shared_gpu_cache());
}

Result<json> sysmon_app_windows() {
    json pids = json::array();
    for (uint32_t pid : window_pids(run_and_capture("wmctrl", {"-lp"})))
        pids.push_back(pid);
    return json{{"pids", std::move(pids)}};
}

} // namespace velto::system_monitor::commands
