#include "main/setup.hpp"

#include <cstdlib>

#include "common/log.hpp"
#include "main/page_scripts.hpp"
#include "main/permission_policy.hpp"
#include "main/signin_window.hpp"
#include "main/splash_closer.hpp"
#include "main/update.hpp"
#include "security_suite/gate.hpp"
#include "security_suite/suite_state.hpp"
#include "signin/start.hpp"
#include "sorvan/installer_slot.hpp"
#include "system_monitor/gate.hpp"
#include "system_monitor/state.hpp"
#include "terminal/gate.hpp"
#include "terminal/terminal_table.hpp"
#include "url/url.hpp"
#include "window_shell/window.hpp"

namespace velto::shell {
namespace {

// Whether an address is a web address. Schemes are case-insensitive, and start-up
// keeps an accepted address as typed ("HTTPS://..."), so the test is too.
bool begins_with_http(std::string_view address) {
    if (address.size() < 4)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if ((address[i] | 0x20) != "http"[i])
            return false;
    return true;
}

// A fatal stop of set-up: nothing can be shown.
[[noreturn]] void stop_setup(const std::string& line) {
    log_line(line);
    std::exit(101);
}

ws::WindowOptions splash_options(const SetupInputs& in, const std::string& lang) {
    ws::WindowOptions o;
    o.title = in.display_name;
    o.width = 640;
    o.height = 400;
    o.resizable = false;
    o.decorated = false;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.centered = true;
    o.visible = true;
    o.background = std::array<uint8_t, 4>{0, 0, 0, 255};
    o.init_scripts = {splash_script(lang)};
    return o;
}

ws::WindowOptions main_options(const SetupInputs& in, const std::string& lang) {
    ws::WindowOptions o;
    o.title = in.display_name;
    o.width = 1280;
    o.height = 800;
    o.min_size = std::pair{480, 360};
    o.maximized = true;
    o.visible = false; // the splash closer shows it
    // Dropped files go to the page's own drag-and-drop handling.
    o.drag_drop_interception = false;
    o.init_scripts = {main_script(in.start_address, lang, desktop_bridge_script())};
    return o;
}

void run_setup(const SetupInputs& in, ws::Application& app) {
    const std::string& compiled = in.compiled_start_address;
    // 1.-4. Managed state, before any page can call.
    app.manage(std::make_shared<UpdateSlot>());
    app.manage(std::make_shared<sorvan::InstallerSlot>());
    // An app's state exists in its own build only (the rule of its commands'
    // gate), so other builds refuse the commands that take it at that parameter.
    if (system_monitor::kAppGate.admits(compiled))
        app.manage(system_monitor::make_initial_state());
    if (terminal::kAppGate.admits(compiled))
        app.manage(std::make_shared<terminal::TerminalTable>());
    if (security_suite::kAppGate.admits(compiled))
        app.manage(security_suite::make_initial_state());

    // 5. The shared sign-in may hand the main window a signed-in page instead.
    std::string window_address = signin::start_signin(in.start_address);

    // 6. An external address, or the built-in page.
    std::string main_content = "index.html";
    if (begins_with_http(window_address)) {
        auto parsed = url::parse(window_address);
        if (!parsed)
            stop_setup("invalid start address: " + window_address);
        main_content = parsed->href();
    }

    // 7. and 8. The splash; without it the closer still shows the main window.
    std::string lang = ui_language();
    (void)app.create_window("splash", "splash.html", splash_options(in, lang));

    // 9. The main window, created hidden and maximized.
    auto main = app.create_window("main", main_content, main_options(in, lang));
    if (!main)
        stop_setup("Failed to setup app: " + main.error().text);

    // 10. and 11. Media capture and the permission policy of the main web view.
    (*main)->enable_media_capture();
    TrustedHost trusted = trusted_host_of(in.start_address);
    if (trusted.installs) {
        (*main)->set_permission_policy(
            [host = trusted.host](ws::PermissionKind kind, std::string_view page_uri) {
                return decide_permission(kind, page_uri, host);
            });
    }

    // 12. The sign-in checks: a sign-out made in another app clears this one too.
    if (signin::shared_signin_enabled()) {
        if (auto started = start_signin_checks(app, in.start_address); !started)
            stop_setup(started.error().text);
    }

    // 13. The splash closer.
    if (auto started = close_splash_when_ready(app); !started)
        stop_setup(started.error().text);
}

} // namespace

ws::SetupHook make_setup_hook(SetupInputs inputs) {
    return [inputs = std::move(inputs)](ws::Application& app) { run_setup(inputs, app); };
}

} // namespace velto::shell
