#pragma once
// A real window-shell application for the installer and update tests: GTK under
// the rig's Xvfb, windows that run the shell's desktop bridge with the page API,
// and a small command handler that reads the page arguments and calls the
// installer's and the self-update's command bodies directly (the program's own
// dispatcher wires the same bodies). Every call is recorded; a chunk's data is
// recorded as its decoded size.
//
// Routes as the program has them: the installer's begin, chunk, cancel and
// launch and the three update commands on the event loop; install and the
// listing on a blocking worker.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/update.hpp"
#include "sorvan/installer_slot.hpp"
#include "support/main_loop.hpp"
#include "window_shell/application.hpp"

namespace velto::test {

using nlohmann::json;
using namespace std::chrono_literals;

struct ShellCall {
    std::string command;
    json args; // a chunk's "data" replaced by {"decoded": N}
    bool ok = false;
    json reply;         // the value, or the failure text
    double time_ms = 0; // wall clock when it was answered
};

class InstallerShell {
  public:
    // `update_keys`: the keys velto_update_install trusts (a VELTO_UPDATE_KEYS value).
    explicit InstallerShell(std::string update_keys = "");

    // The start address of the store panel on the rig's web host.
    static std::string store_address();

    // Opens a visible window with the desktop bridge and waits for its first load.
    ws::Window* open(const std::string& label, const std::string& url);
    void close(const std::string& label);

    // Runs an async function body in the page's world (`__args` holds `args`);
    // its value as JSON. Throws on a script failure or after `timeout`.
    json run_js(ws::Window* w, const std::string& body, const json& args = json::object(),
                std::chrono::milliseconds timeout = 60s);

    std::vector<ShellCall> calls(std::string_view command = {});
    void forget_calls();

    // Called by velto_update_install's quit thread; records by default.
    std::function<void(int)> exit_app;
    // Called with every recorded call, on the thread that answered it.
    std::function<void(const ShellCall&)> on_call;

    std::unique_ptr<ws::Application> app;
    sorvan::InstallerSlot installer;
    shell::UpdateSlot update;

  private:
    bool handle(ws::PageCall& call);
    void record(const std::string& command, json args, const Result<json>& result);

    std::string m_update_keys;
    std::mutex m_mutex;
    std::vector<ShellCall> m_calls;
};

// Wall-clock milliseconds since the epoch.
double now_ms();

} // namespace velto::test
