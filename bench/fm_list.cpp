// Listing a large folder: the file manager's fm_list reply (every entry examined,
// sorted by lower-cased name, written as JSON text) against a bare
// readdir + statx loop over the same folder, measured in the same run.
//
//   <build>/bench/fm_list_bench              (the native part only)
//   xvfb-run -a <build>/bench/fm_list_bench  (and the page-received part)
//
// BM_FmList, per folder size: bare_ms (readdir + one statx per entry asking for
// what an entry needs), native_ms (fm_list_text: list, sort, JSON text), dom_ms
// (the same reply built as a JSON document and dumped), ratio = native / bare,
// dom_ratio = dom / bare.
//
// BM_FmListPage, with a display: a page of a real window shell (the app's
// dispatcher, built as the file manager) awaits core.invoke("fm_list"), timed in
// the page from the call until the parsed reply is in its hands: page_ms, with
// bare_ms measured in the same iteration, page_ratio = page / bare.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "file_manager/commands.hpp"
#include "main/dispatcher.hpp"
#include "page_bench.hpp"
#include "window_shell/application.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kApp = "https://web.velto.example/app/file-manager?standalone=1";

// A folder of `n` entries: mostly files of mixed case, every 50th a folder, every
// 10th with a non-ASCII name (which takes the ICU path of lower-casing), a few links.
const std::string& folder_of(int n) {
    static std::map<int, std::string> made;
    auto it = made.find(n);
    if (it != made.end())
        return it->second;
    std::string tmpl = (std::filesystem::temp_directory_path() / "velto-fm-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    int dirfd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < n; ++i) {
        std::string name = (i % 10 == 0 ? "Ünïcode Ärchive "
                            : i % 2     ? "Report-"
                                        : "photo_") +
                           std::to_string(i * 7919 % n) + (i % 3 ? ".txt" : ".JPG");
        if (i % 50 == 0) {
            ::mkdirat(dirfd, name.c_str(), 0755);
        } else if (i % 97 == 0) {
            ::symlinkat("target-elsewhere", dirfd, name.c_str());
        } else {
            int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                ssize_t w = ::write(fd, "x", static_cast<size_t>(i % 2));
                (void)w;
                ::close(fd);
            }
        }
    }
    ::close(dirfd);
    return made.emplace(n, tmpl).first->second;
}

// The baseline: what any listing must do at least, one statx per entry without
// following links, for the type, size, mode and both times an entry shows.
std::uint64_t bare_listing(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        throw std::runtime_error("opendir failed");
    std::uint64_t total = 0;
    while (struct dirent* d = ::readdir(dir)) {
        struct statx st;
        if (::statx(::dirfd(dir), d->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_BASIC_STATS | STATX_BTIME, &st) == 0)
            total += st.stx_size + st.stx_mode + static_cast<std::uint64_t>(st.stx_mtime.tv_sec) +
                     static_cast<std::uint64_t>(st.stx_btime.tv_sec);
    }
    ::closedir(dir);
    return total;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_FmList(benchmark::State& state) {
    const std::string& path = folder_of(static_cast<int>(state.range(0)));
    bare_listing(path); // warm the caches for both sides
    double bare = 0, native = 0, dom = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(bare_listing(path));
        bare += ms_since(t0);

        t0 = Clock::now();
        auto text = velto::file_manager::commands::fm_list_text(path);
        const double native_ms = ms_since(t0);
        native += native_ms;
        if (!text)
            throw std::runtime_error(text.error().text);
        bytes = text->text.size();
        benchmark::DoNotOptimize(text->text.data());

        t0 = Clock::now();
        auto doc = velto::file_manager::commands::fm_list(path);
        benchmark::DoNotOptimize(doc->dump().size());
        dom += ms_since(t0);

        state.SetIterationTime(native_ms / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare / n;
    state.counters["native_ms"] = native / n;
    state.counters["dom_ms"] = dom / n;
    state.counters["ratio"] = native / bare;
    state.counters["dom_ratio"] = dom / bare;
    state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_FmList)->Arg(20'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The page side: a window of a real window shell with the app's dispatcher.
constexpr unsigned char kPage[] = "<!doctype html><title>bench</title>";
const velto::ws::Asset kAssets[] = {{"/bench.html", {kPage, sizeof kPage - 1}, "text/html"}};
velto::ws::Window* g_window = nullptr;

using velto::bench::pump_until;

// One fm_list from the page; the page's milliseconds from the call to the parsed
// reply, and the number of entries it holds.
std::pair<double, std::size_t> page_listing(const std::string& path) {
    bool done = false;
    std::pair<double, std::size_t> out{-1, 0};
    std::string error;
    g_window->call_async(R"(
        const t0 = performance.now();
        const r = await window.veltoDesktop.core.invoke("fm_list", {path: __args.path});
        return [performance.now() - t0, r.entries.length];)",
                         nlohmann::json{{"path", path}}.dump(), [&](velto::Result<std::string> r) {
                             if (r) {
                                 auto v = nlohmann::json::parse(*r);
                                 out = {v[0].get<double>(), v[1].get<std::size_t>()};
                             } else {
                                 error = r.error().text;
                             }
                             done = true;
                         });
    pump_until([&] { return done; });
    if (!error.empty())
        throw std::runtime_error("page fm_list: " + error);
    return out;
}

void BM_FmListPage(benchmark::State& state) {
    const std::string& path = folder_of(static_cast<int>(state.range(0)));
    bare_listing(path);
    page_listing(path); // warm the page side too
    double bare = 0, page = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(bare_listing(path));
        bare += ms_since(t0);

        auto [ms, n] = page_listing(path);
        page += ms;
        entries = n;
        state.SetIterationTime(ms / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare / n;
    state.counters["page_ms"] = page / n;
    state.counters["page_ratio"] = page / bare;
    state.counters["entries"] = static_cast<double>(entries);
}

} // namespace

int main(int argc, char** argv) {
    // Without a display only the native part runs.
    auto app = velto::bench::make_page_app("fm_list_bench", velto::ws::AssetTable(kAssets));
    if (app) {
        app->set_access_check(velto::shell::make_access_check());
        app->set_command_handler(velto::shell::make_dispatcher(std::string(kApp)));
        g_window = velto::bench::open_main_window(*app, "bench.html", "bench");
        if (!g_window)
            return 1;
        benchmark::RegisterBenchmark("BM_FmListPage", BM_FmListPage)
            ->Arg(20'000)
            ->Arg(100'000)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    for (int n : {20'000, 100'000})
        std::filesystem::remove_all(folder_of(n), ec);
    return 0;
}
