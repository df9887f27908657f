#include "main/window_ctl.hpp"

#include "main/open_window.hpp"

namespace velto::shell::commands {

Result<nlohmann::json> velto_window_ctl(const ws::WindowRef& window, const std::string& op,
                                        std::optional<double> width, std::optional<double> height) {
    using W = ws::Window;
    auto request = [&](auto&& fn) -> Result<nlohmann::json> {
        VELTO_TRY(window.run([&](W& w) { fn(w); }));
        return nullptr;
    };
    if (op == "size") {
        Size s = clamp_size(width, height, kWindowCtlLimits);
        (void)window.run([](W& w) { w.set_fullscreen(false); });
        (void)window.run([](W& w) { w.unmaximize(); });
        VELTO_TRY(window.run([&](W& w) { w.set_inner_size(s.width, s.height); }));
        (void)window.run([](W& w) { w.center(); });
        return nullptr;
    }
    if (op == "close")
        return request([](W& w) { w.close(); });
    if (op == "front") {
        (void)window.run([](W& w) { w.show(); });
        return request([](W& w) { w.focus(); });
    }
    if (op == "ontop")
        return request([](W& w) { w.set_always_on_top(true); });
    if (op == "notontop")
        return request([](W& w) { w.set_always_on_top(false); });
    if (op == "framed")
        return request([](W& w) { w.set_decorated(true); });
    if (op == "frameless")
        return request([](W& w) { w.set_decorated(false); });
    if (op == "maximize")
        return request([](W& w) { w.maximize(); });
    if (op == "minimize")
        return request([](W& w) { w.minimize(); });
    if (op == "fullscreen")
        return request([](W& w) { w.set_fullscreen(true); });
    return fail("velto_window_ctl: unknown op");
}

} // namespace velto::shell::commands
