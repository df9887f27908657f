// The system monitor's per-call costs, each against a baseline measured in the
// same run:
//
//   <build>/bench/sysmon_snapshot_bench
//
// Snapshot: sysmon_snapshot (refresh, build, JSON text) against a bare read of
// /proc/stat and /proc/meminfo, the least any snapshot must read. Counters: bare_us,
// snapshot_us, ratio = snapshot / bare. The "frequencies_due" variant advances the
// state's clock past the frequency refresh interval before every call, so each call
// also reads /proc/cpuinfo: what every call would cost if frequencies were read
// each time.
//
// Processes: sysmon_processes (table refresh, records, JSON text) against running
// `ps -e -o pid,ppid,user,%cpu,rss,comm`, which reads much the same from /proc.
// Counters: ps_ms, processes_ms, ratio = processes / ps.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "common/child_process.hpp"
#include "system_monitor/commands.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velto::system_monitor::SysmonStateCell;
namespace commands = velto::system_monitor::commands;

// Reads a whole /proc file the way a minimal monitor would: open, read, close.
std::uint64_t read_proc(const char* path) {
    char buf[16384];
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        total += static_cast<std::uint64_t>(n);
    ::close(fd);
    return total;
}

std::uint64_t bare_read() {
    return read_proc("/proc/stat") + read_proc("/proc/meminfo");
}

double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A state whose clock the benchmark moves: `skew` is added to the steady clock.
struct BenchState {
    Clock::duration skew{};
    std::unique_ptr<SysmonStateCell> cell;
    BenchState() {
        cell = std::make_unique<SysmonStateCell>(
            velto::system_monitor::take_first_sample({}, [this] { return Clock::now() + skew; }));
    }
};

void snapshot_against_bare(benchmark::State& state, bool frequencies_due) {
    BenchState s;
    double bare_us = 0, snapshot_us = 0;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(bare_read());
        bare_us += us_since(t0);

        if (frequencies_due)
            s.skew += std::chrono::seconds(6);
        auto t1 = Clock::now();
        auto reply = commands::sysmon_snapshot(*s.cell);
        std::string text = reply ? reply->dump() : std::string();
        benchmark::DoNotOptimize(text);
        snapshot_us += us_since(t1);
        ++calls;
    }
    state.counters["bare_us"] = bare_us / static_cast<double>(calls);
    state.counters["snapshot_us"] = snapshot_us / static_cast<double>(calls);
    state.counters["ratio"] = snapshot_us / bare_us;
}

void BM_Snapshot(benchmark::State& state) {
    snapshot_against_bare(state, false);
}
void BM_SnapshotFrequenciesDue(benchmark::State& state) {
    snapshot_against_bare(state, true);
}

void BM_ProcessesAgainstPs(benchmark::State& state) {
    BenchState s;
    velto::SpawnOptions ps{{"ps", "-e", "-o", "pid,ppid,user,%cpu,rss,comm"}};
    double ps_ms = 0, processes_ms = 0;
    std::uint64_t calls = 0, records = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto out = velto::run_and_capture(ps, std::chrono::seconds(30));
        benchmark::DoNotOptimize(out);
        ps_ms += us_since(t0) / 1000;

        auto t1 = Clock::now();
        auto reply = commands::sysmon_processes(*s.cell);
        std::string text = reply ? reply->dump() : std::string();
        benchmark::DoNotOptimize(text);
        processes_ms += us_since(t1) / 1000;
        if (reply)
            records = (*reply)["processes"].size();
        ++calls;
    }
    state.counters["processes"] = static_cast<double>(records);
    state.counters["ps_ms"] = ps_ms / static_cast<double>(calls);
    state.counters["processes_ms"] = processes_ms / static_cast<double>(calls);
    state.counters["ratio"] = processes_ms / ps_ms;
}

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotFrequenciesDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessesAgainstPs)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
