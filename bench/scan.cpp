// Throughput of a whole-tree scan: av_scan of a tree of 1 GiB in 5,000 files
// against plain reads of the same files (open, read() in 1 MiB pieces to the end,
// close), both on a warm page cache, measured in the same run. A second pair does
// the same for one sparse file of 2 GiB, where only the search and the copying
// count. The tree is made in a temporary folder at start and removed at the end.
//
//   ninja -C <build> scan_bench && <build>/bench/scan_bench [--benchmark_repetitions=5]
//
// Counters: bytes_per_second; peak_rss_growth_KiB = the highest resident size
// during the runs less the resident size before them (flat memory: it does not
// grow with the tree or the file). The ratio printed at the end is scan / read
// throughput (1.0 = scanning costs nothing beyond the reads).

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "security_suite/commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velto::security_suite;

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr uint64_t kTreeBytes = uint64_t{1} << 30;
constexpr uint64_t kFileBytes = kTreeBytes / (kFolders * kFilesPerFolder); // 214,748
constexpr off_t kSparseBytes = off_t{2} << 30;
constexpr std::size_t kReadBytes = std::size_t{1} << 20;

struct Fixture {
    fs::path root;
    fs::path tree;
    fs::path sparse;
    std::vector<std::string> files;
    uint64_t tree_bytes = 0;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// xorshift64*: incompressible bytes quickly, the same in every run.
void fill_random(std::string& buf, uint64_t& s) {
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        uint64_t v = s * 0x2545F4914F6CDD1DULL;
        std::memcpy(buf.data() + i, &v, 8);
    }
}

void make_fixture() {
    Fixture& f = fixture();
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/velto-scan-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    f.root = tmpl;
    f.tree = f.root / "tree";
    std::string buf(kFileBytes, '\0');
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (int d = 0; d < kFolders; ++d) {
        fs::path folder = f.tree / ("folder-" + std::to_string(d));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            fill_random(buf, seed);
            std::string path = (folder / ("file-" + std::to_string(i) + ".bin")).string();
            std::ofstream(path, std::ios::binary)
                .write(buf.data(), static_cast<std::streamsize>(buf.size()));
            f.files.push_back(path);
            f.tree_bytes += buf.size();
        }
    }
    f.sparse = f.root / "sparse.img";
    int fd = ::open(f.sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, kSparseBytes) != 0)
        throw std::runtime_error("cannot make the sparse file");
    ::close(fd);
}

// Reads each file to its end; the bytes read.
uint64_t read_files(const std::vector<std::string>& files, char* buf) {
    uint64_t total = 0;
    for (const auto& path : files) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path);
        ssize_t n;
        while ((n = ::read(fd, buf, kReadBytes)) > 0)
            total += static_cast<uint64_t>(n);
        ::close(fd);
    }
    return total;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

// Starts a fresh peak (writing 5 to clear_refs resets VmHWM) and returns the
// resident size now.
long reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS:");
}

void read_tree(benchmark::State& st) {
    auto buf = std::make_unique<char[]>(kReadBytes);
    const long base = reset_peak();
    for (auto _ : st)
        benchmark::DoNotOptimize(read_files(fixture().files, buf.get()));
    st.counters["peak_rss_growth_KiB"] = static_cast<double>(status_kib("VmHWM:") - base);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * fixture().tree_bytes));
}

void scan_tree(benchmark::State& st) {
    SuiteState state(
        SuiteSettings{.quarantine_dir = (fixture().root / "q").string(), .web_origin = ""});
    const long base = reset_peak();
    for (auto _ : st) {
        auto reply = commands::av_scan(state, "custom", fixture().tree.string());
        if (!reply || (*reply)["scanned"] != kFolders * kFilesPerFolder)
            st.SkipWithError("the scan did not see every file");
        benchmark::DoNotOptimize(reply);
    }
    st.counters["peak_rss_growth_KiB"] = static_cast<double>(status_kib("VmHWM:") - base);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * fixture().tree_bytes));
}

void read_sparse(benchmark::State& st) {
    auto buf = std::make_unique<char[]>(kReadBytes);
    const std::vector<std::string> one{fixture().sparse.string()};
    const long base = reset_peak();
    for (auto _ : st)
        benchmark::DoNotOptimize(read_files(one, buf.get()));
    st.counters["peak_rss_growth_KiB"] = static_cast<double>(status_kib("VmHWM:") - base);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kSparseBytes));
}

void scan_sparse(benchmark::State& st) {
    SuiteState state(
        SuiteSettings{.quarantine_dir = (fixture().root / "q").string(), .web_origin = ""});
    const long base = reset_peak();
    for (auto _ : st) {
        auto reply = commands::av_scan(state, "custom", fixture().sparse.string());
        benchmark::DoNotOptimize(reply);
    }
    st.counters["peak_rss_growth_KiB"] = static_cast<double>(status_kib("VmHWM:") - base);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kSparseBytes));
}

// Prints the console table as usual and keeps each benchmark's time for the
// ratios: the median when repetitions were asked for (--benchmark_repetitions=N,
// advisable on a busy machine), else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_median[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                m_single[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        if (auto it = m_median.find(name); it != m_median.end())
            return it->second;
        auto it = m_single.find(name);
        return it == m_single.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> m_median, m_single;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::fprintf(stderr, "making the tree: %d files of %llu bytes...\n", kFolders * kFilesPerFolder,
                 static_cast<unsigned long long>(kFileBytes));
    make_fixture();
    {
        // Warm the page cache, so both sides read from memory.
        auto buf = std::make_unique<char[]>(kReadBytes);
        read_files(fixture().files, buf.get());
        read_files({fixture().sparse.string()}, buf.get());
    }
    benchmark::RegisterBenchmark("read/tree", read_tree)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("av_scan/tree", scan_tree)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("read/sparse_2GiB", read_sparse)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("av_scan/sparse_2GiB", scan_sparse)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(fixture().root, ec);

    std::printf("\nthroughput ratios, scan / read (measured in this run; goal >= 0.8):\n");
    for (const char* which : {"tree", "sparse_2GiB"}) {
        double read = reporter.time(std::string("read/") + which);
        double scan = reporter.time(std::string("av_scan/") + which);
        if (read > 0 && scan > 0)
            std::printf("  %-12s %.2f\n", which, read / scan);
    }
    return 0;
}
