/*
 * Wraps one GTK top-level window and the WebKit view inside it. make_widgets builds both and
 * connects the signals, so it must run before load_and_show; from then on the callbacks in
 * WindowSignals turn signals into listener events, keep the state flags and pass page calls to the
 * application with a WebKitReply as the answer channel. destroy_cb clears m_window and m_view,
 * after which methods such as show or navigate do nothing. Scripts and data clearing finish
 * asynchronously: a heap-allocated holder carries the caller's callback as user data, and the
 * finishing callback deletes it.
 */
#include "window_shell/window.hpp"

#include <cmath>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/log.hpp"
#include "window_shell/application.hpp"
#include "window_shell/messages.hpp"
#include "window_shell/page_bridge/protocol.hpp"

namespace velto::ws {
namespace {

// A reply that goes back as the answer to the page bridge's call message.
// WebKit objects are touched on the event loop only, wherever the command
// answered from.
class WebKitReply final : public BridgeReply {
  public:
    // Takes a reference of its own, because the answer may come long after the signal handler that
    // received the message has returned.
    explicit WebKitReply(WebKitUserMessage* message)
        : m_message(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
    ~WebKitReply() override {
        if (m_message)
            release(m_message);
    }
    void send_text(std::string text) override {
        // Moves the reference out of the member, so the destructor finds null and does not release
        // it again; the lambda drops it once the reply is sent.
        WebKitUserMessage* message = std::exchange(m_message, nullptr);
        auto answer = [message, text = std::move(text)] {
            webkit_user_message_send_reply(
                message, webkit_user_message_new(page_bridge::kReplyMessage,
                                                 page_bridge::text_parameter(text)));
            g_object_unref(message);
        };
        // Owning the default main context marks the event loop's thread: there the reply goes out
        // at once, from another thread it is queued.
        if (g_main_context_is_owner(g_main_context_default()))
            answer();
        else
            Application::post_to_main(std::move(answer));
    }

  private:
    // Never reached in practice: Reply always delivers before it lets go.
    static void release(WebKitUserMessage* message) {
        Application::post_to_main([message] { g_object_unref(message); });
    }
    WebKitUserMessage* m_message;
};

// Carries a std::function through WebKit's C user-data pointer.
struct ScriptDone {
    std::function<void(Result<std::string>)> done;
};

// Consumes both arguments: the error is freed, the value unreferenced. A success is JSON text, so
// the string abc comes back with its quotes, and undefined, or a value with no JSON form, comes
// back as null.
Result<std::string> script_result(JSCValue* value, GError* error) {
    if (error) {
        std::string text = error->message ? error->message : "script failed";
        g_error_free(error);
        return fail(text);
    }
    std::string out = "null";
    if (value) {
        if (!jsc_value_is_undefined(value)) {
            char* json = jsc_value_to_json(value, 0);
            if (json) {
                out = json;
                g_free(json);
            }
        }
        g_object_unref(value);
    }
    return out;
}

void eval_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes the holder back from the C pointer, so it is freed when this function ends, whether or
    // not the script succeeded.
    std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    auto r = script_result(value, error);
    // The callback is empty when the caller used the eval overload that takes only a script.
    if (done->done)
        done->done(std::move(r));
}

// Works like eval_done_cb, but an asynchronous WebKit call must be completed by the finish
// function that belongs to it.
void call_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    auto r = script_result(value, error);
    if (done->done)
        done->done(std::move(r));
}

struct ClearDone {
    std::function<void(Result<void>)> done;
};

void clear_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ClearDone> done(static_cast<ClearDone*>(data));
    GError* error = nullptr;
    bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                       &error);
    // Left as it is, the default-constructed result reports success.
    Result<void> r;
    if (!ok) {
        r = fail(error && error->message ? error->message : "clearing browsing data failed");
    }
    if (error)
        g_error_free(error);
    if (done->done)
        done->done(std::move(r));
}

// The window with its frame, in root coordinates: the frame extents once the
// window is realised, before that the size and place the toolkit keeps for it;
// all zero without a window.
GdkRectangle outer_rect(GtkWidget* window) {
    GdkRectangle r{0, 0, 0, 0};
    if (!window)
        return r;
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
        gdk_window_get_frame_extents(gdk, &r);
        return r;
    }
    // This size leaves out the window manager's decorations, so a rectangle taken before the
    // window is realised can be smaller than one taken afterwards.
    gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
    gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
    return r;
}

} // namespace

