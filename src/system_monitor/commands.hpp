#pragma once
// The system-monitor app's page commands. The dispatcher has read the arguments
// and passed the system-monitor gate (system_monitor/gate.hpp): outside the build
// whose compiled-in start address contains "/app/system-monitor" every one is
// refused before its body runs. All are synchronous: they run on the calling thread and block it
// (sysmon_services, sysmon_app_windows and sysmon_priority until their program ends,
// at most 30 s for the first two). The programs they run are started through
// src/common/child_process.hpp: the text runner velto::run_and_capture and its
// kRunTimeout bound for the listings. `state` is the registered SysmonStateCell.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "state.hpp"

namespace velto::system_monitor::commands {

// The system snapshot {cpu, disks, load, memory, networks, os, processes, temps};
// "busy".
Result<nlohmann::json> sysmon_snapshot(SysmonStateCell& state);

// {processes: [process records], self: our pid}, the process table refreshed; "busy".
Result<nlohmann::json> sysmon_processes(SysmonStateCell& state);

// {ended, asked}; "busy", "this process cannot be ended". `tree` absent means false.
Result<nlohmann::json> sysmon_kill(SysmonStateCell& state, uint32_t pid, std::optional<bool> tree);

// null; "not allowed", "could not change the priority (more rights needed)".
// Takes no state.
Result<nlohmann::json> sysmon_priority(uint32_t pid, const std::string& level);

// {services: [{Name, DisplayName, Status, StartType}]} from systemctl.
Result<nlohmann::json> sysmon_services();

// {startup: [{Name, Command, Location, Enabled}]} of $HOME/.config/autostart, then
// /etc/xdg/autostart.
Result<nlohmann::json> sysmon_startup();

// null once `setsid sh -c <cmd>` was started; "empty", or the system's error text.
Result<nlohmann::json> sysmon_run(const std::string& cmd);

// A copy of the graphics cache {gpus, procs[, t]} ({gpus: []} when its lock is
// poisoned); the first call creates the cache and starts its sampler thread. The
// state's lock is taken and released at once (waiting for a running command), its
// poisoning passed over.
Result<nlohmann::json> sysmon_gpus(SysmonStateCell& state);

// {pids: [process ids owning a top-level window]} from wmctrl -lp.
Result<nlohmann::json> sysmon_app_windows();

} // namespace velto::system_monitor::commands
