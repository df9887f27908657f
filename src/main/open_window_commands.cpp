#include "main/open_window_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>

#include "common/child_process.hpp"
#include "common/os_error.hpp"
#include "main/open_window.hpp"
#include "main/page_scripts.hpp"
#include "url/url.hpp"
#include "window_shell/window.hpp"

namespace velto::shell::commands {

Result<nlohmann::json> velto_open_window(const CommandContext& call, ws::Application& app,
                                         const std::string& url, std::optional<double> width,
                                         std::optional<double> height,
                                         const std::optional<std::string>& label,
                                         const std::optional<std::string>& title) {
    const std::string_view compiled_start_address = call.compiled_start_address;
    std::string address =
        VELTO_TRY(check_platform_address(url, compiled_start_address, OpenCommand::Window));
    std::string window_label = opened_window_label(label);
    Size size = clamp_size(width, height, kOpenedWindowLimits);
    // The compiled-in address parsed, as the check above has just done.
    std::string panel = url::parse(compiled_start_address)->href();

    auto opened = app.run_on_main([&]() -> Result<nlohmann::json> {
        if (ws::Window* existing = app.window_by_label(window_label)) {
            existing->show();
            existing->focus();
            return nullptr;
        }
        ws::WindowOptions o;
        o.title = title ? *title : std::string(kDefaultOpenedTitle);
        o.width = static_cast<int>(std::lround(size.width));
        o.height = static_cast<int>(std::lround(size.height));
        o.focused = true;
        o.init_scripts = {opened_window_script(panel, desktop_bridge_script())};
        ws::Window* created = VELTO_TRY(app.create_window(window_label, address, std::move(o)));
        created->focus();
        return nullptr;
    });
    if (!opened)
        return fail("the app is closing");
    return std::move(*opened);
}

Result<nlohmann::json> velto_open_app_window(const CommandContext& call, const std::string& url) {
    std::string address =
        VELTO_TRY(check_platform_address(url, call.compiled_start_address, OpenCommand::AppWindow));
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0)
        return os_error(errno);
    // The new instance runs on its own: it is not waited for, and leaves no zombie.
    VELTO_TRY(spawn_detached(SpawnOptions{{std::string(self, static_cast<size_t>(n)), address}}));
    return nullptr;
}

} // namespace velto::shell::commands