// ---- signal callbacks: unpack and call a member ----

struct WindowSignals {
    static gboolean user_message_cb(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        // FALSE leaves messages of other names to any further handler.
        if (g_strcmp0(webkit_user_message_get_name(message), page_bridge::kCallMessage) != 0)
            return FALSE;
        auto* window = static_cast<Window*>(data);
        // An exception must not travel through the C frames of GLib's signal emission, so it ends
        // here.
        try {
            std::string_view text;
            GVariant* params = webkit_user_message_get_parameters(message);
            // A parameter of another type leaves the text empty; the call is still handed on with
            // its reply channel instead of being dropped here.
            if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) {
                gsize size = 0;
                // The text is a view into the message's own data, not a copy, so it must not be
                // used once the message is gone.
                const void* bytes = g_variant_get_fixed_array(params, &size, 1);
                text = std::string_view(static_cast<const char*>(bytes), size);
            }
            window->m_app.handle_message(window->m_label, text,
                                         std::make_shared<WebKitReply>(message));
        } catch (...) {
            log_line("[velto-shell] a page call failed in the window shell");
        }
        // We answer every call ourselves.
        return TRUE;
    }

    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        // Commit is the moment the new document replaces the old one. A navigation that fails
        // before it leaves the old page in place with its event subscriptions.
        if (event == WEBKIT_LOAD_COMMITTED)
            window->m_app.events().reset_view(window->m_label);
        else if (event == WEBKIT_LOAD_FINISHED)
            window->notify(WindowEvent::page_loaded);
    }
    static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        // Pages open windows only through the app's own commands: a popup would
        // share this window's content manager and so its label's grants.
        return nullptr;
    }
    static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Window*>(data)->notify(WindowEvent::close_requested);
        // FALSE lets GTK carry out its default, which destroys the window; the destroyed event
        // then follows from destroy_cb.
        return FALSE;
    }
    static void destroy_cb(GtkWidget*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        // Cleared before the listeners run, so a listener that calls back into this object finds
        // no window and does not touch a widget that is being destroyed.
        window->m_window = nullptr;
        window->m_view = nullptr;
        window->notify(WindowEvent::destroyed);
        // Comes after the notification, so listeners have heard of the end before the application
        // is told.
        window->m_app.window_destroyed(window->m_label);
    }
    static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Window*>(data)->notify(WindowEvent::focused);
        return FALSE;
    }
    static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Window*>(data)->notify(WindowEvent::unfocused);
        return FALSE;
    }
    static gboolean state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        window->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        window->m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        // A state event can raise this flag but not lower it: if the flag was set on request and
        // the window manager reports no above state, it stays true. set_always_on_top(false)
        // lowers it.
        window->m_always_on_top =
            (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0 || window->m_always_on_top;
        return FALSE;
    }
    static gboolean permission_cb(WebKitWebView* view, WebKitPermissionRequest* request,
                                  gpointer data) {
        auto* window = static_cast<Window*>(data);
        // Requests of other types also reach the policy, marked as other, so it decides about them
        // too.
        PermissionKind kind = PermissionKind::other;
        if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
            kind = PermissionKind::geolocation;
        else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
            kind = PermissionKind::user_media;
        const char* uri = webkit_web_view_get_uri(view);
        bool allow = false;
        try {
            // No policy, or a policy that throws, means the request is denied. A view without an
            // address is passed as an empty string.
            allow =
                window->m_permission_policy && window->m_permission_policy(kind, uri ? uri : "");
        } catch (...) {
            allow = false;
        }
        if (allow)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE; // decided here: no later handler and no default applies
    }
    static gboolean configure_cb(GtkWidget*, GdkEventConfigure*, gpointer data) {
        // GTK sends configure-event for moves as well as size changes, so a listener can get
        // resized with the size unchanged.
        static_cast<Window*>(data)->notify(WindowEvent::resized);
        return FALSE;
    }
    // A window that intercepts drops answers every drag over its web view itself,
    // before the view's own handlers, so a dropped file or link never reaches the
    // page nor makes the view load it. Nothing in the shell takes dropped data, so
    // the drag is declined: its source keeps what it offered.
    static gboolean drag_motion_cb(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                   gpointer) {
        // An action of zero tells the drag source that a drop here would not be accepted; TRUE
        // claims the drag, so the view's own handler is not asked.
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    static gboolean drag_drop_cb(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                 gpointer) {
        // The first FALSE reports the drop as failed, the second tells the source not to delete
        // its data.
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    static void drag_leave_cb(GtkWidget* view, GdkDragContext*, guint, gpointer) {
        // This signal has no return value that could end its emission, so it is stopped by name.
        // Handlers connected with g_signal_connect run before the view's built-in one, which
        // therefore never sees it.
        g_signal_stop_emission_by_name(view, "drag-leave");
    }
    static void drag_data_received_cb(GtkWidget* view, GdkDragContext*, gint, gint,
                                      GtkSelectionData*, guint, guint, gpointer) {
        g_signal_stop_emission_by_name(view, "drag-data-received");
    }
};

Window::Window(Application& app, std::string label) : m_app(app), m_label(std::move(label)) {}

Window::~Window() {
    // The content manager is released even when the window is already gone, since destroy_cb
    // leaves this reference alone.
    if (m_content) {
        g_signal_handlers_disconnect_by_data(m_content, this);
        g_object_unref(m_content);
    }
    if (m_window) {
        GtkWidget* w = std::exchange(m_window, nullptr);
        // Must come before gtk_widget_destroy: otherwise destroy_cb would run on an object in the
        // middle of its destructor. A Window deleted while its widgets still exist therefore sends
        // no destroyed event and does not call window_destroyed.
        g_signal_handlers_disconnect_by_data(w, this);
        if (m_view)
            g_signal_handlers_disconnect_by_data(m_view, this);
        m_view = nullptr;
        gtk_widget_destroy(w);
    }
}

void Window::make_widgets(WebKitWebContext* context,
                          const std::vector<std::string>& page_api_scripts,
                          const WindowOptions& o) {
    // One content manager per window, with the page API first, then the window's own scripts.
    m_content = webkit_user_content_manager_new();
    // Scripts run in the order they are added, so a window's own script can already use the page
    // API. Both lists go into the top frame only, not into embedded frames.
    for (const auto* scripts : {&page_api_scripts, &o.init_scripts})
        for (const auto& source : *scripts) {
            WebKitUserScript* s = webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(m_content, s);
            // The manager keeps its own reference to the script, so this one can go.
            webkit_user_script_unref(s);
        }

    // The context and the content manager can be set only while the view is being constructed.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", m_content, nullptr));
    g_signal_connect(m_view, "load-changed", G_CALLBACK(WindowSignals::load_changed_cb), this);
    g_signal_connect(m_view, "create", G_CALLBACK(WindowSignals::create_cb), this);
    // Page calls arrive from the page bridge in the web process.
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(WindowSignals::user_message_cb),
                     this);
    if (o.drag_drop_interception) {
        g_signal_connect(m_view, "drag-motion", G_CALLBACK(WindowSignals::drag_motion_cb), this);
        g_signal_connect(m_view, "drag-drop", G_CALLBACK(WindowSignals::drag_drop_cb), this);
        g_signal_connect(m_view, "drag-leave", G_CALLBACK(WindowSignals::drag_leave_cb), this);
        g_signal_connect(m_view, "drag-data-received",
                         G_CALLBACK(WindowSignals::drag_data_received_cb), this);
    }
    // A page kept for going back would come back without its event
    // subscriptions (they end when the next page commits) and never hear of
    // them again: going back loads the page anew instead.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(m_view), FALSE);

    GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    m_window = GTK_WIDGET(win);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    gtk_window_set_resizable(win, o.resizable);
    gtk_window_set_decorated(win, o.decorated);
    if (o.always_on_top) {
        gtk_window_set_keep_above(win, TRUE);
        // Keeping above is only a request to the window manager, whose answer arrives later in
        // state_cb; until then the flag shows what was asked for.
        m_always_on_top = true;
    }
    gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
    if (o.centered)
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (o.min_size) {
        GdkGeometry hints{};
        hints.min_width = o.min_size->first;
        hints.min_height = o.min_size->second;
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (o.background) {
        // Maps channels from 0..255 to 0..1: {255, 128, 0, 255} becomes about 1.0, 0.502, 0.0,
        // 1.0. The divisor must be a floating-point number, as integer division would turn each
        // value below 255 into 0.
        GdkRGBA rgba{(*o.background)[0] / 255.0, (*o.background)[1] / 255.0,
                     (*o.background)[2] / 255.0, (*o.background)[3] / 255.0};
        webkit_web_view_set_background_color(m_view, &rgba);
        char* color = gdk_rgba_to_string(&rgba);
        // The GTK window behind the view gets the same colour through CSS; the values above give
        // rgb(255,128,0).
        std::string css = std::string("window { background-color: ") + color + "; }";
        g_free(color);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(win)),
                                       GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The style context holds its own reference to the provider.
        g_object_unref(provider);
    }
    // The view was created with a floating reference, which the container takes over; destroying
    // the window therefore releases the view too.
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(m_view));
    g_signal_connect(win, "delete-event", G_CALLBACK(WindowSignals::delete_cb), this);
    g_signal_connect(win, "destroy", G_CALLBACK(WindowSignals::destroy_cb), this);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(WindowSignals::focus_in_cb), this);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(WindowSignals::focus_out_cb), this);
    g_signal_connect(win, "window-state-event", G_CALLBACK(WindowSignals::state_cb), this);
    g_signal_connect(win, "configure-event", G_CALLBACK(WindowSignals::configure_cb), this);
}

