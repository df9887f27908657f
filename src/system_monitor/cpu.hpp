#pragma once
// Processor figures of the sample: usage per logical processor and overall,
// measured between two readings of /proc/stat, and the frequency, brand and
// physical-core count from /proc/cpuinfo.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parse.hpp"
#include "platform.hpp"

namespace velto::system_monitor {

using TimePoint = std::chrono::steady_clock::time_point;

// Share of busy time between two readings, in percent, at most 100; 0 when no
// time passed or the counters went backwards.
float usage_percent(CpuTicks previous, CpuTicks current);

struct CoreFigures {
    float usage = 0;  // percent
    uint64_t mhz = 0; // current frequency
};

class CpuSampler {
  public:
    // Usage is recomputed only when more than this has passed since the previous
    // computation; a sooner call keeps the previous figures, so that two calls in
    // quick succession do not report the noise of a few clock ticks.
    static constexpr std::chrono::milliseconds kUsageMinInterval{200};
    // /proc/cpuinfo makes the kernel work out every processor's frequency, which
    // costs about ten times a read of /proc/stat here and, on kernels that sample
    // each processor's counters by interrupt, milliseconds per processor. Its figures
    // are therefore reused for this long before the file is read again.
    static constexpr std::chrono::seconds kInfoMaxAge{5};

    // Usage of every processor and of the whole machine from `stat`.
    void refresh_all(const ProcStat& stat, TimePoint now);
    // Usage of the whole machine only (the per-processor baselines stay).
    void refresh_overall(const ProcStat& stat, TimePoint now);
    // Frequencies, brand and physical cores, when the last reading of `cpuinfo`
    // is older than kInfoMaxAge. Unreadable: no frequencies, "" and no count.
    void refresh_info(const SystemRoots& roots, TimePoint now);
    // Takes these figures instead of reading the file (tests, and refresh_info).
    void set_info(CpuInfo info, TimePoint now);

    float usage() const { return m_usage; }
    // One entry per logical processor of the latest /proc/stat reading.
    const std::vector<CoreFigures>& cores() const { return m_cores; }
    const std::string& brand() const { return m_info.brand; }
    std::optional<uint64_t> physical_cores() const { return m_info.physical_cores; }
    // The number of logical processors, at least 1 (the divisor of process usage).
    uint64_t logical_count() const { return m_cores.empty() ? 1 : m_cores.size(); }
    // Ticks of all processors together at the latest reading.
    uint64_t total_ticks() const { return m_latest_total; }

  private:
    void apply_frequencies();
    bool usage_due(TimePoint now) const;

    std::optional<TimePoint> m_last_usage; // time of the latest usage computation
    CpuTicks m_prev_all;
    std::vector<CpuTicks> m_prev_cores;
    float m_usage = 0;
    std::vector<CoreFigures> m_cores;
    uint64_t m_latest_total = 0;

    std::optional<TimePoint> m_info_time;
    CpuInfo m_info;
};

// The "mhz" figure of the snapshot: the kernel reports no frequency for the machine
// as a whole, so it is the mean of the processors' frequencies rounded down, 0
// without processors.
uint64_t mean_mhz(const std::vector<CoreFigures>& cores);

} // namespace velto::system_monitor
