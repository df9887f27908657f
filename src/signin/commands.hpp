#pragma once
// The page's sign-in commands: whether a shared sign-in exists, sharing this
// app's sign-in (from an access token or a ticket), and signing out everywhere,
// quietly or with this app clearing its own browsing data at once.
//
// The shell reads the arguments and asks its main-window gate before a body
// runs; the bodies get the gate's answer, the web-view requests of the calling
// window and a way onto the blocking pool, so they hold no window themselves.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "signin/flows.hpp"
#include "signin/watcher.hpp"

namespace velto::signin::commands {

// The failure texts the page can receive besides the flows' words.
inline constexpr std::string_view kNotMainWindow = "no"; // the main-window gate refused
inline constexpr std::string_view kWorker = "worker";    // the blocking work did not complete

inline constexpr std::string_view kForgetHereLine = "forget: this app clears its cookies now";

// Hands a job to the async run time's blocking pool. A pool that drops the job
// (it is stopping) destroys it unrun, which the command answers "worker".
using SpawnBlocking = std::function<void(std::move_only_function<void()>)>;

// The flows the commands run; the real ones unless a test puts its own.
struct Flows {
    std::function<FlowResult(std::filesystem::path, std::string)> mint = mint_shared_record;
    std::function<FlowResult(std::filesystem::path, std::string)> adopt = adopt_shared_record;
    std::function<FlowResult(std::filesystem::path)> forget = forget_shared_record;
};

struct Services {
    SpawnBlocking spawn_blocking;
    Flows flows{};
};

// Runs `work` on the blocking pool and waits for it. Nothing when it did not
// complete: it threw, or the pool dropped it.
std::optional<FlowResult> run_blocking(const SpawnBlocking& spawn,
                                       std::move_only_function<FlowResult()> work);

// The forget step of both forget commands: false at once when the shared
// sign-in is off; else the forget flow on the blocking pool (directory from
// signin_dir()). Fails with "worker" or the flow's word ("busy", "no-vault").
Result<bool> forget_shared_signin(const Services& services);

// {"signed_in": bool}: whether the store holds a valid shared record, false when
// the sign-in is off or the store fails. Takes no lock. Runs on the event loop
// and blocks it while the store answers (bounded by the store's own limit).
// Fails with "no" when `main_platform_window` is false.
Result<nlohmann::json> velto_signin_state(bool main_platform_window);

// true once the access token (mint) or ticket (share) became the shared record;
// false when the sign-in is off (nothing sent, read or written). Fails with
// "no", "worker" or the flow's word.
Result<nlohmann::json> velto_signin_mint(const Services& services, bool main_platform_window,
                                         std::string access);
Result<nlohmann::json> velto_signin_share(const Services& services, bool main_platform_window,
                                          std::string ticket);

// forget_shared_signin, for any caller the access table admits. Leaves
// last_seen_signed_out_at alone, so this app's own watcher reacts to the new
// mark at its next check.
Result<nlohmann::json> velto_signin_forget(const Services& services);

// Behind the gate ("no", nothing done), forget_shared_signin; its failure is the
// reply and nothing else happens. On success (the false of a switched-off
// sign-in too): takes the current mark into last_seen_signed_out_at, logs
// kForgetHereLine, asks `view` to clear its browsing data and to load
// `compiled_start_address` (when it parses), and replies the boolean. The view's
// requests are not waited for and their failures are ignored.
Result<nlohmann::json> velto_signin_forget_here(const Services& services, bool main_platform_window,
                                                const WebViewOps& view,
                                                std::string_view compiled_start_address);

} // namespace velto::signin::commands
