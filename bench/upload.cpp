// Upload rate of an installer package: 100 MiB in base64 pieces of 2 MiB, as
// the store page's bridge sends them.
//
//   <build>/bench/upload_bench                 (the native part only)
//   xvfb-run -a <build>/bench/upload_bench     (also from a page)
//
// BM_ChunksOverDirect: velto_sorvan_chunk (decode, open, append, close per
// piece) against write(2) of the same bytes in the same pieces into a file of
// the same folder. Counters direct_MBps (baseline), upload_MBps and
// ratio = upload / direct (goal: at least 0.5).
//
// BM_NativeStages: where one piece's time goes in the shell's process, from the
// page bridge's message to the reply text: the envelope and detail read, the
// argument read, the decode and the append, each alone, against the whole
// message handled through the real access check and dispatcher (ms per piece).
//
// BM_PageOverBare: the same page code sends every piece, each awaited, with
// base64 built from 32 KiB slices (the bridge's own way), once through the
// window shell (veltoDesktop.core.invoke of velto_sorvan_chunk, the real access
// check and dispatcher) and once to a bare WebKitGTK script-message handler
// with reply in a web view of its own, which decodes the pieces with GLib.
// Both in turn within each iteration, so that the machine's load weighs on
// them alike. Counters bare_MBps (baseline), shell_MBps, ratio = shell / bare
// and median_ratio (of the iterations' own ratios; goal: at least 0.85),
// b64_share (the part of the shell's time that the page spends making base64;
// bare_b64_share the same for the bare handler's),
// and the peak resident memory of this process and of the web processes while
// the shell receives the package, above what they held before
// (ui_peak_growth_MB, web_peak_growth_MB; bare_… while the bare handler does).
// The web processes' peaks follow when the pages' garbage (the base64 texts)
// is collected, which varies from run to run.
//
// The files go to a folder under TMPDIR (else /tmp). Where that is a disk
// that other programs write to as well, the kernel may hold back the appends
// of the shell, while the bare handler writes nothing: TMPDIR=/dev/shm takes
// the disk out of the page figures.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "main/dispatcher.hpp"
#include "page_bench.hpp"
#include "sorvan/commands.hpp"
#include "window_shell/application.hpp"
#include "window_shell/args.hpp"
#include "window_shell/call_message.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using velto::bench::pump_until;

constexpr size_t kPackage = 100u << 20; // bytes
constexpr size_t kPiece = 2u << 20;     // bytes per piece, the bridge's flush size
constexpr const char* kStartAddress = "https://web.velto.example/app/sorvan-desktop?standalone=1";

velto::ws::Application* g_app = nullptr;
velto::ws::Window* g_window = nullptr;
WebKitWebView* g_bare_view = nullptr;
uint64_t g_bare_received = 0;
fs::path g_tmp;

velto::sorvan::InstallerSlot& slot() {
    static velto::sorvan::InstallerSlot s_slot;
    return s_slot;
}

std::string encode_base64(const unsigned char* p, size_t n) {
    gchar* text = g_base64_encode(p, n);
    std::string out(text);
    g_free(text);
    return out;
}

const std::vector<unsigned char>& package_bytes() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(kPackage);
        uint32_t x = 1;
        for (auto& c : b) {
            x = x * 1103515245u + 12345u;
            c = static_cast<unsigned char>(x >> 24);
        }
        return b;
    }();
    return bytes;
}

// The pieces as the page sends them: base64 text of 2 MiB each.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        const auto& b = package_bytes();
        for (size_t at = 0; at < b.size(); at += kPiece)
            t.push_back(encode_base64(b.data() + at, std::min(kPiece, b.size() - at)));
        return t;
    }();
    return texts;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the native part ----

// The baseline: the same bytes written in the same pieces into one file.
double write_direct() {
    const auto& b = package_bytes();
    const fs::path path = g_tmp / "direct.AppImage";
    auto start = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("open failed");
    for (size_t at = 0; at < b.size(); at += kPiece) {
        size_t n = std::min(kPiece, b.size() - at);
        if (::write(fd, b.data() + at, n) != static_cast<ssize_t>(n))
            throw std::runtime_error("write failed");
    }
    ::close(fd);
    double s = seconds_since(start);
    fs::remove(path);
    return s;
}

