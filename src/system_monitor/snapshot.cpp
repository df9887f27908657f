#include "snapshot.hpp"

namespace velto::system_monitor {

double elapsed_seconds(TimePoint last, TimePoint now) {
    double seconds = 0;
    if (now > last)
        seconds = std::chrono::duration<double>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(now - last))
                      .count();
    return seconds < 0.001 ? 0.001 : seconds;
}

SystemSnapshot collect_system_snapshot(SysmonState& state) {
    refresh_processors_and_memory(state);
    TimePoint now = state.clock();
    double elapsed = elapsed_seconds(state.last_sample, now);
    state.last_sample = now;
    refresh_interfaces(state.interfaces, state.roots);
    refresh_disk_space(state.disks);

    SystemSnapshot s;
    s.cpu.cores = state.cpu.cores();
    s.cpu.mhz = mean_mhz(s.cpu.cores);
    s.disks = state.disks;
    s.networks.reserve(state.interfaces.size());
    for (const auto& [name, counters] : state.interfaces)
        s.networks.push_back(network_rates(name, counters, elapsed, state.roots));
    s.temps = list_temperature_sensors(state.roots);
    if (auto text = read_file(state.roots.proc + "/loadavg"))
        s.load = parse_loadavg(*text).value_or(std::array<double, 3>{});
    s.cpu.usage = state.cpu.usage();
    s.cpu.brand = s.cpu.cores.empty() ? std::string() : state.cpu.brand();
    s.cpu.physical = state.cpu.physical_cores();
    s.cpu.logical = s.cpu.cores.size();
    s.memory = state.memory;
    s.os = read_os_facts(state.roots, state.boot);
    uint64_t processes = 0;
    for (const auto& e : state.processes.entries())
        if (!e.is_thread)
            ++processes;
    s.processes = processes;
    return s;
}

} // namespace velto::system_monitor
