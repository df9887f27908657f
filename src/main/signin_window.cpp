#include "main/signin_window.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "main/page_gate.hpp"
#include "signin/watcher.hpp"
#include "window_shell/window.hpp"

namespace velto::shell {
namespace {

// Whether the application still exists, for the watcher thread, which is
// detached and may outlive it. The application ends it when it lets go of its
// managed state; until then a user of the application holds it shared, so the
// application cannot go away in the middle of a use.
class AppLife {
  public:
    // Runs fn() unless the application has gone; false when it has.
    template <class F> bool use(F&& fn) {
        std::shared_lock lock(m_mutex);
        if (!m_alive.load())
            return false;
        fn();
        return true;
    }
    void end() {
        std::unique_lock lock(m_mutex);
        m_alive.store(false);
    }
    bool alive() const { return m_alive.load(); }

  private:
    std::shared_mutex m_mutex;
    std::atomic<bool> m_alive{true};
};

// Registered as managed state: destroyed with the application's state.
struct AppLifeKeeper {
    std::shared_ptr<AppLife> life = std::make_shared<AppLife>();
    ~AppLifeKeeper() { life->end(); }
};

// How often a wait for the loop looks whether the application has gone.
constexpr std::chrono::milliseconds kLifePoll{100};

// The loop's answer, waited for as long as the application lives: a loop held
// by a long synchronous command is not a window that has gone, but a loop that
// has ended never answers.
template <class T>
std::optional<T> answer_while_alive(std::future<std::optional<T>>& answer, const AppLife& life) {
    while (answer.wait_for(kLifePoll) != std::future_status::ready)
        if (!life.alive())
            return std::nullopt;
    return answer.get();
}

// The main window's operations for the signed-out-elsewhere check, usable from
// the watcher thread (queued, waiting for answers while the app lives) and from
// the focus listener on the loop (done at once).
signin::WebViewOps checked_view_ops(ws::WindowRef window, std::shared_ptr<AppLife> life) {
    signin::WebViewOps ops;
    ops.clear_browsing_data = [window, life] {
        (void)life->use(
            [&] { window.request([](ws::Window& w) { w.clear_browsing_data(nullptr); }); });
    };
    ops.navigate = [window, life](const std::string& address) {
        std::future<std::optional<bool>> answer;
        if (!life->use([&] {
                answer = window.ask([address](ws::Window& w) {
                    w.navigate(address);
                    return true;
                });
            }))
            return false;
        return answer_while_alive(answer, *life).has_value();
    };
    ops.current_address_answers = [window, life] {
        std::future<std::optional<std::string>> answer;
        if (!life->use([&] { answer = window.ask([](ws::Window& w) { return w.uri(); }); }))
            return false;
        return answer_while_alive(answer, *life).has_value();
    };
    return ops;
}

// The main window's event listener: a check whenever the window gains the
// focus; every other event is ignored. Runs on the loop, so the operations act
// at once.
void on_window_focus_signin_check(const signin::WebViewOps& ops, const std::string& start_address,
                                  ws::WindowEvent event) {
    if (event == ws::WindowEvent::focused)
        (void)signin::handle_signed_out_elsewhere(ops, start_address);
}

} // namespace

bool signin_gate(const ws::WindowRef& window, std::string_view compiled_start_address) {
    return is_main_platform_window(window.label(), window.uri_for(kSigninGateWait),
                                   compiled_start_address);
}

signin::WebViewOps signin_view_requests(const ws::WindowRef& window) {
    signin::WebViewOps ops;
    ops.clear_browsing_data = [window] {
        window.request([](ws::Window& w) { w.clear_browsing_data(nullptr); });
    };
    ops.navigate = [window](const std::string& address) {
        window.request([address](ws::Window& w) { w.navigate(address); });
        return true;
    };
    ops.current_address_answers = [window] { return window.uri_for(kSigninGateWait).has_value(); };
    return ops;
}

signin::commands::Services signin_services(ws::Application& app) {
    signin::commands::Services services;
    services.spawn_blocking = [&app](std::move_only_function<void()> job) {
        app.spawn_blocking(std::move(job));
    };
    return services;
}

Result<void> start_signin_checks(ws::Application& app, const std::string& start_address) {
    ws::Window* main = app.window_by_label("main");
    if (!main)
        return fail("the main window does not exist");
    (void)app.manage(std::make_shared<AppLifeKeeper>());
    std::shared_ptr<AppLife> life = app.state<AppLifeKeeper>()->life;
    const ws::WindowRef handle(app, "main");

    main->add_listener([ops = checked_view_ops(handle, life), start = start_address](
                           ws::WindowEvent e) { on_window_focus_signin_check(ops, start, e); });
    return signin::start_signed_out_watcher(checked_view_ops(handle, life), start_address);
}

namespace signin_rows {

Result<nlohmann::json> state(CommandContext& c, const ws::WindowRef& window) {
    return signin::commands::velto_signin_state(signin_gate(window, c.compiled_start_address));
}

Result<nlohmann::json> mint(CommandContext& c, const ws::WindowRef& window, std::string access) {
    return signin::commands::velto_signin_mint(
        signin_services(c.app), signin_gate(window, c.compiled_start_address), std::move(access));
}

Result<nlohmann::json> share(CommandContext& c, const ws::WindowRef& window, std::string ticket) {
    return signin::commands::velto_signin_share(
        signin_services(c.app), signin_gate(window, c.compiled_start_address), std::move(ticket));
}

Result<nlohmann::json> forget(CommandContext& c) {
    return signin::commands::velto_signin_forget(signin_services(c.app));
}

Result<nlohmann::json> forget_here(CommandContext& c, const ws::WindowRef& window) {
    return signin::commands::velto_signin_forget_here(
        signin_services(c.app), signin_gate(window, c.compiled_start_address),
        signin_view_requests(window), c.compiled_start_address);
}

} // namespace signin_rows
} // namespace velto::shell