void Window::load_and_show(const std::string& address, const WindowOptions& o) {
    // Both widgets are used without a check here, so make_widgets must have run and the window
    // must still exist.
    GtkWindow* win = GTK_WINDOW(m_window);
    webkit_web_view_load_uri(m_view, address.c_str());
    // Showing a GTK window does not show its children, so the view is shown separately, even when
    // the window itself is to stay hidden.
    gtk_widget_show(GTK_WIDGET(m_view));
    // Asked for before the window is shown, so it can appear maximised from the start; GTK keeps
    // the request until then.
    if (o.maximized)
        gtk_window_maximize(win);
    if (o.visible)
        gtk_widget_show(GTK_WIDGET(win));
    // gtk_window_present also shows a hidden window, so `focused` brings the window up even when
    // `visible` is false.
    if (o.focused) {
        gtk_window_present(win);
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
    }
}

void Window::enable_media_capture() {
    if (!m_view)
        return;
    // Only switches the features on. A page that asks for camera or microphone still raises a
    // permission request, which the policy in permission_cb answers.
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

void Window::set_permission_policy(PermissionPolicy policy) {
    if (!m_view)
        return;
    // Has to be read before the next line overwrites the member.
    bool connected = static_cast<bool>(m_permission_policy);
    m_permission_policy = std::move(policy);
    // Replacing one policy with another needs no second connection, because permission_cb reads
    // the member at each request.
    if (!connected && m_permission_policy)
        g_signal_connect(m_view, "permission-request", G_CALLBACK(WindowSignals::permission_cb),
                         this);
}

void Window::notify(WindowEvent event) {
    // Listeners may add or remove listeners: walk a copy.
    auto listeners = m_listeners;
    // Walking the copy means that a listener removed during the walk may still be called this
    // once, and one added during it first hears the next event. Empty functions are skipped, as
    // calling one would throw.
    for (auto& [id, fn] : listeners)
        if (fn)
            fn(event);
}

int Window::add_listener(std::function<void(WindowEvent)> listener) {
    // Ids count upwards and are not handed out again, so an old id cannot remove a newer listener.
    int id = m_next_listener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void Window::remove_listener(int id) {
    // An id that is unknown or already removed has no effect.
    m_listeners.erase(id);
}

std::string Window::uri() const {
    if (!m_view)
        return "";
    const char* u = webkit_web_view_get_uri(m_view);
    return u ? u : "";
}

void Window::eval(std::string_view script) {
    eval(script, nullptr);
}

void Window::eval(std::string_view script, std::function<void(Result<std::string>)> done) {
    // Without a view the callback runs before this method returns, otherwise later from the event
    // loop; callers must cope with both orders.
    if (!m_view) {
        if (done)
            done(fail(messages::window_not_found(m_label)));
        return;
    }
    // The length is passed along, so the script need not end in a null character.
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, eval_done_cb,
                                        new ScriptDone{std::move(done)});
}

void Window::call_async(std::string_view function_body, std::string_view arguments_json,
                        std::function<void(Result<std::string>)> done) {
    if (!m_view) {
        if (done)
            done(fail(messages::window_not_found(m_label)));
        return;
    }
    // Stays null when the caller gives no arguments; the body then runs unchanged and must not
    // refer to __args.
    GVariant* args = nullptr;
    if (!arguments_json.empty()) {
        // The arguments travel as one string and are parsed by the page's own JSON.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "__json",
                              g_variant_new_string(std::string(arguments_json).c_str()));
        args = g_variant_builder_end(&builder);
    }
    std::string body(function_body);
    // WebKit offers each dictionary key to the function as a variable, here __json. With the
    // arguments {"n":2}, the body "return __args.n + 1;" yields 3, and the callback receives the
    // text 3. The text is a function body, so it must use return to give a result.
    if (args)
        body = "const __args = JSON.parse(__json);\n" + body;
    webkit_web_view_call_async_javascript_function(
        m_view, body.c_str(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
        call_done_cb, new ScriptDone{std::move(done)});
}

void Window::navigate(std::string_view url) {
    if (!m_view)
        return;
    // While data is being cleared the address is only remembered, so the new page does not store
    // data that the running clear could remove. A later call replaces the remembered address, and
    // just the last one is loaded.
    if (m_clears_pending > 0) {
        m_navigation_after_clear = std::string(url);
        return;
    }
    webkit_web_view_load_uri(m_view, std::string(url).c_str());
}

void Window::clear_browsing_data(std::function<void(Result<void>)> done) {
    if (!m_view) {
        if (done)
            done(fail(messages::window_not_found(m_label)));
        return;
    }
    // A count rather than a flag, because clears can overlap: with two running, the end of the
    // first takes it from 2 to 1 and the address keeps waiting; the second takes it to 0 and the
    // load starts.
    ++m_clears_pending;
    auto ended = [this, alive = std::weak_ptr<bool>(m_alive),
                  done = std::move(done)](Result<void> r) {
        // The clear may end after this Window has been deleted. The weak pointer is tested first,
        // so in that case no member is touched.
        if (alive.lock() && --m_clears_pending == 0 && m_navigation_after_clear) {
            std::string url = std::move(*m_navigation_after_clear);
            m_navigation_after_clear.reset();
            // The count is 0 by now, so navigate loads the address instead of storing it again.
            navigate(url);
        }
        // Runs after a waiting navigation has been started, and also when the Window no longer
        // exists.
        if (done)
            done(std::move(r));
    };
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(m_view);
    // A time span of 0 means data of any age. The data manager is that of the view's web context,
    // so other windows sharing the context lose their data as well.
    webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, clear_done_cb,
                                      new ClearDone{std::move(ended)});
}

