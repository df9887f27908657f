#pragma once
// The system snapshot: one picture of the machine, measured over the interval
// since the previous snapshot, without waiting inside the call.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpu.hpp"
#include "disks.hpp"
#include "network.hpp"
#include "os_facts.hpp"
#include "parse.hpp"
#include "sensors.hpp"
#include "state.hpp"

namespace velto::system_monitor {

struct CpuSnapshot {
    std::string brand;
    std::vector<CoreFigures> cores;
    uint64_t logical = 0;
    uint64_t mhz = 0;
    std::optional<uint64_t> physical;
    float usage = 0;
};

struct SystemSnapshot {
    CpuSnapshot cpu;
    std::vector<Disk> disks;
    std::array<double, 3> load{};
    MemoryFigures memory;
    std::vector<NetworkRates> networks;
    OsFacts os;
    uint64_t processes = 0;
    std::vector<TemperatureSensor> temps;
};

// The interval since `last`, in seconds with nanosecond resolution, never below
// 0.001 (so that two calls in quick succession never divide by zero) and 0.001 for
// a clock that reads earlier.
double elapsed_seconds(TimePoint last, TimePoint now);

// Refreshes the state's processors and memory, moves `last_sample` forward,
// refreshes the interfaces' counters and the disks' free space, and builds the
// snapshot. The caller holds the state's lock. The process table is only counted.
SystemSnapshot collect_system_snapshot(SysmonState& state);

} // namespace velto::system_monitor
