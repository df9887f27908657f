#include "gate.hpp"

#include "messages.hpp"

namespace velto::system_monitor {

Result<void> require_app_window(std::string_view compiled_start_address) {
    if (compiled_start_address.find(kPanelPath) == std::string_view::npos)
        return fail(messages::not_this_app());
    return {};
}

} // namespace velto::system_monitor