void Window::show() {
    if (m_window)
        gtk_widget_show(m_window);
}
void Window::hide() {
    if (m_window)
        gtk_widget_hide(m_window);
}
void Window::focus() {
    if (m_window)
        gtk_window_present(GTK_WINDOW(m_window));
}
void Window::close() {
    if (!m_window)
        return;
    // gtk_widget_destroy emits no delete-event, so listeners are told here; the destroyed event
    // then comes from destroy_cb.
    notify(WindowEvent::close_requested);
    gtk_widget_destroy(m_window);
}
void Window::set_title(std::string_view title) {
    if (m_window)
        gtk_window_set_title(GTK_WINDOW(m_window), std::string(title).c_str());
}
std::string Window::title() const {
    const char* t = m_window ? gtk_window_get_title(GTK_WINDOW(m_window)) : nullptr;
    return t ? t : "";
}
void Window::maximize() {
    if (m_window)
        gtk_window_maximize(GTK_WINDOW(m_window));
}
void Window::unmaximize() {
    if (m_window)
        gtk_window_unmaximize(GTK_WINDOW(m_window));
}
void Window::toggle_maximize() {
    if (is_maximized())
        unmaximize();
    else
        maximize();
}
void Window::minimize() {
    if (m_window)
        gtk_window_iconify(GTK_WINDOW(m_window));
}
void Window::unminimize() {
    if (m_window)
        gtk_window_deiconify(GTK_WINDOW(m_window));
}
void Window::set_inner_size(int width, int height) {
    // Remembered for center(), which may run before GTK reports the new size.
    m_requested_size = {width, height};
    if (m_window)
        gtk_window_resize(GTK_WINDOW(m_window), width, height);
}
void Window::set_inner_size(double width, double height) {
    // Rounds to the nearest whole pixel: 799.5 becomes 800 and 800.4 becomes 800, where a plain
    // cast would cut 799.9 down to 799.
    set_inner_size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}
