/*
 * Splits tool listings into lines and each line into white-space separated fields, then keeps the
 * lines that have enough of them. Returning from the per-line callback skips just that line, and
 * the walk goes on with the next.
 */
#include "listings.hpp"

#include "parse.hpp"

namespace velto::system_monitor {

std::vector<ServiceRecord> list_services(std::string_view text) {
    std::vector<ServiceRecord> services;
    for_each_line(text, [&](std::string_view line) {
        auto f = split_whitespace(line);
        if (f.size() < 4)
            return;
        ServiceRecord s;
        // For example, "a.service loaded active running My web server" gives the status
        // "active/running" and the display name "My web server".
        s.name = std::string(f[0]);
        s.start_type = std::string(f[1]);
        s.status = std::string(f[2]) + "/" + std::string(f[3]);
        for (size_t i = 4; i < f.size(); ++i) {
            if (i > 4)
                s.display_name += ' ';
            s.display_name.append(f[i]);
        }
        services.push_back(std::move(s));
    });
    return services;
}

std::vector<uint32_t> window_pids(std::string_view text) {
    std::vector<uint32_t> pids;
    for_each_line(text, [&](std::string_view line) {
        auto f = split_whitespace(line);
        if (f.size() < 3)
            return;
        auto pid = parse_u32(f[2]);
        if (!pid || *pid == 0)
            return;
        // The linear search drops repeats while keeping first-seen order, which a sorted set would
        // lose.
        for (uint32_t p : pids)
            if (p == *pid)
                return;
        pids.push_back(*pid);
    });
    return pids;
}

} // namespace velto::system_monitor
