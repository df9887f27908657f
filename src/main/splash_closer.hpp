#pragma once
// Ends the splash: once the page reports ready, or after 8 seconds, the main
// window is shown and focused and the splash window closed.

#include <chrono>
#include <string>

#include "window_shell/application.hpp"

namespace velto::shell {

struct SplashTiming {
    std::chrono::milliseconds first_wait{1500};
    std::chrono::milliseconds poll{100};
    std::chrono::seconds give_up{8};
};

// "splash: closed after {} ms ({})"
std::string splash_closed_line(long long elapsed_ms, bool ready);

// Starts the detached closer thread. Fails when the thread cannot be made.
Result<void> close_splash_when_ready(ws::Application& app, SplashTiming timing = {});

} // namespace velto::shell
