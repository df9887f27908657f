#include "state.hpp"

#include <cmath>

namespace velto::system_monitor {
namespace {

ProcStat read_proc_stat(const SysmonState& state) {
    auto text = read_file(state.roots.proc + "/stat");
    return text ? parse_proc_stat(*text) : ProcStat{};
}

void refresh_table(SysmonState& state, const ProcStat& stat) {
    ProcessClock clock;
    clock.boot = state.boot;
    if (auto text = read_file(state.roots.proc + "/uptime"))
        if (auto up = parse_uptime(*text); up && std::isfinite(*up))
            clock.uptime = *up;
    clock.total_ticks = stat.all.total;
    clock.logical = state.cpu.logical_count();
    state.processes.refresh(state.roots, clock);
}

void apply_stat(SysmonState& state, const ProcStat& stat) {
    if (stat.boot)
        state.boot = *stat.boot;
}

ProcStat refresh_cpu_and_memory(SysmonState& state) {
    ProcStat stat = read_proc_stat(state);
    apply_stat(state, stat);
    TimePoint now = state.clock();
    state.cpu.refresh_all(stat, now);
    state.cpu.refresh_info(state.roots, now);
    if (auto text = read_file(state.roots.proc + "/meminfo"))
        state.memory = parse_meminfo(*text);
    return stat;
}

void full_refresh(SysmonState& state) {
    refresh_table(state, refresh_cpu_and_memory(state));
}

} // namespace

SysmonState take_first_sample(SystemRoots roots, MonotonicClock clock) {
    SysmonState state;
    state.roots = std::move(roots);
    state.clock =
        clock ? std::move(clock) : MonotonicClock([] { return std::chrono::steady_clock::now(); });
    full_refresh(state);
    full_refresh(state);
    state.interfaces = list_interfaces(state.roots);
    state.disks = list_disks(state.roots);
    state.last_sample = state.clock();
    return state;
}

std::shared_ptr<SysmonStateCell> make_initial_state() {
    return std::make_shared<SysmonStateCell>(take_first_sample());
}

void refresh_processors_and_memory(SysmonState& state) {
    refresh_cpu_and_memory(state);
}

void refresh_processes(SysmonState& state) {
    ProcStat stat = read_proc_stat(state);
    apply_stat(state, stat);
    state.cpu.refresh_overall(stat, state.clock());
    refresh_table(state, stat);
}

std::vector<UserEntry> read_users(const SystemRoots& roots) {
    auto text = read_file(roots.etc + "/passwd");
    return text ? parse_passwd(*text) : std::vector<UserEntry>{};
}

} // namespace velto::system_monitor
