/*
 * Checks how a worker thread runs a function on the main loop and waits for its result. The test
 * thread owns the loop and pumps it by hand, or leaves it idle to see the worker released at
 * shutdown.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "window_shell/application.hpp"

namespace velto::ws {
namespace {

using namespace std::chrono_literals;

void pump_until(const std::atomic<bool>& done) {
    // The iteration does not block, because setting `done` does not wake the loop.
    while (!done)
        g_main_context_iteration(nullptr, FALSE);
}

TEST(RunOnMain, AWorkerGetsTheLoopsValueOrItsException) {
    Application app(AppContext{}, nullptr, "key");
    std::atomic<bool> finished{false};
    std::optional<int> value;
    std::string error;
    app.spawn([&] {
        value = *app.run_on_main([&] { return app.on_main_thread() ? 42 : -1; });
        try {
            app.run_on_main([]() -> int { throw std::runtime_error("from the loop"); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // Set last: the atomic store makes the plain `value` and `error` visible to the test
        // thread.
        finished = true;
    });
    pump_until(finished);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(error, "from the loop");
}

TEST(RunOnMain, AWorkerWaitingForTheLoopIsReleasedWhenTheAppGoes) {
    // Declared outside the block, since the queued work refers to `ran` and may outlive the
    // application.
    std::atomic<bool> waiting{false}, ran{false};
    // 0 means not finished, 1 released without a value, 2 got a value.
    std::atomic<int> outcome{0};
    {
        Application app(AppContext{}, nullptr, "key");
        app.spawn([&] {
            waiting = true;
            auto r = app.run_on_main([&] {
                ran = true;
                return 1;
            });
            outcome = r ? 2 : 1;
        });
        while (!waiting)
            std::this_thread::yield();
        // Nobody runs the loop: the worker waits until the application goes,
        // whose shutdown waits for the worker in turn.
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(outcome, 1);
    // The queued work finds the application gone and does nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace velto::ws
