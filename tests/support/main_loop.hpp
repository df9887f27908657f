#pragma once
// Running the GLib main loop of a test program that drives real windows.

#include <glib.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace velto::test {

// Runs what the loop has ready now, without waiting.
inline void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs the loop until `done` holds; throws after `timeout`, naming `what`. The loop
// waits for its next event in between, and a timer wakes it every 50 ms, so the
// deadline is kept even when nothing else happens any more.
template <class F> void pump_until(F&& done, std::chrono::milliseconds timeout, const char* what) {
    struct Tick {
        guint id = g_timeout_add(
            50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        ~Tick() { g_source_remove(id); }
    } tick;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        g_main_context_iteration(nullptr, TRUE);
    }
}

} // namespace velto::test
