/*
 * Waits on a detached thread for the page_ready flag or the time limit, logs which came first,
 * then posts the window changes to the event loop. The thread and the posted request hold `app` by
 * reference, so it must outlive both.
 */
#include "main/splash_closer.hpp"

#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "main/page_gate.hpp"
#include "window_shell/window.hpp"

namespace velto::shell {

std::string splash_closed_line(long long elapsed_ms, bool ready) {
    return "splash: closed after " + std::to_string(elapsed_ms) + " ms (" +
           (ready ? "page ready" : "timeout") + ")";
}

Result<void> close_splash_when_ready(ws::Application& app, SplashTiming timing) {
    try {
        std::thread([&app, timing] {
            using clock = std::chrono::steady_clock;
            // Taken before the first wait, so that wait counts towards the limit and the logged
            // time.
            const auto t0 = clock::now();
            std::this_thread::sleep_for(timing.first_wait);
            while (!page_ready.load()) {
                // The cast drops fractions: 7999 ms counts as 7 s, so a limit of 8 ends the loop
                // at the first poll from 8000 ms on.
                auto whole_seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(clock::now() - t0);
                if (whole_seconds >= timing.give_up)
                    break;
                std::this_thread::sleep_for(timing.poll);
            }
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0);
            log_line(splash_closed_line(elapsed.count(), page_ready.load()));
            // Requests to the event loop; this thread does not wait for them.
            ws::Application::post_to_main([&app] {
                // Looked up only now, on the loop, as either window may be absent by then.
                if (ws::Window* main = app.window_by_label("main")) {
                    main->show();
                    main->focus();
                }
                if (ws::Window* splash = app.window_by_label("splash"))
                    splash->close();
            });
        }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the splash closer: ") + e.what());
    }
    return {};
}

} // namespace velto::shell
