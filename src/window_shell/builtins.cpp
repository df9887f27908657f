#include "window_shell/builtins.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "window_shell/application.hpp"
#include "window_shell/args.hpp"
#include "window_shell/messages.hpp"

namespace velto::ws {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 9> kGroups = {
    "app", "event", "image", "menu", "path", "resource", "tray", "webview", "window"};

// The keyed arguments of a built-in call, read by the one argument reader
// (window_shell/args.hpp): a mistake gets the texts the app's own commands give.
class Args {
  public:
    explicit Args(const PageCall& call) : m_call(call) {}

    Result<std::string> text(std::string_view key) const {
        return read_text(m_call.args, m_call.command, key);
    }
    Result<std::optional<std::string>> optional_text(std::string_view key) const {
        return read_optional_text(m_call.args, m_call.command, key);
    }
    Result<uint64_t> unsigned_int(std::string_view key) const {
        return read_u64(m_call.args, m_call.command, key);
    }
    Result<double> number(std::string_view key) const {
        return read_f64(m_call.args, m_call.command, key);
    }
    Result<std::vector<std::string>> texts(std::string_view key) const {
        return read_texts(m_call.args, m_call.command, key);
    }
    // The payload as JSON text; a missing payload is null.
    std::string payload(std::string_view key) const {
        const json* args = m_call.args.json();
        if (!args || !args->is_object())
            return "null";
        auto it = args->find(key);
        return it == args->end() ? "null"
                                 : it->dump(-1, ' ', false, json::error_handler_t::replace);
    }

  private:
    const PageCall& m_call;
};

using Body = std::function<Result<json>(Application&, const PageCall&, const Args&)>;

json xy(std::pair<int, int> p, int scale) {
    return {{"x", p.first * scale}, {"y", p.second * scale}};
}
json wh(std::pair<int, int> p, int scale) {
    return {{"width", p.first * scale}, {"height", p.second * scale}};
}

// The window a window query is about: the "label" argument, else the caller's.
Result<Window*> target_window(Application& app, const PageCall& call, const Args& args) {
    auto label = args.optional_text("label");
    if (!label)
        return Error(label.error());
    std::string name = label->value_or(call.window_label);
    Window* w = app.window_by_label(name);
    if (!w)
        return fail(messages::window_not_found(name));
    return w;
}

Body window_query(std::function<json(Window&)> read) {
    return [read = std::move(read)](Application& app, const PageCall& call,
                                    const Args& args) -> Result<json> {
        Window* w = VELTO_TRY(target_window(app, call, args));
        return read(*w);
    };
}

json monitor_json(GdkMonitor* monitor) {
    if (!monitor)
        return nullptr;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", {{"x", geometry.x * scale}, {"y", geometry.y * scale}}},
            {"size", {{"width", geometry.width * scale}, {"height", geometry.height * scale}}},
            {"scale_factor", scale},
            {"work_area",
             {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
              {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}}};
}

std::string app_folder(const char* base, const Application& app) {
    std::string id = app.context().config.identifier;
    return (fs::path(base) / id).string();
}

Result<std::string> resolve_directory(const Application& app, std::string_view name) {
    auto special = [](GUserDirectory d) -> Result<std::string> {
        const char* p = g_get_user_special_dir(d);
        if (!p)
            return fail("that folder is not set for this user");
        return std::string(p);
    };
    std::string home = g_get_home_dir();
    if (name == "home")
        return home;
    if (name == "audio")
        return special(G_USER_DIRECTORY_MUSIC);
    if (name == "desktop")
        return special(G_USER_DIRECTORY_DESKTOP);
    if (name == "document")
        return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download")
        return special(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "picture")
        return special(G_USER_DIRECTORY_PICTURES);
    if (name == "public")
        return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "template")
        return special(G_USER_DIRECTORY_TEMPLATES);
    if (name == "video")
        return special(G_USER_DIRECTORY_VIDEOS);
    if (name == "cache")
        return std::string(g_get_user_cache_dir());
    if (name == "config")
        return std::string(g_get_user_config_dir());
    if (name == "data" || name == "local-data")
        return std::string(g_get_user_data_dir());
    if (name == "runtime")
        return std::string(g_get_user_runtime_dir());
    if (name == "temp")
        return std::string(g_get_tmp_dir());
    if (name == "executable")
        return (fs::path(home) / ".local/bin").string();
    if (name == "font")
        return (fs::path(g_get_user_data_dir()) / "fonts").string();
    if (name == "app-config")
        return app_folder(g_get_user_config_dir(), app);
    if (name == "app-data" || name == "app-local-data")
        return app_folder(g_get_user_data_dir(), app);
    if (name == "app-cache")
        return app_folder(g_get_user_cache_dir(), app);
    if (name == "app-log")
        return (fs::path(app_folder(g_get_user_data_dir(), app)) / "logs").string();
    if (name == "resource") {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail("the program's folder is unknown");
        return exe.parent_path().string();
    }
    return fail("unknown directory `" + std::string(name) + "`");
}

