#pragma once
// One real window-shell application for a test program: GTK under the rig's
// Xvfb, the real dispatcher and the real access table, with a recording of
// every access decision and of every call that reached the dispatcher.
//
// Besides the program's commands it serves three test commands, granted
// exactly where fm_list is granted: test_slow (a task that waits until
// test_release is called), test_release, and test_echo (a task that answers
// its arguments).

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/dispatcher.hpp"
#include "support/main_loop.hpp"
#include "velto/build_config.hpp"
#include "window_shell/application.hpp"

namespace velto::test {

using nlohmann::json;
using namespace std::chrono_literals;

struct Decision {
    std::string key, label, href;
    bool local = false;
    bool granted = false;
};

struct Reached {
    std::string command, label, href, args;
};

class Shell {
  public:
    static constexpr std::string_view kCompiledStartAddress =
        "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11";

    explicit Shell(ws::AssetTable assets = {}) {
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ws::AppContext context;
        context.config.product_name = "Velto-work";
        context.config.version = std::string(build::kVersion);
        context.config.identifier = "io.velto.desktop.work";
        context.assets = assets;
        auto key = ws::draw_invoke_key();
        if (!key)
            throw std::runtime_error(key.error().text);
        app = std::make_unique<ws::Application>(std::move(context), nullptr, *key);
        auto built = app->build();
        if (!built)
            throw std::runtime_error("window shell: " + built.error().text);
        auto real = shell::make_access_check();
        app->set_access_check([this, real](std::string_view key, std::string_view window,
                                           std::string_view webview,
                                           const ws::CallerOrigin& caller) {
            bool granted = key.starts_with("test_") ? real("fm_list", window, webview, caller)
                                                    : real(key, window, webview, caller);
            std::lock_guard lock(mutex);
            decisions.push_back({std::string(key), std::string(window), caller.url,
                                 caller.kind == ws::CallerOrigin::Kind::local, granted});
            return granted;
        });
        auto dispatcher = shell::make_dispatcher(std::string(kCompiledStartAddress));
        app->set_command_handler([this, dispatcher](ws::PageCall& call) {
            {
                std::lock_guard lock(mutex);
                const json* a = call.args.json();
                reached.push_back(
                    {call.command, call.window_label, call.origin.url, a ? a->dump() : "<bytes>"});
            }
            return test_command(call) || dispatcher(call);
        });
    }

    ~Shell() { release_slow(); }

    // Opens a visible window and waits until a page of it whose address holds
    // `loaded` (any page for "") has loaded.
    ws::Window* open(const std::string& label, const std::string& url,
                     const std::string& loaded = {}) {
        ws::WindowOptions o;
        o.title = "probe " + label;
        o.width = 800;
        o.height = 600;
        auto w = app->create_window(label, url, o);
        if (!w)
            throw std::runtime_error(w.error().text);
        // The load cannot end before the loop runs, which it does only in here.
        wait_loaded(*w, {}, loaded);
        return *w;
    }

    // Calls `start` (which sets a load going; nothing when empty) and waits
    // until a page of `w` whose address holds `part` (any page for "") has
    // loaded. The listener is in place before `start`, so a load that ends
    // while `start` runs the loop (a page script does) counts too.
    void wait_loaded(ws::Window* w, const std::function<void()>& start = {},
                     const std::string& part = {}) {
        bool loaded = false;
        int id = w->add_listener([&](ws::WindowEvent e) {
            if (e == ws::WindowEvent::page_loaded && w->uri().find(part) != std::string::npos)
                loaded = true;
        });
        try {
            if (start)
                start();
            pump_until([&] { return loaded; }, 60s, "a page load");
        } catch (...) {
            w->remove_listener(id);
            throw;
        }
        w->remove_listener(id);
    }

    void navigate(ws::Window* w, const std::string& url) {
        w->navigate(url);
        wait_loaded(w);
    }

    void close(const std::string& label) {
        if (ws::Window* w = app->window_by_label(label))
            w->close();
        pump();
    }

    // Runs an async function body in the page's world; its value as JSON.
    json run_js(ws::Window* w, const std::string& body, const json& args = json::object()) {
        bool done = false;
        Result<std::string> result = fail("not run");
        w->call_async(body, args.dump(), [&](Result<std::string> r) {
            result = std::move(r);
            done = true;
        });
        pump_until([&] { return done; }, 60s, "a page script");
        if (!result)
            throw std::runtime_error("page script failed: " + result.error().text);
        return json::parse(*result);
    }

    // veltoDesktop.core.invoke(cmd, args) in the page: {"ok":true,"value":…} or
    // {"ok":false,"error":…,"type":typeof error}. `bytes` sends a Uint8Array instead.
    json invoke(ws::Window* w, const std::string& cmd, const json& args = json::object(),
                bool bytes = false) {
        return run_js(w, R"(
            const a = __args.bytes ? new Uint8Array([1, 2, 3]) : __args.args;
            try {
                return { ok: true, value: await window.veltoDesktop.core.invoke(__args.cmd, a) };
            } catch (e) {
                return { ok: false, error: e, type: typeof e };
            })",
                      {{"cmd", cmd}, {"args", args}, {"bytes", bytes}});
    }

    std::vector<Decision> decisions_for(std::string_view key) {
        std::lock_guard lock(mutex);
        std::vector<Decision> out;
        for (const auto& d : decisions)
            if (d.key == key)
                out.push_back(d);
        return out;
    }
    std::vector<Reached> reached_for(std::string_view command) {
        std::lock_guard lock(mutex);
        std::vector<Reached> out;
        for (const auto& r : reached)
            if (r.command == command)
                out.push_back(r);
        return out;
    }
    void forget() {
        std::lock_guard lock(mutex);
        decisions.clear();
        reached.clear();
    }

    std::unique_ptr<ws::Application> app;
    std::mutex mutex;
    std::vector<Decision> decisions;
    std::vector<Reached> reached;

  private:
    bool test_command(ws::PageCall& call) {
        if (call.command == "test_slow") {
            app->spawn([this, reply = std::move(call.reply)]() mutable {
                std::unique_lock lock(m_slow_mutex);
                m_slow_cv.wait_for(lock, 30s, [&] { return m_slow_released; });
                m_slow_released = false;
                reply.ok("slow");
            });
            return true;
        }
        if (call.command == "test_release") {
            release_slow();
            call.reply.ok(nullptr);
            return true;
        }
        if (call.command == "test_echo") {
            const json* a = call.args.json();
            app->spawn([reply = std::move(call.reply), value = a ? *a : json(nullptr)]() mutable {
                reply.ok(value);
            });
            return true;
        }
        return false;
    }
    void release_slow() {
        {
            std::lock_guard lock(m_slow_mutex);
            m_slow_released = true;
        }
        m_slow_cv.notify_all();
    }
    std::mutex m_slow_mutex;
    std::condition_variable m_slow_cv;
    bool m_slow_released = false;
};

} // namespace velto::test
