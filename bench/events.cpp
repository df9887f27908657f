// 100,000 small events to a page listener through the window shell's batched
// event path (EventSink::emit from a producer thread) against one script per
// event in the same run; the page checks that every event arrives, in order.
// Needs a display:
//   xvfb-run -a <build>/bench/events_bench
// The "speedup" counter of the batched benchmark is the per-script time over
// the batched time (goal: at least 5).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "page_bench.hpp"
#include "window_shell/application.hpp"

namespace {

using nlohmann::json;
using velto::ws::Application;

constexpr int kEvents = 100000;
constexpr unsigned char kPage[] = "<!doctype html><title>bench</title>";
const velto::ws::Asset kAssets[] = {{"/bench.html", {kPage, sizeof kPage - 1}, "text/html"}};

Application* g_app = nullptr;
velto::ws::Window* g_window = nullptr;
std::atomic<bool> g_done{false};
std::string g_page_verdict;
double g_per_script_s = 0;

using velto::bench::pump_until;

std::string payload(int i) {
    return "{\"i\":" + std::to_string(i) + ",\"data\":\"ls -la\\r\\n\"}";
}

// Arms the page: it counts events, checks their order and calls bench_done at the end.
void arm_page() {
    bool armed = false;
    g_window->call_async(R"(
        window.__next = 0; window.__bad = 0;
        window.__onEvent = (p) => {
            if (p.i !== window.__next) window.__bad++;
            window.__next++;
            if (window.__next === __args.n)
                window.veltoDesktop.core.invoke("bench_done", { bad: window.__bad });
        };
        if (!window.__stop)
            window.__stop = await window.veltoDesktop.event.listen("bench", (e) => window.__onEvent(e.payload));
        return true;)",
                         json{{"n", kEvents}}.dump(),
                         [&](velto::Result<std::string>) { armed = true; });
    pump_until([&] { return armed; });
    g_done = false;
}

void BM_OneScriptPerEvent(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        arm_page();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kEvents; ++i)
            g_window->eval("__onEvent(" + payload(i) + ")");
        pump_until([] { return g_done.load(); });
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        g_per_script_s = s;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
    state.SetLabel(g_page_verdict);
}
BENCHMARK(BM_OneScriptPerEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BatchedEvents(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        arm_page();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        std::thread producer([] {
            for (int i = 0; i < kEvents; ++i)
                if (!g_app->emit("bench", payload(i)))
                    return;
        });
        pump_until([] { return g_done.load(); });
        producer.join();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
    if (g_per_script_s > 0)
        state.counters["speedup"] = g_per_script_s / (total / double(state.iterations()));
    state.SetLabel(g_page_verdict);
}
BENCHMARK(BM_BatchedEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    auto app = velto::bench::make_page_app("events_bench", velto::ws::AssetTable(kAssets));
    if (!app)
        return 1;
    // The page's own scheme is the only caller here; it may subscribe and report.
    app->set_access_check([](std::string_view key, std::string_view, std::string_view,
                             const velto::ws::CallerOrigin& caller) {
        return caller.kind == velto::ws::CallerOrigin::Kind::local &&
               (key == "event/listen" || key == "bench_done");
    });
    app->set_command_handler([](velto::ws::PageCall& call) {
        if (call.command != "bench_done")
            return false;
        const json* a = call.args.json();
        int bad = a && a->contains("bad") ? (*a)["bad"].get<int>() : -1;
        g_page_verdict = bad == 0 ? "in order" : "OUT OF ORDER: " + std::to_string(bad);
        call.reply.ok(nullptr);
        g_done = true;
        return true;
    });
    g_app = app.get();
    g_window = velto::bench::open_main_window(*app, "bench.html", "bench");
    if (!g_window)
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
