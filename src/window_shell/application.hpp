#pragma once
// The window-shell application: owns the GTK event loop and, later, every window.

#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "window_shell/app_context.hpp"

namespace velto::ws {

class Application;

// Runs once on the event-loop thread when the loop is ready.
using SetupHook = std::function<void(Application&)>;

class Application {
  public:
    Application(AppContext context, SetupHook setup, std::string invoke_key);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Initialises GTK on this thread. Fails with GTK's reason (no display).
    Result<void> build();
    // Runs the event loop; returns the exit status when it ends.
    int run();

    const AppContext& context() const { return m_context; }

  private:
    AppContext m_context;
    SetupHook m_setup;
    std::string m_invoke_key;
    bool m_built = false;
};

// Draws the per-run invoke key: 16 random bytes from the OS, Z85-encoded (20 characters).
// Fails when the OS gives no random bytes.
Result<std::string> draw_invoke_key();

}  // namespace velto::ws
