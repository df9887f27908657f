#pragma once
// Turning tool output into records: the service manager's unit listing and the
// window manager's window list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::system_monitor {

struct ServiceRecord {
    std::string name;         // field 1, the unit name
    std::string start_type;   // field 2, the load state
    std::string status;       // fields 3 and 4 joined by "/"
    std::string display_name; // fields 5 onward joined by single blanks; "" with four fields
};

// One record per line of `text` with at least four white-space separated fields,
// in line order; shorter lines (blank ones included) are skipped.
std::vector<ServiceRecord> list_services(std::string_view text);

// The process ids of `wmctrl -lp` output: the third field of each line, when it is
// a whole number from 1 to 4294967295 (0 is what wmctrl prints when it cannot tell);
// each id once, in the order of its first window.
std::vector<uint32_t> window_pids(std::string_view text);

} // namespace velto::system_monitor