double upload_chunks() {
    auto start = Clock::now();
    if (!velto::sorvan::commands::velto_sorvan_begin(slot(), "bench.AppImage", kPackage))
        throw std::runtime_error("begin failed");
    for (const auto& text : pieces())
        if (!velto::sorvan::commands::velto_sorvan_chunk(slot(), text))
            throw std::runtime_error("chunk failed");
    double s = seconds_since(start);
    (void)velto::sorvan::commands::velto_sorvan_cancel(slot());
    return s;
}

void report_rates(benchmark::State& state, const char* baseline, double baseline_s,
                  const char* measured, double measured_s) {
    const double bytes = double(kPackage) * double(state.iterations());
    state.counters[baseline] = bytes / baseline_s / 1e6;
    state.counters[measured] = bytes / measured_s / 1e6;
    state.counters["ratio"] = baseline_s / measured_s;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Both paths in turn within each iteration, so that the machine's load weighs
// on them alike; the ratio is the figure to read.
void BM_ChunksOverDirect(benchmark::State& state) {
    (void)pieces();
    double direct = 0, upload = 0;
    for (auto _ : state) {
        direct += write_direct();
        double s = upload_chunks();
        upload += s;
        state.SetIterationTime(s);
    }
    report_rates(state, "direct_MBps", direct, "upload_MBps", upload);
}
BENCHMARK(BM_ChunksOverDirect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Keeps the reply text of a handled message.
class KeptReply final : public velto::ws::BridgeReply {
  public:
    void send_text(std::string text) override { kept = std::move(text); }
    std::string kept;
};

// One piece's bridge message as the page bridge sends it from the store page.
std::string piece_message(const velto::ws::Application& app, const std::string& piece) {
    return app.invoke_key() + "\n" + kStartAddress + "\n" +
           json::array({7, "0123456789abcdef", "velto_sorvan_chunk", json{{"data", piece}}, false})
               .dump();
}

void BM_NativeStages(benchmark::State& state) {
    // An application that is never built: handling a message needs no display.
    auto key = velto::ws::draw_invoke_key();
    velto::ws::Application app({}, nullptr, key ? *key : "");
    app.manage(std::make_shared<velto::sorvan::InstallerSlot>());
    app.set_access_check(velto::shell::make_access_check());
    app.set_command_handler(velto::shell::make_dispatcher(kStartAddress));
    auto& app_slot = *app.state<velto::sorvan::InstallerSlot>();
    const std::string message = piece_message(app, pieces()[0]);
    const std::string_view detail_text = velto::ws::parse_envelope(message)->detail;
    const auto detail = velto::ws::parse_detail(detail_text);
    if (!detail.detail)
        throw std::runtime_error("the piece's detail does not read");

    double read_call = 0, read_arg = 0, decode = 0, append = 0, whole = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto envelope = velto::ws::parse_envelope(message);
        auto parsed = velto::ws::parse_detail(envelope->detail);
        benchmark::DoNotOptimize(parsed);
        read_call += seconds_since(start);

        start = Clock::now();
        auto text = velto::ws::read_text_ref(detail.detail->args, "velto_sorvan_chunk", "data");
        benchmark::DoNotOptimize(text);
        read_arg += seconds_since(start);

        start = Clock::now();
        auto bytes = velto::decode_base64(pieces()[0]);
        benchmark::DoNotOptimize(bytes);
        decode += seconds_since(start);

        if (!velto::sorvan::commands::velto_sorvan_begin(app_slot, "stages.AppImage", 0))
            throw std::runtime_error("begin failed");
        start = Clock::now();
        if (!velto::sorvan::append_piece(app_slot, pieces()[0]))
            throw std::runtime_error("append failed");
        append += seconds_since(start);

        auto reply = std::make_shared<KeptReply>();
        start = Clock::now();
        app.handle_message("main", message, reply);
        whole += seconds_since(start);
        if (!reply->kept.starts_with("7:1"))
            throw std::runtime_error("the message was answered " + reply->kept.substr(0, 200));
    }
    (void)velto::sorvan::commands::velto_sorvan_cancel(app_slot);
    const double n = double(state.iterations()) / 1000.0; // to ms per piece
    state.counters["read_call_ms"] = read_call / n;
    state.counters["read_arg_ms"] = read_arg / n;
    state.counters["decode_ms"] = decode / n;
    state.counters["decode_append_ms"] = append / n;
    state.counters["whole_message_ms"] = whole / n;
}
BENCHMARK(BM_NativeStages)->Iterations(30)->Unit(benchmark::kMillisecond);

// ---- from a page ----

// Defines window.__upload(send) in a page: it makes the package once, then
// sends every piece through `send`, each awaited, and returns the milliseconds
// of the whole loop and of the base64 making in it.
constexpr const char* kUploadScript = R"(
    if (!window.__package) {
      const b = new Uint8Array(__args.size);
      let x = 1;
      for (let i = 0; i < b.length; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; b[i] = x >>> 24; }
      window.__package = b;
      window.__upload = async (send) => {
        const b64 = a => {
          const parts = [];
          for (let i = 0; i < a.length; i += 32768) parts.push(String.fromCharCode.apply(null, a.subarray(i, i + 32768)));
          return btoa(parts.join(''));
        };
        let b64Ms = 0;
        const t0 = performance.now();
        for (let at = 0; at < __args.size; at += __args.piece) {
          const t = performance.now();
          const data = b64(window.__package.subarray(at, at + __args.piece));
          b64Ms += performance.now() - t;
          await send(data);
        }
        return { ms: performance.now() - t0, b64Ms };
      };
    }
    return true;)";

