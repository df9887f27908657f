#pragma once
// Graphics adapters: NVIDIA ones from nvidia-smi, the others from the kernel's DRM
// folder, and the sampler thread that keeps the latest sample in a cache so that
// the page's call never waits for a program.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/guarded.hpp"

namespace velto::system_monitor {

// A decimal floating-point number of the whole trimmed text: optional sign, digits
// with an optional fraction (".5" and "5." included), optional exponent; or inf,
// infinity or nan in any letter case. Nothing otherwise ("0x10", "nan(1)", ".").
std::optional<double> parse_number(std::string_view text);

struct GpuRecord {
    std::string id;     // "nv0", or the DRM entry name such as "card0"
    std::string vendor; // "nvidia", or the PCI vendor id such as "0x8086"
    std::string name;
    std::optional<double> util; // percent; NVIDIA: 0 when not a number
    std::vector<std::pair<std::string, std::optional<double>>> engines;
    std::optional<double> ded_used;      // bytes
    std::optional<double> ded_total;     // bytes
    std::optional<double> temp;          // degrees Celsius
    std::optional<std::string> driver;   // NVIDIA only; the DRM form has no such key
    std::optional<std::string> location; // PCI address; nothing when unresolvable
};

struct GpuSample {
    std::vector<GpuRecord> gpus;
    std::map<std::string, double> procs; // pid in decimal → highest SM use, percent
    std::optional<uint64_t> t;           // seconds since the epoch; absent in the first value
};

// The two arguments of the adapter query.
std::vector<std::string> nvidia_query_arguments();

// One record per line of the adapter query with at least 8 comma-separated fields.
std::vector<GpuRecord> parse_nvidia_adapters(std::string_view text);

// `nvidia-smi pmon -c 1 -s u` output: pid → the highest SM use over its lines.
std::map<std::string, double> parse_nvidia_processes(std::string_view text);

// The "card*" entries of `drm_root` without a "-" in their names, except NVIDIA
// ones (vendor 0x10de), in listing order.
std::vector<GpuRecord> read_drm_adapters(const std::string& drm_root);

// One sample: NVIDIA adapters (and their processes when there is one), then the
// DRM adapters of `drm_root`, then the time.
GpuSample sample_gpus(const std::string& drm_root);

// The system-monitor cache with its sampler thread.
class GpuCache {
  public:
    static constexpr std::chrono::milliseconds kPeriod{2500};

    // The first value: no adapters, no processes.
    explicit GpuCache(std::string drm_root, std::chrono::milliseconds period = kPeriod);
    // Asks the sampler to stop at its next wake-up; the shared cache is never destroyed.
    ~GpuCache();
    GpuCache(const GpuCache&) = delete;
    GpuCache& operator=(const GpuCache&) = delete;

    // Starts the detached sampler: sample (holding no lock), store unless the lock
    // is poisoned, sleep for the period, again. False when no thread could be started.
    bool start_sampler();

    Guarded<GpuSample>& value();

    // Waits until at least `count` samples were stored, at most `limit`; for tests.
    bool wait_for_samples(uint64_t count, std::chrono::milliseconds limit);

  private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The cache of this process over /sys/class/drm, created with its sampler on the
// first call (once, even when calls race) and never destroyed, so the detached
// thread never sees it go.
GpuCache& shared_gpu_cache();

} // namespace velto::system_monitor