void Window::center() {
    if (!m_window)
        return;
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkWindow* native = gtk_widget_get_window(m_window);
    // A realised window is centred on the monitor it is on, one not yet realised on the primary
    // monitor.
    GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native)
                                 : gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor, so the first one serves instead; with no monitor at
    // all the window stays where it is.
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // A resize asked for just before is not reported by the toolkit until the
    // window manager confirms it, so the size asked for counts.
    int width = m_requested_size.first, height = m_requested_size.second;
    // No usable size was asked for, so the toolkit's current one is taken.
    if (width <= 0 || height <= 0)
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    // The work area leaves out panels and may not start at zero. For an area of 1920x1048 at 0,32
    // and a window of 800x600, x is 0 + 1120 / 2 = 560 and y is 32 + 448 / 2 = 256.
    gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
}
void Window::set_decorated(bool on) {
    if (m_window)
        gtk_window_set_decorated(GTK_WINDOW(m_window), on);
}
void Window::set_fullscreen(bool on) {
    if (!m_window)
        return;
    if (on)
        gtk_window_fullscreen(GTK_WINDOW(m_window));
    else
        gtk_window_unfullscreen(GTK_WINDOW(m_window));
}
void Window::set_always_on_top(bool on) {
    if (m_window)
        gtk_window_set_keep_above(GTK_WINDOW(m_window), on);
    // Recorded even without a window, and without waiting for the window manager.
    m_always_on_top = on;
}

