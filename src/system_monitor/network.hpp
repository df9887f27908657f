#pragma once
// Network interfaces: their byte counters at the latest and the previous refresh,
// and the per-second rates between the two.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"

namespace velto::system_monitor {

struct InterfaceCounters {
    uint64_t received = 0;
    uint64_t previous_received = 0;
    uint64_t transmitted = 0;
    uint64_t previous_transmitted = 0;
};

// Interface name → counters, in the order the folder listed them.
using InterfaceTable = std::vector<std::pair<std::string, InterfaceCounters>>;

// One entry per entry of <sys>/class/net, with each previous counter equal to the
// current one. An unreadable folder gives an empty table.
InterfaceTable list_interfaces(const SystemRoots& roots);

// previous := current, current := statistics/rx_bytes and tx_bytes (0 when they
// cannot be read), for every interface already in the table; none is added.
void refresh_interfaces(InterfaceTable& table, const SystemRoots& roots);

// Bytes per second: the counter's increase (0 when it went backwards) divided by
// `elapsed_seconds`, rounded toward zero; 0 for a negative or NaN quotient, the
// largest 64-bit value from 2^64 up.
uint64_t rate_per_second(uint64_t current, uint64_t previous, double elapsed_seconds);

// Not virtual when <sys>/class/net/<name>/device exists (links followed); otherwise
// virtual unless the name starts with "wg", "tun", "ppp" or "wwan".
bool is_virtual_interface(const std::string& name, const SystemRoots& roots);

struct NetworkRates {
    std::string name;
    uint64_t rx_per_s = 0;
    uint64_t rx_total = 0;
    uint64_t tx_per_s = 0;
    uint64_t tx_total = 0;
    bool is_virtual = false;
};

// The snapshot's entry for one interface over `elapsed_seconds` (at least 0.001).
NetworkRates network_rates(const std::string& name, const InterfaceCounters& counters,
                           double elapsed_seconds, const SystemRoots& roots);

} // namespace velto::system_monitor
