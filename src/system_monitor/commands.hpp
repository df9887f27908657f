#pragma once
// The system-monitor app's page commands. Each body runs the system-monitor gate
// first (the dispatcher has read the arguments already): outside the build whose
// compiled-in start address contains "/app/system-monitor" every one fails with
// "system monitor commands are only available in the System Monitor app" and does
// nothing else. All are synchronous: they run on the calling thread and block it
// (sysmon_services, sysmon_app_windows and sysmon_priority until their program ends,
// at most 30 s for the first two). `state` is the registered SysmonStateCell.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "state.hpp"

namespace velto::system_monitor::commands {

// The system snapshot {cpu, disks, load, memory, networks, os, processes, temps};
// "busy".
Result<nlohmann::json> sysmon_snapshot(SysmonStateCell& state,
                                       std::string_view compiled_start_address);

// {processes: [process records], self: our pid}, the process table refreshed; "busy".
Result<nlohmann::json> sysmon_processes(SysmonStateCell& state,
                                        std::string_view compiled_start_address);

// {ended, asked}; "busy", "this process cannot be ended". `tree` absent means false.
Result<nlohmann::json> sysmon_kill(SysmonStateCell& state, std::string_view compiled_start_address,
                                   uint32_t pid, std::optional<bool> tree);

// null; "not allowed", "could not change the priority (more rights needed)".
// Takes no state.
Result<nlohmann::json> sysmon_priority(std::string_view compiled_start_address, uint32_t pid,
                                       const std::string& level);

// {services: [{Name, DisplayName, Status, StartType}]} from systemctl.
Result<nlohmann::json> sysmon_services(std::string_view compiled_start_address);

// {startup: [{Name, Command, Location, Enabled}]} of $HOME/.config/autostart, then
// /etc/xdg/autostart.
Result<nlohmann::json> sysmon_startup(std::string_view compiled_start_address);

// null once `setsid sh -c <cmd>` was started; "empty", or the system's error text.
Result<nlohmann::json> sysmon_run(std::string_view compiled_start_address, const std::string& cmd);

// A copy of the graphics cache {gpus, procs[, t]} ({gpus: []} when its lock is
// poisoned); the first call creates the cache and starts its sampler thread. The
// state's lock is taken and released at once (waiting for a running command), its
// poisoning passed over.
Result<nlohmann::json> sysmon_gpus(SysmonStateCell& state, std::string_view compiled_start_address);

// {pids: [process ids owning a top-level window]} from wmctrl -lp.
Result<nlohmann::json> sysmon_app_windows(std::string_view compiled_start_address);

} // namespace velto::system_monitor::commands