bool Window::is_visible() const {
    // Tells whether the window has been shown, not whether the user can see it: a minimised or
    // covered window still counts as visible.
    return m_window && gtk_widget_get_visible(m_window);
}
bool Window::is_maximized() const {
    return m_window && gtk_window_is_maximized(GTK_WINDOW(m_window));
}
bool Window::is_focused() const {
    return m_window && gtk_window_is_active(GTK_WINDOW(m_window));
}
bool Window::is_decorated() const {
    return m_window && gtk_window_get_decorated(GTK_WINDOW(m_window));
}
bool Window::is_resizable() const {
    return m_window && gtk_window_get_resizable(GTK_WINDOW(m_window));
}
bool Window::is_closable() const {
    return m_window && gtk_window_get_deletable(GTK_WINDOW(m_window));
}
bool Window::is_enabled() const {
    return m_window && gtk_widget_get_sensitive(m_window);
}
int Window::scale_factor() const {
    // Without a window the neutral factor 1 leaves sizes unchanged when a caller multiplies or
    // divides by it.
    return m_window ? gtk_widget_get_scale_factor(m_window) : 1;
}

std::pair<int, int> Window::inner_size() const {
    if (!m_view)
        return {0, 0};
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(m_view), &a);
    // Before its first layout a widget reports a placeholder allocation of 1x1; the window's own
    // size is the better answer until then.
    if (a.width <= 1 && a.height <= 1 && m_window) {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
        return {w, h};
    }
    return {a.width, a.height};
}

std::pair<int, int> Window::outer_size() const {
    const GdkRectangle r = outer_rect(m_window);
    return {r.width, r.height};
}

std::pair<int, int> Window::inner_position() const {
    if (!m_window)
        return {0, 0};
    GdkWindow* gdk = gtk_widget_get_window(m_window);
    int x = 0, y = 0;
    // Gives the corner of the content area without the frame, and 0,0 until the window is
    // realised. With a title bar 30 pixels high, no side borders and outer_position at 100,100,
    // this is 100,130.
    if (gdk)
        gdk_window_get_origin(gdk, &x, &y);
    return {x, y};
}

std::pair<int, int> Window::outer_position() const {
    const GdkRectangle r = outer_rect(m_window);
    return {r.x, r.y};
}

std::pair<int, int> Window::webview_position() const {
    if (!m_view)
        return {0, 0};
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(m_view), &a);
    // The position is relative to the window, not the screen. Before the first layout GTK reports
    // -1 for both coordinates, which becomes 0 here.
    return {a.x < 0 ? 0 : a.x, a.y < 0 ? 0 : a.y};
}

} // namespace velto::ws
