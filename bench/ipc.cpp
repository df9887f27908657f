// Round trip of a trivial command (pty_shells, which in this build's work panel
// only runs the terminal gate and answers its refusal) through the whole window shell (page API,
// page bridge module, invoke key, access table, dispatcher, reply guard)
// against a bare WebKitGTK script-message handler with reply, measured in the
// same run on pages of the app's own scheme. Needs a display:
//   xvfb-run -a <build>/bench/ipc_bench
// BM_ShellOverBare runs both in turn and reports the "ratio" of the shell's
// time per call over the bare one's, and the median of the per-iteration
// ratios (goal: at most 1.25).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/dispatcher.hpp"
#include "page_bench.hpp"
#include "window_shell/application.hpp"

namespace {

using nlohmann::json;

constexpr int kCallsPerIteration = 200;
constexpr unsigned char kPage[] = "<!doctype html><title>bench</title>";
const velto::ws::Asset kAssets[] = {{"/bench.html", {kPage, sizeof kPage - 1}, "text/html"}};

velto::ws::Window* g_shell_window = nullptr;
WebKitWebView* g_bare_view = nullptr;

using velto::bench::pump_until;

// The bare handler answers every message at once with the same text.
gboolean bare_reply_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void bare_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<std::pair<bool, double>*>(data);
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, nullptr);
    out->second = v ? jsc_value_to_double(v) : -1;
    if (v)
        g_object_unref(v);
    out->first = true;
}

// Runs `n` sequential calls in the page; returns the page's elapsed milliseconds.
double run_shell_calls(int n) {
    bool done = false;
    double ms = 0;
    g_shell_window->call_async(R"(
        const t0 = performance.now();
        for (let i = 0; i < __args.n; i++) {
            try { await window.veltoDesktop.core.invoke("pty_shells"); } catch (e) {}
        }
        return performance.now() - t0;)",
                               json{{"n", n}}.dump(), [&](velto::Result<std::string> r) {
                                   ms = r ? std::stod(*r) : -1;
                                   done = true;
                               });
    pump_until([&] { return done; });
    return ms;
}

double run_bare_calls(int n) {
    std::pair<bool, double> out{false, 0};
    const char* body = R"(
        const t0 = performance.now();
        for (let i = 0; i < n; i++) await window.webkit.messageHandlers.bare.postMessage("x");
        return performance.now() - t0;)";
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "n", g_variant_new_int32(n));
    webkit_web_view_call_async_javascript_function(g_bare_view, body, -1, g_variant_builder_end(&b),
                                                   nullptr, nullptr, nullptr, bare_done_cb, &out);
    pump_until([&] { return out.first; });
    return out.second;
}

void BM_BareWebKitReply(benchmark::State& state) {
    int64_t calls = 0;
    for (auto _ : state) {
        state.SetIterationTime(run_bare_calls(kCallsPerIteration) / 1000.0);
        calls += kCallsPerIteration;
    }
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_BareWebKitReply)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ShellRoundTrip(benchmark::State& state) {
    int64_t calls = 0;
    for (auto _ : state) {
        state.SetIterationTime(run_shell_calls(kCallsPerIteration) / 1000.0);
        calls += kCallsPerIteration;
    }
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_ShellRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both paths in turn within each iteration, so that the load of the machine
// weighs on them alike. "ratio" is the shell's total time over the bare one's;
// "median_ratio" the median of the iterations' own ratios, which a burst of
// load on one of a pair's halves moves less.
void BM_ShellOverBare(benchmark::State& state) {
    double bare_ms = 0, shell_ms = 0;
    int64_t calls = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        double b = run_bare_calls(kCallsPerIteration);
        double s = run_shell_calls(kCallsPerIteration);
        state.SetIterationTime(s / 1000.0);
        bare_ms += b;
        shell_ms += s;
        calls += kCallsPerIteration;
        if (b > 0)
            ratios.push_back(s / b);
    }
    state.counters["bare_us_per_call"] = bare_ms * 1000.0 / double(calls);
    state.counters["shell_us_per_call"] = shell_ms * 1000.0 / double(calls);
    state.counters["ratio"] = shell_ms / bare_ms;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["median_ratio"] = ratios[ratios.size() / 2];
    }
}
BENCHMARK(BM_ShellOverBare)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

} // namespace

int main(int argc, char** argv) {
    auto app = velto::bench::make_page_app("ipc_bench", velto::ws::AssetTable(kAssets));
    if (!app)
        return 1;
    app->set_access_check(velto::shell::make_access_check());
    app->set_command_handler(
        velto::shell::make_dispatcher("https://web.velto.example/app/work?standalone=1"));
    g_shell_window = velto::bench::open_main_window(*app, "bench.html", "bench");
    if (!g_shell_window)
        return 1;

    // The baseline: a web view of the same context, with a page-world handler.
    WebKitUserContentManager* bare = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(bare, "bare", nullptr);
    g_signal_connect(bare, "script-message-with-reply-received::bare", G_CALLBACK(bare_reply_cb),
                     nullptr);
    g_bare_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->native_context(),
                                     "user-content-manager", bare, nullptr));
    GtkWidget* bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(g_bare_view));
    gtk_widget_show_all(bare_window);
    webkit_web_view_load_uri(g_bare_view, "velto-app://localhost/bench.html");
    pump_until([&] { return !webkit_web_view_is_loading(g_bare_view); });
    // Warm both paths up before measuring.
    run_bare_calls(200);
    run_shell_calls(200);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gtk_widget_destroy(bare_window);
    g_object_unref(bare);
    return 0;
}
