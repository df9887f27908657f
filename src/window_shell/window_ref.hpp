#pragma once
// A handle to a window by label that any thread may hold and use: each call
// runs on the event loop (at once when already there) and reports a window
// that has gone as "window `<label>` not found".

#include <chrono>
#include <functional>
#include <future>
#include <memory>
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
    // window no longer exists, or the loop ended before it ran. Blocks a worker
    // until then.
    template <class F> auto with(F&& fn) const -> std::optional<std::invoke_result_t<F&, Window&>> {
        using R = std::invoke_result_t<F&, Window&>;
        auto ran = m_app->run_on_main([&]() -> std::optional<R> {
            Window* w = m_app->window_by_label(m_label);
            if (!w)
                return std::nullopt;
            return fn(*w);
        });
        if (!ran)
            return std::nullopt;
        return std::move(*ran);
    }

    // Runs fn(Window&) on the event loop and hands back a future of its value
    // (nothing when the window no longer exists, or the application has gone
    // before the loop ran it). On the event loop it runs at once and the future
    // is ready; elsewhere it is queued behind earlier work and the caller decides
    // how long to wait. Work that the loop never runs (the loop has ended)
    // leaves the future unready while the application exists: always wait with
    // a bound. `fn` is kept by the queued work, so it must own what it uses.
    template <class F>
    auto ask(F fn) const -> std::future<std::optional<std::invoke_result_t<F&, Window&>>> {
        using R = std::optional<std::invoke_result_t<F&, Window&>>;
        // Answers nothing if the work is dropped unrun.
        struct Answer {
            std::promise<R> promise;
            bool given = false;
            void give(R value) {
                given = true;
                promise.set_value(std::move(value));
            }
            ~Answer() {
                if (!given)
                    promise.set_value(std::nullopt);
            }
        };
        auto answer = std::make_shared<Answer>();
        auto future = answer->promise.get_future();
        auto work = [app = m_app, label = m_label, answer, fn = std::move(fn)]() mutable {
            Window* w = app->window_by_label(label);
            answer->give(w ? R(fn(*w)) : R(std::nullopt));
        };
        if (m_app->on_main_thread())
            work();
        else
            m_app->post_while_alive(std::move(work));
        return future;
    }

    // As with(), waiting at most `timeout` for the event loop: nothing when the
    // window has gone or the loop did not answer in time (busy, or shutting down).
    template <class F>
    auto with_for(std::chrono::milliseconds timeout, F fn) const
        -> std::optional<std::invoke_result_t<F&, Window&>> {
        auto answer = ask(std::move(fn));
        if (answer.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }

    // The web view's current address, waiting at most `timeout`; fails as uri()
    // does, and also when the loop did not answer in time.
    Result<std::string> uri_for(std::chrono::milliseconds timeout) const {
        auto u = with_for(timeout, [](Window& w) { return w.uri(); });
        if (!u)
            return fail(messages::window_not_found(m_label));
        return *u;
    }

    // Runs fn(Window&) on the event loop without waiting for it: at once when
    // called there, else queued in call order. Nothing runs when the window has
    // gone by then.
    template <class F> void request(F fn) const {
        auto work = [app = m_app, label = m_label, fn = std::move(fn)]() mutable {
            if (Window* w = app->window_by_label(label))
                fn(*w);
        };
        if (m_app->on_main_thread())
            work();
        else
            m_app->post_while_alive(std::move(work));
    }

    // The web view's current address.
    Result<std::string> uri() const {
        auto u = with([](Window& w) { return w.uri(); });
        if (!u)
            return fail(messages::window_not_found(m_label));
        return *u;
    }
    Result<void> navigate(const std::string& url) const {
        return done(with([&](Window& w) {
            w.navigate(url);
            return true;
        }));
    }
    Result<void> eval(const std::string& script) const {
        return done(with([&](Window& w) {
            w.eval(script);
            return true;
        }));
    }
    Result<void> show() const {
        return done(with([](Window& w) {
            w.show();
            return true;
        }));
    }
    // Runs fn(Window&) on the event loop; fails when the window has gone.
    template <class F> Result<void> run(F&& fn) const {
        return done(with([&](Window& w) {
            fn(w);
            return true;
        }));
    }
    Result<void> close() const {
        return done(with([](Window& w) {
            w.close();
            return true;
        }));
    }

    // Removes the session's website data; `done` runs on the event loop. Any thread.
    void clear_browsing_data(std::function<void(Result<void>)> done) const {
        m_app->post_while_alive([app = m_app, label = m_label, done = std::move(done)]() mutable {
            Window* w = app->window_by_label(label);
            if (!w) {
                if (done)
                    done(fail(messages::window_not_found(label)));
                return;
            }
            w->clear_browsing_data(std::move(done));
        });
    }
    // The same, waiting for the result: for workers only, never on the event loop
    // (it would wait for itself), where it fails at once. Fails as a window that
    // has gone when the loop ends first.
    Result<void> clear_browsing_data_and_wait() const {
        if (m_app->on_main_thread())
            return fail("clear_browsing_data_and_wait called on the event loop");
        auto done = std::make_shared<std::promise<Result<void>>>();
        auto result = done->get_future();
        clear_browsing_data([done](Result<void> r) { done->set_value(std::move(r)); });
        while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (m_app->loop_ended())
                return fail(messages::window_not_found(m_label));
        return result.get();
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

} // namespace velto::ws