struct PageRun {
    double ms = 0, b64_ms = 0;
};

PageRun read_run(const velto::Result<std::string>& r) {
    if (!r)
        throw std::runtime_error("page: " + r.error().text);
    json v = json::parse(*r);
    return {v.at("ms").get<double>(), v.at("b64Ms").get<double>()};
}

std::string page_args() {
    return json{{"size", kPackage}, {"piece", kPiece}}.dump();
}

PageRun upload_from_shell() {
    std::optional<velto::Result<std::string>> result;
    g_window->call_async(R"(
        const api = window.veltoDesktop.core;
        await api.invoke('velto_sorvan_begin', { filename: 'bench.AppImage', total: __args.size });
        return await window.__upload(data => api.invoke('velto_sorvan_chunk', { data }));)",
                         page_args(), [&](velto::Result<std::string> r) { result = std::move(r); });
    pump_until([&] { return result.has_value(); });
    (void)velto::sorvan::commands::velto_sorvan_cancel(
        *g_app->state<velto::sorvan::InstallerSlot>());
    return read_run(*result);
}

// The bare handler: the piece's base64 text out of {data}, decoded with GLib,
// answered with the bytes received so far.
gboolean bare_chunk_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer) {
    JSCValue* data = jsc_value_object_get_property(value, "data");
    if (jsc_value_is_string(data)) {
        char* text = jsc_value_to_string(data);
        gsize n = 0;
        guchar* bytes = g_base64_decode(text, &n);
        g_bare_received += n;
        g_free(bytes);
        g_free(text);
    }
    g_object_unref(data);
    JSCValue* answer =
        jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(g_bare_received));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void script_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<std::optional<velto::Result<std::string>>*>(data);
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, &error);
    if (!v) {
        *out = velto::fail(error && error->message ? error->message : "script failed");
        if (error)
            g_error_free(error);
        return;
    }
    char* text = jsc_value_to_json(v, 0);
    *out = std::string(text ? text : "null");
    g_free(text);
    g_object_unref(v);
}

velto::Result<std::string> run_in_bare(const char* body) {
    std::optional<velto::Result<std::string>> result;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "__json", g_variant_new_string(page_args().c_str()));
    const std::string script = std::string("const __args = JSON.parse(__json);\n") + body;
    webkit_web_view_call_async_javascript_function(g_bare_view, script.c_str(), -1,
                                                   g_variant_builder_end(&b), nullptr, nullptr,
                                                   nullptr, script_done_cb, &result);
    pump_until([&] { return result.has_value(); });
    return std::move(*result);
}

PageRun upload_to_bare() {
    g_bare_received = 0;
    PageRun run = read_run(run_in_bare(
        "return await window.__upload(data => window.webkit.messageHandlers.bare.postMessage({ "
        "data }));"));
    if (g_bare_received != kPackage)
        throw std::runtime_error("the bare handler did not get every byte");
    return run;
}

// The highest growth of resident memory seen while a run went, over what the
// processes held before it: this process's and all web processes' together.
struct Peaks {
    double ui = 0, web = 0;
};

template <class Run> PageRun measure_peaks(Peaks& peaks, Run run) {
    const std::vector<fs::path> ui = {"/proc/self/status"};
    const auto web = velto::bench::web_processes();
    const double ui_before = velto::bench::resident_bytes(ui);
    const double web_before = velto::bench::resident_bytes(web);
    velto::bench::PeakSampler sampler(ui, web);
    const PageRun result = run();
    peaks.ui = std::max(peaks.ui, sampler.ui_peak() - ui_before);
    peaks.web = std::max(peaks.web, sampler.web_peak() - web_before);
    return result;
}

