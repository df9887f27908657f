#pragma once
// The main-window gate and the page-ready and gate commands.

#include <atomic>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "main/command_table.hpp"
#include "window_shell/window_ref.hpp"

namespace velto::shell {

// Raised once by velto_app_ready and never lowered; the splash closer reads it.
extern std::atomic<bool> page_ready;

// True when `label` is exactly "main" and `current_uri` is an https page on the
// host of `compiled_start_address`. Ports, paths and queries are not compared.
bool is_main_platform_window(std::string_view label, const Result<std::string>& current_uri,
                             std::string_view compiled_start_address);
// The same, asking the window shell for the window's current address.
bool is_main_platform_window(const ws::WindowRef& window, std::string_view compiled_start_address);

namespace commands {

// Both refuse unless is_main_platform_window(window, call.compiled_start_address).
// velto_gate_open and velto_gate_show share this body.
Result<nlohmann::json> velto_gate_open(const CommandContext& call, const ws::WindowRef& window);
Result<nlohmann::json> velto_app_ready(const CommandContext& call, const ws::WindowRef& window);

} // namespace commands
} // namespace velto::shell
