#pragma once
// A handle to a window by label that any thread may hold and use: each call
// runs on the event loop (at once when already there) and reports a window
// that has gone as "window `<label>` not found".

#include <optional>
#include <string>
#include <type_traits>

#include "common/result.hpp"
#include "window_shell/application.hpp"
#include "window_shell/messages.hpp"

namespace velto::ws {

class WindowRef {
  public:
    WindowRef(Application& app, std::string label) : m_app(&app), m_label(std::move(label)) {}

    const std::string& label() const { return m_label; }
    Application& app() const { return *m_app; }

    // Runs fn(Window&) on the event loop and returns its value; nothing when the
    // window no longer exists. Blocks a worker until the loop has run it.
    template <class F>
    auto with(F&& fn) const -> std::optional<std::invoke_result_t<F&, Window&>> {
        using R = std::invoke_result_t<F&, Window&>;
        return m_app->run_on_main([&]() -> std::optional<R> {
            Window* w = m_app->window_by_label(m_label);
            if (!w)
                return std::nullopt;
            return fn(*w);
        });
    }

    // The web view's current address.
    Result<std::string> uri() const {
        auto u = with([](Window& w) { return w.uri(); });
        if (!u)
            return fail(messages::window_not_found(m_label));
        return *u;
    }
    Result<void> navigate(const std::string& url) const {
        return done(with([&](Window& w) { w.navigate(url); return true; }));
    }
    Result<void> eval(const std::string& script) const {
        return done(with([&](Window& w) { w.eval(script); return true; }));
    }
    Result<void> close() const {
        return done(with([](Window& w) { w.close(); return true; }));
    }

  private:
    Result<void> done(const std::optional<bool>& ran) const {
        if (!ran)
            return fail(messages::window_not_found(m_label));
        return {};
    }
    Application* m_app;
    std::string m_label;
};

}  // namespace velto::ws
