#include "cpu.hpp"

#include <algorithm>

namespace velto::system_monitor {

float usage_percent(CpuTicks previous, CpuTicks current) {
    if (current.total <= previous.total || current.busy < previous.busy)
        return 0;
    double busy = static_cast<double>(current.busy - previous.busy);
    double total = static_cast<double>(current.total - previous.total);
    return static_cast<float>(std::min(100.0, busy / total * 100.0));
}

bool CpuSampler::usage_due(TimePoint now) const {
    return !m_last_usage || now - *m_last_usage > kUsageMinInterval;
}

void CpuSampler::refresh_all(const ProcStat& stat, TimePoint now) {
    m_latest_total = stat.all.total;
    bool first = !m_last_usage;
    if (m_cores.size() != stat.cores.size()) {
        // Processors came or went: new ones start from their current counters.
        m_cores.resize(stat.cores.size());
        m_prev_cores.resize(stat.cores.size());
        for (size_t i = 0; i < stat.cores.size(); ++i)
            if (m_prev_cores[i].total == 0)
                m_prev_cores[i] = stat.cores[i];
    }
    if (!usage_due(now))
        return;
    if (!first) {
        m_usage = usage_percent(m_prev_all, stat.all);
        for (size_t i = 0; i < stat.cores.size(); ++i)
            m_cores[i].usage = usage_percent(m_prev_cores[i], stat.cores[i]);
    }
    m_prev_all = stat.all;
    m_prev_cores = stat.cores;
    m_last_usage = now;
    apply_frequencies();
}

void CpuSampler::refresh_overall(const ProcStat& stat, TimePoint now) {
    m_latest_total = stat.all.total;
    if (!usage_due(now))
        return;
    if (m_last_usage)
        m_usage = usage_percent(m_prev_all, stat.all);
    m_prev_all = stat.all;
    m_last_usage = now;
}

void CpuSampler::refresh_info(const SystemRoots& roots, TimePoint now) {
    if (m_info_time && now - *m_info_time < kInfoMaxAge) {
        apply_frequencies();
        return;
    }
    auto text = read_file(roots.proc + "/cpuinfo");
    set_info(text ? parse_cpuinfo(*text) : CpuInfo{}, now);
}

void CpuSampler::set_info(CpuInfo info, TimePoint now) {
    m_info = std::move(info);
    m_info_time = now;
    apply_frequencies();
}

void CpuSampler::apply_frequencies() {
    for (size_t i = 0; i < m_cores.size(); ++i) {
        double mhz = i < m_info.mhz.size() ? m_info.mhz[i] : 0;
        m_cores[i].mhz = mhz > 0 ? static_cast<uint64_t>(mhz) : 0;
    }
}

uint64_t mean_mhz(const std::vector<CoreFigures>& cores) {
    if (cores.empty())
        return 0;
    uint64_t sum = 0;
    for (const auto& c : cores)
        sum += c.mhz;
    return sum / cores.size();
}

} // namespace velto::system_monitor
