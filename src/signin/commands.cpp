/*
 * Serves the page's sign-in commands: those with a window gate check it first, and the flows start
 * only when the shared sign-in is switched on. Mint, share and both forgets go through
 * run_blocking, which holds the calling thread until a job on the blocking pool ends; the state
 * query loads the record directly. Failures come in two layers: an empty optional when the job did
 * not complete, and an error word when the flow ran and failed.
 */
#include "signin/commands.hpp"

#include <future>
#include <memory>

#include "common/log.hpp"
#include "shared_signin/context.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "shared_signin/store.hpp"
#include "signin/messages.hpp"
#include "url/url.hpp"

namespace velto::signin::commands {
namespace {

// The outer layer is tested first, since there is no flow result to look into when the job did not
// complete.
Result<nlohmann::json> reply_flow(const std::optional<FlowResult>& outcome) {
    if (!outcome)
        return fail(std::string(kWorker));
    if (!*outcome)
        return fail(outcome->error());
    return nlohmann::json(**outcome);
}

} // namespace

std::optional<FlowResult> run_blocking(const SpawnBlocking& spawn,
                                       std::move_only_function<FlowResult()> work) {
    // After the move into the job, the job holds the only reference. A second one kept here would
    // keep the promise alive when the pool drops the job, and the wait would never end. The future
    // has to be taken before that move.
    auto promise = std::make_shared<std::promise<FlowResult>>();
    auto done = promise->get_future();
    // A job destroyed unrun destroys the promise with it: the wait below then
    // ends with broken_promise instead of hanging.
    spawn([promise = std::move(promise), work = std::move(work)]() mutable {
        try {
            promise->set_value(work());
        } catch (...) {
            // Carries an exception from the work over to done.get(), which throws it again on the
            // waiting thread.
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return done.get();
    } catch (...) {
        // A job that threw and a job that was dropped end alike here; the exception's text is
        // lost.
        return std::nullopt;
    }
}

Result<bool> forget_shared_signin(const Services& services) {
    if (!shared_signin_enabled())
        return false;
    auto outcome = run_blocking(services.spawn_blocking,
                                [forget = services.flows.forget, dir = signin_dir()]() mutable {
                                    return forget(std::move(dir));
                                });
    if (!outcome)
        return fail(std::string(kWorker));
    if (!*outcome)
        return fail(outcome->error());
    return **outcome;
}

Result<nlohmann::json> velto_signin_state(bool main_platform_window) {
    if (!main_platform_window)
        return fail(std::string(kNotMainWindow));
    bool signed_in = false;
    if (shared_signin_enabled()) {
        auto record = load_shared_record(shared_record_ids());
        signed_in = record && record->has_value();
    }
    return nlohmann::json{{"signed_in", signed_in}};
}

Result<nlohmann::json> velto_signin_mint(const Services& services, bool main_platform_window,
                                         std::string access) {
    if (!main_platform_window)
        return fail(std::string(kNotMainWindow));
    // The real mint flow succeeds only with true, so a false reply tells the page that the shared
    // sign-in is off.
    if (!shared_signin_enabled())
        return nlohmann::json(false);
    return reply_flow(
        run_blocking(services.spawn_blocking, [mint = services.flows.mint, dir = signin_dir(),
                                               access = std::move(access)]() mutable {
            return mint(std::move(dir), std::move(access));
        }));
}

Result<nlohmann::json> velto_signin_share(const Services& services, bool main_platform_window,
                                          std::string ticket) {
    if (!main_platform_window)
        return fail(std::string(kNotMainWindow));
    if (!shared_signin_enabled())
        return nlohmann::json(false);
    return reply_flow(
        run_blocking(services.spawn_blocking, [adopt = services.flows.adopt, dir = signin_dir(),
                                               ticket = std::move(ticket)]() mutable {
            return adopt(std::move(dir), std::move(ticket));
        }));
}

Result<nlohmann::json> velto_signin_forget(const Services& services) {
    auto forgot = forget_shared_signin(services);
    if (!forgot)
        return forgot.error();
    return nlohmann::json(*forgot);
}

Result<nlohmann::json> velto_signin_forget_here(const Services& services, bool main_platform_window,
                                                const WebViewOps& view,
                                                std::string_view compiled_start_address) {
    if (!main_platform_window)
        return fail(std::string(kNotMainWindow));
    // Comes before the rest because it writes the mark that is read below, and because a failure
    // must return with the browsing data untouched.
    auto forgot = forget_shared_signin(services);
    if (!forgot)
        return forgot.error();
    // This app clears its own data now: its watcher must not take the mark it
    // has just written for a sign-out elsewhere.
    last_seen_signed_out_at.exchange(read_signed_out_at(signin_dir()));
    log_line(messages::log_text(kForgetHereLine));
    view.clear_browsing_data();
    // Loading is requested after clearing; an address that does not parse skips only the loading.
    if (auto address = url::parse(compiled_start_address))
        (void)view.navigate(address->href());
    return nlohmann::json(*forgot);
}

} // namespace velto::signin::commands