void BM_PageOverBare(benchmark::State& state) {
    if (!g_window) {
        state.SkipWithError("no display: run it under xvfb-run -a");
        return;
    }
    double bare_s = 0, shell_s = 0, b64_s = 0, bare_b64_s = 0;
    Peaks bare_peaks, shell_peaks;
    std::vector<double> ratios;
    for (auto _ : state) {
        const PageRun bare = measure_peaks(bare_peaks, upload_to_bare);
        const PageRun shell = measure_peaks(shell_peaks, upload_from_shell);

        bare_s += bare.ms / 1000.0;
        shell_s += shell.ms / 1000.0;
        b64_s += shell.b64_ms / 1000.0;
        bare_b64_s += bare.b64_ms / 1000.0;
        ratios.push_back(bare.ms / shell.ms);
        state.SetIterationTime(shell.ms / 1000.0);
    }
    report_rates(state, "bare_MBps", bare_s, "shell_MBps", shell_s);
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["b64_share"] = b64_s / shell_s;
    state.counters["bare_b64_share"] = bare_b64_s / bare_s;
    state.counters["ui_peak_growth_MB"] = shell_peaks.ui / 1e6;
    state.counters["web_peak_growth_MB"] = shell_peaks.web / 1e6;
    state.counters["bare_ui_peak_growth_MB"] = bare_peaks.ui / 1e6;
    state.counters["bare_web_peak_growth_MB"] = bare_peaks.web / 1e6;
}
BENCHMARK(BM_PageOverBare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

constexpr unsigned char kPage[] = "<!doctype html><title>upload bench</title>";
const velto::ws::Asset kAssets[] = {{"/bench.html", {kPage, sizeof kPage - 1}, "text/html"}};

// The bare side: a web view of the same context with a page-world handler, on
// the same page; null when it cannot be made.
GtkWidget* open_bare_window(velto::ws::Application& app, WebKitUserContentManager** manager) {
    *manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(*manager, "bare",
                                                                           nullptr);
    g_signal_connect(*manager, "script-message-with-reply-received::bare",
                     G_CALLBACK(bare_chunk_cb), nullptr);
    g_bare_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.native_context(),
                                     "user-content-manager", *manager, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_bare_view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(g_bare_view, "velto-app://localhost/bench.html");
    pump_until([&] { return !webkit_web_view_is_loading(g_bare_view); });
    return window;
}

} // namespace

int main(int argc, char** argv) {
    std::string tmp = (fs::temp_directory_path() / "velto-upload-bench-XXXXXX").string();
    if (!::mkdtemp(tmp.data()))
        return 1;
    g_tmp = tmp;
    ::setenv("TMPDIR", tmp.c_str(), 1); // the download folder goes beside the baseline's file

    // Without a display only the native part runs.
    auto app = velto::bench::make_page_app("upload_bench", velto::ws::AssetTable(kAssets));
    GtkWidget* bare_window = nullptr;
    WebKitUserContentManager* bare_manager = nullptr;
    if (app) {
        app->manage(std::make_shared<velto::sorvan::InstallerSlot>());
        app->set_access_check(velto::shell::make_access_check());
        app->set_command_handler(velto::shell::make_dispatcher(kStartAddress));
        g_app = app.get();
        g_window = velto::bench::open_main_window(*app, "bench.html", "upload bench");
        if (g_window) {
            bare_window = open_bare_window(*app, &bare_manager);
            // Both pages make the package, then send it once before measuring.
            std::optional<velto::Result<std::string>> made;
            g_window->call_async(kUploadScript, page_args(),
                                 [&](velto::Result<std::string> r) { made = std::move(r); });
            pump_until([&] { return made.has_value(); });
            if (!*made || !run_in_bare(kUploadScript)) {
                std::fprintf(stderr, "upload_bench: the pages could not make the package\n");
                return 1;
            }
            (void)upload_to_bare();
            (void)upload_from_shell();
        }
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (bare_window)
        gtk_widget_destroy(bare_window);
    if (bare_manager)
        g_object_unref(bare_manager);
    std::error_code ec;
    fs::remove_all(g_tmp, ec);
    return 0;
}
