#pragma once
// velto_open_window and velto_open_app_window.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "main/command_table.hpp"
#include "window_shell/application.hpp"

namespace velto::shell::commands {

// Opens the page in a window of this process, or brings forward the window that
// already has the label. Runs on a worker and waits for the window. The page
// must be on the host of the build's panel address (`call.compiled_start_address`).
Result<nlohmann::json> velto_open_window(const CommandContext& call, ws::Application& app,
                                         const std::string& url, std::optional<double> width,
                                         std::optional<double> height,
                                         const std::optional<std::string>& label,
                                         const std::optional<std::string>& title);

// Starts another instance of this program on the page and replies at once; the
// same address check.
Result<nlohmann::json> velto_open_app_window(const CommandContext& call, const std::string& url);

} // namespace velto::shell::commands
