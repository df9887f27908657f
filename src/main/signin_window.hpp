#pragma once
// Wiring of the shared sign-in to the window shell: the five sign-in command
// rows, the web-view operations they and the signed-out-elsewhere check use, and
// the set-up step that starts the check (focus listener and watcher thread).

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "main/command_table.hpp"
#include "signin/commands.hpp"
#include "window_shell/application.hpp"
#include "window_shell/window_ref.hpp"

namespace velto::shell {

// How long a sign-in command waits for the event loop to tell the calling
// window's address. The loop answers in microseconds unless a synchronous
// command holds it; the bound keeps a task (and so the shutdown, which joins
// the tasks) from waiting on a loop that has ended.
inline constexpr std::chrono::milliseconds kSigninGateWait{5000};

// The main-window gate, asking for the current address with the bound above:
// false as well when the loop did not answer in time.
bool signin_gate(const ws::WindowRef& window, std::string_view compiled_start_address);

// Requests to `window`'s web view from any thread, not waited for: queued to
// the loop, or done at once on it. navigate answers true (queued).
signin::WebViewOps signin_view_requests(const ws::WindowRef& window);

// The sign-in commands' way onto the application's blocking pool.
signin::commands::Services signin_services(ws::Application& app);

// With the shared sign-in on: registers the focus check on the main window and
// starts the watcher thread, each with its own handle and copy of
// `start_address`. Call on the event loop after the main window is built.
// Fails when the thread cannot be made.
Result<void> start_signin_checks(ws::Application& app, const std::string& start_address);

// The command table's bodies.
namespace signin_rows {
Result<nlohmann::json> state(CommandContext& c, const ws::WindowRef& window);
Result<nlohmann::json> mint(CommandContext& c, const ws::WindowRef& window, std::string access);
Result<nlohmann::json> share(CommandContext& c, const ws::WindowRef& window, std::string ticket);
Result<nlohmann::json> forget(CommandContext& c);
Result<nlohmann::json> forget_here(CommandContext& c, const ws::WindowRef& window);
} // namespace signin_rows

} // namespace velto::shell
