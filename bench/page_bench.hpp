#pragma once
// What the benchmarks that drive a page share: a built window-shell
// application serving the benchmark's own assets on the app's scheme, its main
// window with the first page loaded, and running the loop until a condition holds.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "window_shell/application.hpp"

namespace velto::bench {

template <class F> void pump_until(F&& done) {
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

// The application, built; null (with the reason on stderr) when there is no display.
inline std::unique_ptr<ws::Application> make_page_app(const char* program, ws::AssetTable assets) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    ws::AppContext context;
    context.config.identifier = "io.velto.desktop.bench";
    context.assets = assets;
    auto key = ws::draw_invoke_key();
    auto app = std::make_unique<ws::Application>(std::move(context), nullptr, key ? *key : "");
    if (auto built = app->build(); !built) {
        std::fprintf(stderr, "%s: %s (run it under xvfb-run -a)\n", program,
                     built.error().text.c_str());
        return nullptr;
    }
    return app;
}

// Opens the window "main" on the asset `path` and waits until its first page
// has loaded; null (with the reason on stderr) when the window cannot be made.
inline ws::Window* open_main_window(ws::Application& app, const char* path, const char* title) {
    ws::WindowOptions o;
    o.title = title;
    auto w = app.create_window("main", path, o);
    if (!w) {
        std::fprintf(stderr, "%s\n", w.error().text.c_str());
        return nullptr;
    }
    bool loaded = false;
    int id = (*w)->add_listener([&](ws::WindowEvent e) {
        if (e == ws::WindowEvent::page_loaded)
            loaded = true;
    });
    pump_until([&] { return loaded; });
    (*w)->remove_listener(id);
    return *w;
}

} // namespace velto::bench
