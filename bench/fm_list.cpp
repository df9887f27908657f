// Listing a large folder: the file manager's fm_list reply (every entry examined,
// sorted by lower-cased name, written as JSON text) against a bare
// readdir + fstatat loop over the same folder, measured in the same run.
//
//   <build>/bench/fm_list_bench
//
// Counters per folder size: bare_ms (readdir + fstatat), native_ms (fm_list_text:
// list, sort, JSON text), dom_ms (the same reply built as a JSON document and
// dumped), ratio = native / bare, dom_ratio = dom / bare.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "file_manager/commands.hpp"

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

// The baseline: what any listing must do at least.
std::uint64_t bare_listing(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        throw std::runtime_error("opendir failed");
    std::uint64_t total = 0;
    while (struct dirent* d = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            total += static_cast<std::uint64_t>(st.st_size) + 1;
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
        auto text = velto::file_manager::commands::fm_list_text(kApp, path);
        const double native_ms = ms_since(t0);
        native += native_ms;
        if (!text)
            throw std::runtime_error(text.error().text);
        bytes = text->size();
        benchmark::DoNotOptimize(text->data());

        t0 = Clock::now();
        auto doc = velto::file_manager::commands::fm_list(kApp, path);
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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    for (int n : {20'000, 100'000})
        std::filesystem::remove_all(folder_of(n), ec);
    return 0;
}
