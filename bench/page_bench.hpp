#pragma once
// What the benchmarks that drive a page share: a built window-shell
// application serving the benchmark's own assets on the app's scheme, its main
// window with the first page loaded, running the loop until a condition holds,
// and the resident memory of this process and of its web processes.

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// The /proc/<pid>/status files of our web processes (children named
// WebKitWebProcess), found once per run so that sampling stays cheap.
inline std::vector<std::filesystem::path> web_processes() {
    std::vector<std::filesystem::path> found;
    const pid_t self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream status(entry.path() / "status");
        std::string line, comm;
        long ppid = -1;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:"))
                comm = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.starts_with("PPid:"))
                ppid = std::atol(line.c_str() + 5);
        }
        if (ppid == self && comm.starts_with("WebKitWebProces"))
            found.push_back(entry.path() / "status");
    }
    return found;
}

// VmRSS in bytes of the processes whose status files are `processes`, summed.
inline double resident_bytes(const std::vector<std::filesystem::path>& processes) {
    double total = 0;
    for (const auto& path : processes) {
        std::ifstream status(path);
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:")) {
                total += double(std::atol(line.c_str() + 6)) * 1024;
                break;
            }
    }
    return total;
}

// Samples the resident memory of two groups of processes every 20 ms while the
// loop runs (pump_until), from its making to its end; keeps the highest sums.
class PeakSampler {
  public:
    PeakSampler(std::vector<std::filesystem::path> ui, std::vector<std::filesystem::path> web)
        : m_ui(std::move(ui)), m_web(std::move(web)) {
        sample();
        m_source = g_timeout_add(20, sample_cb, this);
    }
    ~PeakSampler() { g_source_remove(m_source); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    double ui_peak() {
        sample();
        return m_ui_peak;
    }
    double web_peak() {
        sample();
        return m_web_peak;
    }

  private:
    static gboolean sample_cb(gpointer data) {
        static_cast<PeakSampler*>(data)->sample();
        return G_SOURCE_CONTINUE;
    }
    void sample() {
        m_ui_peak = std::max(m_ui_peak, resident_bytes(m_ui));
        m_web_peak = std::max(m_web_peak, resident_bytes(m_web));
    }
    std::vector<std::filesystem::path> m_ui, m_web;
    double m_ui_peak = 0, m_web_peak = 0;
    guint m_source = 0;
};

} // namespace velto::bench
