#include "utf8_carry.hpp"

#include "common/utf8.hpp"

namespace velto::terminal {

std::string Utf8Carry::take(std::string_view bytes) {
    std::string joined;
    std::string_view pending = bytes;
    if (!m_held.empty()) {
        joined = std::move(m_held);
        m_held.clear();
        joined.append(bytes);
        pending = joined;
    }
    const Utf8Check check = check_utf8(pending);
    if (check.ok())
        return std::string(pending);
    if (check.incomplete) {
        // check_utf8 stops at the first fault, so "incomplete" means the only
        // fault is the truncated sequence that runs to the end.
        m_held.assign(pending.substr(check.valid_up_to));
        return std::string(pending.substr(0, check.valid_up_to));
    }
    return lossy_utf8(pending);
}

} // namespace velto::terminal
