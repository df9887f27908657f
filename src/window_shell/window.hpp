#pragma once
// One top-level window holding exactly one web view. Used on the event-loop
// thread only; other threads go through WindowRef (window_ref.hpp).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;

namespace velto::ws {

class Application;

struct WindowOptions {
    std::string title;
    int width = 800; // inner size, logical pixels
    int height = 600;
    std::optional<std::pair<int, int>> min_size; // inner, logical pixels
    bool resizable = true;
    bool decorated = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool centered = false;
    bool maximized = false;
    bool visible = true;
    bool focused = false; // focus the window and its web view once shown
    std::optional<std::array<uint8_t, 4>> background; // RGBA of window and web view
    // On: the window takes every drag and drop over its web view itself (and
    // declines it), so nothing dropped reaches the page or navigates the view.
    // Off: drops go to the page's own drag-and-drop handling.
    bool drag_drop_interception = true;
    // Page-world scripts, run at document start in the top frame after the page API.
    std::vector<std::string> init_scripts;
};

// The kinds of permission request a page can raise; every kind that is neither
// location nor camera/microphone is `other`.
enum class PermissionKind { geolocation, user_media, other };

// Decides one permission request from its kind and the page's current address:
// true allows, false denies. Every request gets an answer; the user is never asked.
using PermissionPolicy = std::function<bool(PermissionKind kind, std::string_view page_uri)>;

enum class WindowEvent {
    focused,
    unfocused,
    moved,
    resized,
    close_requested,
    destroyed,
    page_loaded
};

class Window {
  public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    const std::string& label() const { return m_label; }

    // The web view's current address ("" before the first load). Right after an
    // app-initiated load it already shows the new address: never judge a caller by it.
    std::string uri() const;
    // Runs a script in the page's world of the top frame; the result is dropped.
    void eval(std::string_view script);
    // Same, handing the script's completion value as a JSON text (a failure text
    // for an exception) to `done`, on the event loop.
    void eval(std::string_view script, std::function<void(Result<std::string>)> done);
    // Calls `function_body` (an async function body) with `arguments` (a JSON
    // object whose members become its parameters) and awaits a returned promise.
    void call_async(std::string_view function_body, std::string_view arguments_json,
                    std::function<void(Result<std::string>)> done);
    // Loads `url`. While this window is clearing browsing data the load waits
    // until that has ended (the last address asked for wins), so it never goes
    // out with the data it was meant to lose.
    void navigate(std::string_view url);
    // Removes every kind of website data of the app's session (cookies, storage,
    // caches); `done` runs on the event loop once it has ended.
    void clear_browsing_data(std::function<void(Result<void>)> done);

    void show();
    void hide();
    void focus();
    void close(); // as if the user closed it
    void set_title(std::string_view title);
    std::string title() const;
    void maximize();
    void unmaximize();
    void toggle_maximize();
    void minimize();
    void unminimize();
    void set_inner_size(int width, int height);
    // Logical pixels; the toolkit sizes windows in whole pixels.
    void set_inner_size(double width, double height);
    void center();
    void set_decorated(bool on);
    void set_fullscreen(bool on);
    void set_always_on_top(bool on);

    bool is_visible() const;
    bool is_maximized() const;
    bool is_minimized() const { return m_minimized; }
    bool is_fullscreen() const { return m_fullscreen; }
    bool is_focused() const;
    bool is_decorated() const;
    bool is_resizable() const;
    bool is_closable() const;
    bool is_enabled() const;
    bool is_always_on_top() const { return m_always_on_top; }
    int scale_factor() const;
    std::pair<int, int> inner_size() const; // logical pixels
    std::pair<int, int> outer_size() const;
    std::pair<int, int> inner_position() const; // root coordinates, logical pixels
    std::pair<int, int> outer_position() const;
    std::pair<int, int> webview_position() const; // inside the window

    // Switches WebRTC and media streams on for this web view.
    void enable_media_capture();
    // Installs the policy that decides every permission request of this web view.
    void set_permission_policy(PermissionPolicy policy);

    // Window events (focus, close, ...). Returns an id for remove_listener.
    int add_listener(std::function<void(WindowEvent)> listener);
    void remove_listener(int id);

    // For window-shell code that needs WebKit itself.
    WebKitWebView* native_view() const { return m_view; }
    GtkWidget* native_window() const { return m_window; }

  private:
    friend class Application;
    friend struct WindowSignals;
    Window(Application& app, std::string label);
    // The two halves of Application::create_window that are the window's own.
    // Makes the web view in `context` with the page API's scripts, then the
    // window's own, and the top-level window around it, with their signals
    // connected; shows nothing and loads nothing.
    void make_widgets(WebKitWebContext* context, const std::vector<std::string>& page_api_scripts,
                      const WindowOptions& options);
    // Starts loading `address` and shows, maximizes and focuses as `options` ask.
    void load_and_show(const std::string& address, const WindowOptions& options);
    void notify(WindowEvent event);

    Application& m_app;
    std::string m_label;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::map<int, std::function<void(WindowEvent)>> m_listeners;
    PermissionPolicy m_permission_policy;
    int m_next_listener = 1;
    bool m_minimized = false;
    bool m_fullscreen = false;
    bool m_always_on_top = false;
    std::pair<int, int> m_requested_size{0, 0};
    int m_clears_pending = 0;
    std::optional<std::string> m_navigation_after_clear;
    // Lets callbacks that outlive this window see that it has gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velto::ws
