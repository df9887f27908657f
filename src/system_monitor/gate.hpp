#pragma once
// The system-monitor gate. The programs its commands run go through the
// child-process runner of src/common (velto::run_and_capture).

#include <string_view>

#include "common/result.hpp"

namespace velto::system_monitor {

// The panel path the compiled-in start address must contain, leading slash included.
inline constexpr std::string_view kPanelPath = "/app/system-monitor";

// Passes when `compiled_start_address` contains kPanelPath (a plain, case-sensitive
// substring test); fails with messages::not_this_app() otherwise. It looks at nothing
// else, so every window of one build gets the same answer.
Result<void> require_app_window(std::string_view compiled_start_address);

} // namespace velto::system_monitor