std::string normalized(const fs::path& p) {
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s.empty() ? "." : s;
}

const std::map<std::string_view, Body>& bodies() {
    static const std::map<std::string_view, Body> table = {
        // --- application information ---
        {"app/version",
         [](Application& app, const PageCall&, const Args&) -> Result<json> {
             return json(app.context().config.version);
         }},
        {"app/name",
         [](Application& app, const PageCall&, const Args&) -> Result<json> {
             return json(app.context().config.product_name);
         }},
        {"app/identifier",
         [](Application& app, const PageCall&, const Args&) -> Result<json> {
             return json(app.context().config.identifier);
         }},
        {"app/shell-version",
         [](Application&, const PageCall&, const Args&) -> Result<json> {
             return json(std::string(kShellVersion));
         }},
        // The program runs from wherever it was installed; it knows no bundle of its own.
        {"app/bundle-type",
         [](Application&, const PageCall&, const Args&) -> Result<json> { return json(nullptr); }},
        {"app/supports-multiple-windows",
         [](Application&, const PageCall&, const Args&) -> Result<json> { return json(true); }},

        // --- events ---
        {"event/listen",
         [](Application& app, const PageCall& call, const Args& args) -> Result<json> {
             std::string event = VELTO_TRY(args.text("event"));
             uint64_t id = VELTO_TRY(args.unsigned_int("id"));
             app.events().listen(call.webview_label, call.document, id, event);
             return json(id);
         }},
        {"event/unlisten",
         [](Application& app, const PageCall& call, const Args& args) -> Result<json> {
             uint64_t id = VELTO_TRY(args.unsigned_int("id"));
             app.events().unlisten(call.webview_label, call.document, id);
             return json(nullptr);
         }},
        {"event/emit",
         [](Application& app, const PageCall&, const Args& args) -> Result<json> {
             std::string event = VELTO_TRY(args.text("event"));
             VELTO_TRY(app.events().emit(event, args.payload("payload"), nullptr, false));
             return json(nullptr);
         }},
        {"event/emit-to",
         [](Application& app, const PageCall&, const Args& args) -> Result<json> {
             std::string target = VELTO_TRY(args.text("target"));
             std::string event = VELTO_TRY(args.text("event"));
             VELTO_TRY(app.events().emit(event, args.payload("payload"), &target, false));
             return json(nullptr);
         }},

        // --- paths ---
        {"path/resolve-directory",
         [](Application& app, const PageCall&, const Args& args) -> Result<json> {
             std::string directory = VELTO_TRY(args.text("directory"));
             auto rest = VELTO_TRY(args.optional_text("path"));
             std::string base = VELTO_TRY(resolve_directory(app, directory));
             if (rest && !rest->empty())
                 base = normalized(fs::path(base) / *rest);
             return json(base);
         }},
        {"path/resolve",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             auto paths = VELTO_TRY(args.texts("paths"));
             std::error_code ec;
             fs::path p = fs::current_path(ec);
             for (const auto& part : paths)
                 p /= part;
             return json(normalized(p));
         }},
        {"path/normalize",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             std::string path = VELTO_TRY(args.text("path"));
             return json(normalized(path));
         }},
        {"path/join",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             auto paths = VELTO_TRY(args.texts("paths"));
             fs::path p;
             for (const auto& part : paths)
                 p /= part;
             return json(normalized(p));
         }},
        {"path/dirname",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             std::string path = VELTO_TRY(args.text("path"));
             fs::path parent = fs::path(normalized(path)).parent_path();
             if (parent.empty())
                 return fail("the path has no parent");
             return json(parent.string());
         }},
        {"path/extname",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             std::string path = VELTO_TRY(args.text("path"));
             std::string ext = fs::path(path).extension().string();
             if (ext.empty())
                 return fail("the path has no extension");
             return json(ext.substr(1));
         }},
        {"path/basename",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             std::string path = VELTO_TRY(args.text("path"));
             auto ext = VELTO_TRY(args.optional_text("ext"));
             std::string base = fs::path(normalized(path)).filename().string();
             if (base.empty() || base == "/")
                 return fail("the path has no base name");
             if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext))
                 base.resize(base.size() - ext->size());
             return json(base);
         }},
        {"path/is-absolute",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             std::string path = VELTO_TRY(args.text("path"));
             return json(fs::path(path).is_absolute());
         }},

        // --- window queries ---
        {"window/get-all-windows",
         [](Application& app, const PageCall&, const Args&) -> Result<json> {
             json labels = json::array();
             for (Window* w : app.windows())
                 labels.push_back(w->label());
             return labels;
         }},
        {"window/scale-factor", window_query([](Window& w) { return json(w.scale_factor()); })},
        {"window/inner-position",
         window_query([](Window& w) { return xy(w.inner_position(), w.scale_factor()); })},
        {"window/outer-position",
         window_query([](Window& w) { return xy(w.outer_position(), w.scale_factor()); })},
        {"window/inner-size",
         window_query([](Window& w) { return wh(w.inner_size(), w.scale_factor()); })},
        {"window/outer-size",
         window_query([](Window& w) { return wh(w.outer_size(), w.scale_factor()); })},
        {"window/is-fullscreen", window_query([](Window& w) { return json(w.is_fullscreen()); })},
        {"window/is-minimized", window_query([](Window& w) { return json(w.is_minimized()); })},
        {"window/is-maximized", window_query([](Window& w) { return json(w.is_maximized()); })},
        {"window/is-focused", window_query([](Window& w) { return json(w.is_focused()); })},
        {"window/is-decorated", window_query([](Window& w) { return json(w.is_decorated()); })},
        {"window/is-resizable", window_query([](Window& w) { return json(w.is_resizable()); })},
        {"window/is-maximizable", window_query([](Window& w) { return json(w.is_resizable()); })},
        {"window/is-minimizable", window_query([](Window&) { return json(true); })},
        {"window/is-closable", window_query([](Window& w) { return json(w.is_closable()); })},
        {"window/is-visible", window_query([](Window& w) { return json(w.is_visible()); })},
        {"window/is-enabled", window_query([](Window& w) { return json(w.is_enabled()); })},
        {"window/is-always-on-top",
         window_query([](Window& w) { return json(w.is_always_on_top()); })},
        {"window/title", window_query([](Window& w) { return json(w.title()); })},
        {"window/theme", window_query([](Window&) {
             gboolean dark = FALSE;
             g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                          nullptr);
             return json(dark ? "dark" : "light");
         })},
        {"window/current-monitor", window_query([](Window& w) {
             GdkWindow* gdk =
                 w.native_window() ? gtk_widget_get_window(w.native_window()) : nullptr;
             return gdk ? monitor_json(
                              gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk))
                        : json(nullptr);
         })},
        {"window/primary-monitor",
         [](Application&, const PageCall&, const Args&) -> Result<json> {
             GdkDisplay* display = gdk_display_get_default();
             GdkMonitor* m = gdk_display_get_primary_monitor(display);
             if (!m && gdk_display_get_n_monitors(display) > 0)
                 m = gdk_display_get_monitor(display, 0);
             return monitor_json(m);
         }},
        {"window/monitor-from-point",
         [](Application&, const PageCall&, const Args& args) -> Result<json> {
             double x = VELTO_TRY(args.number("x"));
             double y = VELTO_TRY(args.number("y"));
             return monitor_json(
                 gdk_display_get_monitor_at_point(gdk_display_get_default(), int(x), int(y)));
         }},
        {"window/available-monitors",
         [](Application&, const PageCall&, const Args&) -> Result<json> {
             GdkDisplay* display = gdk_display_get_default();
             json out = json::array();
             for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                 out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
             return out;
         }},
        {"window/cursor-position",
         [](Application&, const PageCall&, const Args&) -> Result<json> {
             GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
             GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
             int x = 0, y = 0;
             if (pointer)
                 gdk_device_get_position(pointer, nullptr, &x, &y);
             return json{{"x", x}, {"y", y}};
         }},
        {"window/internal-toggle-maximize", window_query([](Window& w) {
             if (w.is_resizable())
                 w.toggle_maximize();
             return json(nullptr);
         })},

        // --- web-view queries ---
        {"webview/get-all-webviews",
         [](Application& app, const PageCall&, const Args&) -> Result<json> {
             json out = json::array();
             for (Window* w : app.windows())
                 out.push_back({{"label", w->label()}, {"window_label", w->label()}});
             return out;
         }},
        {"webview/position",
         window_query([](Window& w) { return xy(w.webview_position(), w.scale_factor()); })},
        {"webview/size",
         window_query([](Window& w) { return wh(w.inner_size(), w.scale_factor()); })},
    };
    return table;
}

} // namespace

bool builtin_implemented(std::string_view key) {
    return bodies().contains(key);
}

void run_builtin(Application& app, PageCall& call) {
    const auto& table = bodies();
    auto it = table.find(call.command);
    if (it == table.end()) {
        std::string_view group = std::string_view(call.command).substr(0, call.command.find('/'));
        bool known = std::find(kGroups.begin(), kGroups.end(), group) != kGroups.end();
        call.reply.fail(known ? messages::not_supported(call.command)
                              : messages::not_found(call.command));
        return;
    }
    Args args(call);
    call.reply.send(it->second(app, call, args));
}

} // namespace velto::ws
