// Upload rate of an installer package: bytes per second from base64 pieces
// into the download file, against writing the same bytes from C++ directly
// into a file of the same folder, measured in the same run. 100 MiB in pieces
// of 2 MiB, as the store page's bridge sends them.
//
//   <build>/bench/upload_bench                 (the C++ path only)
//   xvfb-run -a <build>/bench/upload_bench     (also from a page, through the window shell)
//
// BM_ChunksOverDirect: velto_sorvan_chunk (decode, open, append, close per
// piece) over write(2). BM_PageOverDirect: a page's veltoDesktop.core.invoke
// of velto_sorvan_chunk with base64 built in the page (the bridge's own way)
// over write(2). Counters: direct_MBps (baseline), upload_MBps, and
// ratio = upload / direct.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_bench.hpp"
#include "sorvan/commands.hpp"
#include "window_shell/application.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr size_t kPackage = 100u << 20; // bytes
constexpr size_t kPiece = 2u << 20;     // bytes per piece, the bridge's flush size

velto::sorvan::InstallerSlot g_slot;
velto::ws::Application* g_app = nullptr;
velto::ws::Window* g_window = nullptr;
fs::path g_tmp;

std::string encode_base64(const unsigned char* p, size_t n) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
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
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(path);
    return s;
}

double upload_chunks() {
    auto start = Clock::now();
    if (!velto::sorvan::commands::velto_sorvan_begin(g_slot, "bench.AppImage", kPackage))
        throw std::runtime_error("begin failed");
    for (const auto& text : pieces())
        if (!velto::sorvan::commands::velto_sorvan_chunk(g_slot, text))
            throw std::runtime_error("chunk failed");
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    (void)velto::sorvan::commands::velto_sorvan_cancel(g_slot);
    return s;
}

// The page makes the package once and then, per run, begins the download and
// sends every piece, each awaited, with base64 built from 32 KiB slices.
double upload_from_page() {
    bool done = false;
    std::string failure;
    auto start = Clock::now();
    g_window->call_async(R"(
        if (!window.__package) {
          const b = new Uint8Array(__args.size);
          let x = 1;
          for (let i = 0; i < b.length; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; b[i] = x >>> 24; }
          window.__package = b;
          return 'made';
        }
        const b64 = a => {
          const parts = [];
          for (let i = 0; i < a.length; i += 32768) parts.push(String.fromCharCode.apply(null, a.subarray(i, i + 32768)));
          return btoa(parts.join(''));
        };
        const api = window.veltoDesktop.core;
        await api.invoke('velto_sorvan_begin', { filename: 'bench.AppImage', total: __args.size });
        for (let at = 0; at < __args.size; at += __args.piece)
          await api.invoke('velto_sorvan_chunk', { data: b64(window.__package.subarray(at, at + __args.piece)) });
        return 'sent';)",
                         json{{"size", kPackage}, {"piece", kPiece}}.dump(),
                         [&](velto::Result<std::string> r) {
                             if (!r)
                                 failure = r.error().text;
                             done = true;
                         });
    velto::bench::pump_until([&] { return done; });
    if (!failure.empty())
        throw std::runtime_error("page: " + failure);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    (void)velto::sorvan::commands::velto_sorvan_cancel(g_slot);
    return s;
}

void report(benchmark::State& state, double direct_s, double upload_s) {
    const double bytes = double(kPackage) * double(state.iterations());
    state.counters["direct_MBps"] = bytes / direct_s / 1e6;
    state.counters["upload_MBps"] = bytes / upload_s / 1e6;
    state.counters["ratio"] = direct_s / upload_s;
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
    report(state, direct, upload);
}
BENCHMARK(BM_ChunksOverDirect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PageOverDirect(benchmark::State& state) {
    if (!g_window) {
        state.SkipWithError("no display: run it under xvfb-run -a");
        return;
    }
    double direct = 0, upload = 0;
    for (auto _ : state) {
        direct += write_direct();
        double s = upload_from_page();
        upload += s;
        state.SetIterationTime(s);
    }
    report(state, direct, upload);
}
BENCHMARK(BM_PageOverDirect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Serves the two commands the page sends, as the dispatcher would.
bool handle(velto::ws::PageCall& call) {
    const json* a = call.args.json();
    if (!a || !a->is_object())
        return false;
    if (call.command == "velto_sorvan_begin") {
        call.reply.send(velto::sorvan::commands::velto_sorvan_begin(
            g_slot, a->value("filename", ""), a->value("total", uint64_t{0})));
        return true;
    }
    if (call.command == "velto_sorvan_chunk") {
        auto it = a->find("data");
        if (it == a->end() || !it->is_string()) {
            call.reply.fail("invalid args `data`");
            return true;
        }
        call.reply.send(
            velto::sorvan::commands::velto_sorvan_chunk(g_slot, it->get_ref<const std::string&>()));
        return true;
    }
    return false;
}

constexpr unsigned char kPage[] = "<!doctype html><title>upload bench</title>";
const velto::ws::Asset kAssets[] = {{"/bench.html", {kPage, sizeof kPage - 1}, "text/html"}};

} // namespace

int main(int argc, char** argv) {
    std::string tmp = (fs::temp_directory_path() / "velto-upload-bench-XXXXXX").string();
    if (!::mkdtemp(tmp.data()))
        return 1;
    g_tmp = tmp;
    ::setenv("TMPDIR", tmp.c_str(), 1); // the download folder goes beside the baseline's file

    // Without a display only the direct part runs.
    auto app = velto::bench::make_page_app("upload_bench", velto::ws::AssetTable(kAssets));
    if (app) {
        app->set_access_check([](std::string_view, std::string_view, std::string_view,
                                 const velto::ws::CallerOrigin&) { return true; });
        app->set_command_handler(handle);
        g_app = app.get();
        g_window = velto::bench::open_main_window(*app, "bench.html", "upload bench");
        if (g_window)
            upload_from_page(); // makes the package in the page
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_tmp, ec);
    return 0;
}
