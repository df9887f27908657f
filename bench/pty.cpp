// A fast terminal all the way to a page: `head -c 100M /dev/urandom | base64`
// in a terminal, bytes per second received by a page listener ("pty-data" until
// "pty-exit", through the real dispatcher and the window shell's batched events)
// against plain read() calls on a pseudo-terminal running the same program, in
// the same run. Needs a display:
//   xvfb-run -a <build>/bench/pty_bench
//
// Counters: raw_MBps (baseline), page_MBps, ratio = page / raw (goal: at least
// 0.8), web_rss_growth_MB (the web process's VmRSS after the stream against
// before it) and web_rss_peak_growth_MB (the highest VmRSS seen while it ran;
// goal for both: under 100).

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/dispatcher.hpp"
#include "page_bench.hpp"
#include "pty_baseline.hpp"
#include "terminal/commands.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_reader.hpp"
#include "window_shell/application.hpp"

namespace {

using nlohmann::json;
using velto::ws::Application;
using Clock = std::chrono::steady_clock;

// The terminal build's start address: pty_spawn's gate wants "/app/terminal".
constexpr const char* kCompiledStartAddress = "https://web.velto.example/app/terminal?standalone=1";
// 100 MiB of random bytes as base64: about 142 MB of output in 76-column lines
// (each line ends in CR LF on the terminal).
constexpr const char* kProgram = "head -c 104857600 /dev/urandom | base64";

constexpr unsigned char kPage[] = "<!doctype html><title>pty bench</title>";
const velto::ws::Asset kAssets[] = {{"/bench.html", {kPage, sizeof kPage - 1}, "text/html"}};

Application* g_app = nullptr;
velto::ws::Window* g_window = nullptr;

using velto::bench::pump_until;

// The program file that runs kProgram (pty_baseline.hpp).
const std::string& program_file() {
    static const std::string path = velto::bench::write_program_file(kProgram);
    return path;
}

struct PageRun {
    uint64_t bytes = 0;
    uint64_t events = 0;
    uint64_t late = 0; // pty-data after pty-exit (must be 0)
    double seconds = 0;
    double rss_before = 0, rss_after = 0, rss_peak = 0;
};

// The page subscribes, spawns the producer and counts the characters of every
// "pty-data" until "pty-exit" (the output is ASCII, so characters are bytes).
PageRun read_in_page() {
    PageRun run;
    bool armed = false;
    std::string failure;
    g_window->call_async(R"(
        window.__bytes = 0; window.__events = 0; window.__late = 0; window.__exited = false;
        window.__id = -1;
        if (!window.__stops) {
            window.__stops = [
                await window.veltoDesktop.event.listen("pty-data", (e) => {
                    if (window.__exited) window.__late++;
                    window.__bytes += e.payload.data.length; window.__events++;
                }),
                await window.veltoDesktop.event.listen("pty-exit", (e) => {
                    window.__exited = true;
                    window.veltoDesktop.core.invoke("bench_done", {
                        bytes: window.__bytes, events: window.__events, late: window.__late,
                        exitId: e.payload.id });
                }),
            ];
        }
        return true;)",
                         "{}", [&](velto::Result<std::string> r) {
                             if (!r)
                                 failure = r.error().text;
                             armed = true;
                         });
    pump_until([&] { return armed; });
    if (!failure.empty())
        throw std::runtime_error("arming the page: " + failure);

    static json s_done;
    static bool s_finished;
    s_finished = false;
    g_app->set_command_handler([dispatcher = velto::shell::make_dispatcher(kCompiledStartAddress)](
                                   velto::ws::PageCall& call) {
        if (call.command != "bench_done")
            return dispatcher(call);
        const json* a = call.args.json();
        s_done = a ? *a : json();
        call.reply.ok(nullptr);
        s_finished = true;
        return true;
    });

    const auto web = velto::bench::web_processes();
    run.rss_before = run.rss_peak = velto::bench::resident_bytes(web);
    const auto start = Clock::now();
    bool spawned = false;
    g_window->call_async("return await window.veltoDesktop.core.invoke('pty_spawn', "
                         "{shell: __args.shell, cwd: '/'});",
                         json{{"shell", program_file()}}.dump(), [&](velto::Result<std::string> r) {
                             if (!r)
                                 failure = r.error().text;
                             spawned = true;
                         });
    auto last_sample = Clock::now();
    pump_until([&] {
        if (Clock::now() - last_sample > std::chrono::milliseconds(100)) {
            run.rss_peak = std::max(run.rss_peak, velto::bench::resident_bytes(web));
            last_sample = Clock::now();
        }
        return s_finished || (spawned && !failure.empty());
    });
    if (!failure.empty())
        throw std::runtime_error("pty_spawn: " + failure);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.rss_after = velto::bench::resident_bytes(web);
    run.rss_peak = std::max(run.rss_peak, run.rss_after);
    run.bytes = s_done.value("bytes", uint64_t(0));
    run.events = s_done.value("events", uint64_t(0));
    run.late = s_done.value("late", uint64_t(0));
    if (auto* table = g_app->state<velto::terminal::TerminalTable>())
        (void)velto::terminal::commands::pty_kill(*table, s_done.value("exitId", uint32_t(0)));
    return run;
}

void BM_PtyToPage(benchmark::State& state) {
    double raw_bytes = 0, raw_seconds = 0, page_bytes = 0, page_seconds = 0;
    double growth = 0, peak = 0, events = 0, late = 0;
    for (auto _ : state) {
        double s = 0;
        raw_bytes += double(velto::bench::read_raw(program_file(), &s));
        raw_seconds += s;
        const PageRun run = read_in_page();
        page_bytes += double(run.bytes);
        page_seconds += run.seconds;
        growth = std::max(growth, run.rss_after - run.rss_before);
        peak = std::max(peak, run.rss_peak - run.rss_before);
        events += double(run.events);
        late += double(run.late);
        state.SetIterationTime(run.seconds);
    }
    const double n = double(state.iterations());
    const double raw_rate = raw_bytes / raw_seconds, page_rate = page_bytes / page_seconds;
    state.counters["raw_MBps"] = raw_rate / 1e6;
    state.counters["page_MBps"] = page_rate / 1e6;
    state.counters["ratio"] = page_rate / raw_rate;
    state.counters["raw_bytes"] = raw_bytes / n;
    state.counters["page_bytes"] = page_bytes / n;
    state.counters["page_events"] = events / n;
    state.counters["late_events"] = late;
    state.counters["web_rss_growth_MB"] = growth / 1e6;
    state.counters["web_rss_peak_growth_MB"] = peak / 1e6;
    if (page_bytes != raw_bytes || late != 0)
        state.SetLabel("MISMATCH: the page did not get every byte in order");
}
BENCHMARK(BM_PtyToPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    auto app = velto::bench::make_page_app("pty_bench", velto::ws::AssetTable(kAssets));
    if (!app)
        return 1;
    app->manage(std::make_shared<velto::terminal::TerminalTable>());
    // The compiled-in access table decides; the benchmark's own report command
    // is granted to the app's own page only.
    app->set_access_check([real = velto::shell::make_access_check()](
                              std::string_view key, std::string_view window,
                              std::string_view webview, const velto::ws::CallerOrigin& caller) {
        if (key == "bench_done")
            return caller.kind == velto::ws::CallerOrigin::Kind::local;
        return real(key, window, webview, caller);
    });
    g_app = app.get();
    g_window = velto::bench::open_main_window(*app, "bench.html", "pty bench");
    if (!g_window)
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
