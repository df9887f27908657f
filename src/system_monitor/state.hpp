#pragma once
// The system monitor's managed state: the sample (processors, memory, process
// table), the disks, the network interfaces and the time of the last snapshot,
// behind one lock (Guarded; a poisoned lock is answered "busy").

#include <functional>
#include <memory>
#include <vector>

#include "common/guarded.hpp"
#include "cpu.hpp"
#include "disks.hpp"
#include "network.hpp"
#include "parse.hpp"
#include "platform.hpp"
#include "processes.hpp"

namespace velto::system_monitor {

// The monotonic clock; tests pass their own.
using MonotonicClock = std::function<TimePoint()>;

struct SysmonState {
    SystemRoots roots;
    MonotonicClock clock;
    CpuSampler cpu;
    MemoryFigures memory;
    uint64_t boot = 0; // boot time from the latest /proc/stat reading
    ProcessTable processes;
    std::vector<Disk> disks;   // listed once, at the first sample
    InterfaceTable interfaces; // listed once, at the first sample
    TimePoint last_sample;     // the previous snapshot, or the first sample
};

using SysmonStateCell = Guarded<SysmonState>;

// The first sample: processors, memory and processes refreshed twice in a row, the
// interfaces listed with previous counters equal to current ones, the disks listed,
// then the time. `clock` empty means the steady clock.
SysmonState take_first_sample(SystemRoots roots = {}, MonotonicClock clock = {});

// The state the set-up hook registers in the system-monitor build.
std::shared_ptr<SysmonStateCell> make_initial_state();

// Processors (every figure) and memory.
void refresh_processors_and_memory(SysmonState& state);

// The process table, with the machine's overall processor usage recomputed under
// the usual interval rule (the per-processor figures stay).
void refresh_processes(SysmonState& state);

// The user table of <etc>/passwd; empty when it cannot be read.
std::vector<UserEntry> read_users(const SystemRoots& roots);

} // namespace velto::system_monitor
