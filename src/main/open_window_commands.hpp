#pragma once
// velto_open_window and velto_open_app_window.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "window_shell/application.hpp"

namespace velto::shell::commands {

// Opens the page in a window of this process, or brings forward the window that
// already has the label. Runs on a worker and waits for the window.
Result<nlohmann::json>
velto_open_window(ws::Application& app, std::string_view compiled_start_address,
                  const std::string& url, std::optional<double> width, std::optional<double> height,
                  const std::optional<std::string>& label, const std::optional<std::string>& title);

// Starts another instance of this program on the page and replies at once.
Result<nlohmann::json> velto_open_app_window(std::string_view compiled_start_address,
                                             const std::string& url);

} // namespace velto::shell::commands
