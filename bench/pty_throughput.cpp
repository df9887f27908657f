// Output rate of a terminal: bytes per second through the pseudo-terminal
// layer and the reader thread into an event sink, against plain read() calls
// on a pseudo-terminal running the same program, measured in the same run.
//
//   <build>/bench/pty_throughput_bench
//
// Counters: raw_MBps (baseline), layer_MBps, ratio = layer / raw.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pty_baseline.hpp"
#include "terminal/commands.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_reader.hpp"

namespace {

using namespace velto::terminal;
using Clock = std::chrono::steady_clock;

// 32 MiB of random bytes as base64: about 44 MB of output in 76-column lines.
constexpr const char* kProgram = "head -c 33554432 /dev/urandom | base64";

// The program file that runs kProgram (pty_baseline.hpp).
const std::string& program_file() {
    static const std::string path = velto::bench::write_program_file(kProgram);
    return path;
}

// Counts the output bytes in the "pty-data" payloads without parsing them:
// the program's output is ASCII whose only escaped characters are CR and LF
// (two bytes each in JSON).
class CountingSink : public velto::EventSink {
  public:
    velto::Result<void> emit(std::string_view name, std::string payload) override {
        if (name == "pty-data") {
            // {"data":"<escaped>","id":N}
            const size_t escaped =
                payload.rfind("\",\"id\":") - std::string_view("{\"data\":\"").size();
            const size_t escapes = size_t(std::count(payload.begin(), payload.end(), '\\'));
            m_bytes += escaped - escapes;
            return {};
        }
        std::lock_guard lock(m_mutex);
        m_exited = true;
        m_done.notify_all();
        return {};
    }
    void wait_exit() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_exited; });
    }
    uint64_t bytes() const { return m_bytes; }

  private:
    uint64_t m_bytes = 0; // written by the reader thread only
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_exited = false;
};

uint64_t read_through_layer(double* seconds) {
    TerminalTable table;
    CountingSink sink;
    const auto start = Clock::now();
    auto spawned =
        commands::pty_spawn(sink, table, program_file(), "/", std::nullopt, std::nullopt);
    if (!spawned)
        throw std::runtime_error(spawned.error().text);
    sink.wait_exit();
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)commands::pty_kill(table, spawned->at("id").get<uint32_t>());
    wait_for_no_readers(std::chrono::seconds(60));
    return sink.bytes();
}

void BM_PtyThroughput(benchmark::State& state) {
    double raw_bytes = 0, raw_seconds = 0, layer_bytes = 0, layer_seconds = 0;
    for (auto _ : state) {
        double s = 0;
        raw_bytes += double(velto::bench::read_raw(program_file(), &s));
        raw_seconds += s;
        layer_bytes += double(read_through_layer(&s));
        layer_seconds += s;
        state.SetIterationTime(s);
    }
    const double raw_rate = raw_bytes / raw_seconds, layer_rate = layer_bytes / layer_seconds;
    state.counters["raw_MBps"] = raw_rate / 1e6;
    state.counters["layer_MBps"] = layer_rate / 1e6;
    state.counters["ratio"] = layer_rate / raw_rate;
    state.counters["layer_bytes"] = layer_bytes / double(state.iterations());
    state.counters["raw_bytes"] = raw_bytes / double(state.iterations());
}
BENCHMARK(BM_PtyThroughput)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
