/*
 * Reads per-interface byte counters from sysfs and turns their growth between two reads into
 * rates. list_interfaces builds the table, refresh_interfaces moves it on by one reading, and
 * network_rates derives the figures without changing it. The caller owns the table and must pass
 * the time that passed between the two latest readings, or the rates are off by that factor.
 */
#include "network.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "parse.hpp"

namespace velto::system_monitor {
namespace {

uint64_t read_counter(const SystemRoots& roots, const std::string& name, const char* file) {
    auto text = read_file(roots.sys + "/class/net/" + name + "/statistics/" + file);
    return text ? parse_leading_digits(*text) : 0;
}

void read_counters(const SystemRoots& roots, const std::string& name, InterfaceCounters& c) {
    c.received = read_counter(roots, name, "rx_bytes");
    c.transmitted = read_counter(roots, name, "tx_bytes");
}

} // namespace

InterfaceTable list_interfaces(const SystemRoots& roots) {
    InterfaceTable table;
    DIR* dir = ::opendir((roots.sys + "/class/net").c_str());
    if (!dir)
        return table;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        InterfaceCounters c;
        read_counters(roots, std::string(name), c);
        // Equal pairs make the first rate 0; with previous left at 0, the whole running total
        // would count as fresh traffic.
        c.previous_received = c.received;
        c.previous_transmitted = c.transmitted;
        table.emplace_back(std::string(name), c);
    }
    ::closedir(dir);
    return table;
}

void refresh_interfaces(InterfaceTable& table, const SystemRoots& roots) {
    for (auto& [name, c] : table) {
        // The shift has to come before read_counters, which overwrites the current figures.
        c.previous_received = c.received;
        c.previous_transmitted = c.transmitted;
        read_counters(roots, name, c);
    }
}

uint64_t rate_per_second(uint64_t current, uint64_t previous, double elapsed_seconds) {
    // The comparison guards an unsigned subtraction: going from 100 to 40 would otherwise wrap to
    // a huge number.
    uint64_t delta = current > previous ? current - previous : 0;
    double rate = static_cast<double>(delta) / elapsed_seconds;
    // No growth over zero seconds is 0/0, a NaN, and converting that to an integer is undefined.
    // Growth over zero seconds is infinite and falls to the upper limit below. An ordinary case:
    // 10 bytes in 4 seconds is 2.5, returned as 2.
    if (std::isnan(rate) || rate < 0)
        return 0;
    // 2^64 exactly; every double at or above it would overflow the conversion.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (rate >= kTwoTo64)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rate);
}

bool is_virtual_interface(const std::string& name, const SystemRoots& roots) {
    struct stat st;
    if (::stat((roots.sys + "/class/net/" + name + "/device").c_str(), &st) == 0)
        return false;
    std::string_view n = name;
    // Reached only without a device entry: "wg0" still counts as not virtual here, while "lo"
    // counts as virtual.
    return !(n.starts_with("wg") || n.starts_with("tun") || n.starts_with("ppp") ||
             n.starts_with("wwan"));
}

NetworkRates network_rates(const std::string& name, const InterfaceCounters& counters,
                           double elapsed_seconds, const SystemRoots& roots) {
    NetworkRates r;
    r.name = name;
    r.is_virtual = is_virtual_interface(name, roots);
    r.rx_per_s = rate_per_second(counters.received, counters.previous_received, elapsed_seconds);
    r.tx_per_s =
        rate_per_second(counters.transmitted, counters.previous_transmitted, elapsed_seconds);
    r.rx_total = counters.received;
    r.tx_total = counters.transmitted;
    return r;
}

} // namespace velto::system_monitor
