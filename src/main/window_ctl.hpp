#pragma once
// velto_window_ctl: a page changes the window it runs in, and only that one.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "window_shell/window_ref.hpp"

namespace velto::shell::commands {

// Runs on a worker; each request is carried out on the event loop in order.
Result<nlohmann::json> velto_window_ctl(const ws::WindowRef& window, const std::string& op,
                                        std::optional<double> width, std::optional<double> height);

} // namespace velto::shell::commands
