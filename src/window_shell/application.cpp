#include "window_shell/application.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cerrno>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/z85.hpp"
#include "window_shell/builtins.hpp"
#include "window_shell/call_message.hpp"
#include "window_shell/messages.hpp"
#include "window_shell/page_bridge_install.hpp"

namespace velto::ws::embedded {
extern const unsigned char page_api_js[];
extern const std::size_t page_api_js_size;
extern const unsigned char page_bridge_module[];
extern const std::size_t page_bridge_module_size;
} // namespace velto::ws::embedded

namespace velto::ws {
namespace {

constexpr std::string_view kLogPrefix = "[velto-shell] ";

// Task commands are few and short; the blocking pool takes what waits.
size_t async_workers() {
    unsigned n = std::thread::hardware_concurrency();
    return n < 2 ? 2 : (n > 8 ? 8 : n);
}
constexpr size_t kBlockingWorkers = 64;

gboolean run_posted_cb(gpointer data) {
    auto* fn = static_cast<std::move_only_function<void()>*>(data);
    try {
        (*fn)();
    } catch (...) {
        log_line(std::string(kLogPrefix) + "a task on the event loop failed");
    }
    return G_SOURCE_REMOVE;
}

void free_posted_cb(gpointer data) {
    delete static_cast<std::move_only_function<void()>*>(data);
}

std::string text_of(const unsigned char* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

struct EvalDone {
    std::weak_ptr<bool> alive;
    Application* app;
    std::string label;
};

void batch_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalDone> done(static_cast<EvalDone*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value)
        g_object_unref(value);
    if (error)
        g_error_free(error);
    if (done->alive.lock())
        done->app->events().batch_done(done->label);
}

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    const Asset* asset = nullptr;
    if (parsed) {
        const char* host = g_uri_get_host(parsed);
        // Exact asset paths only: no decoding, no index files, no prefixes.
        if (host && std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1)
            asset = assets->find(g_uri_get_path(parsed));
        g_uri_unref(parsed);
    }
    GInputStream* stream;
    WebKitURISchemeResponse* response;
    if (asset) {
        stream = g_memory_input_stream_new_from_data(
            asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
        response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
        webkit_uri_scheme_response_set_content_type(response,
                                                    std::string(asset->mime_type).c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
    } else {
        static constexpr char kBody[] = "Not Found";
        stream = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
        response = webkit_uri_scheme_response_new(stream, sizeof kBody - 1);
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

bool is_local_href(std::string_view href) {
    // location.href is canonical: scheme and host lower case, no default port.
    return href.starts_with(kAppOrigin) && href.size() > kAppOrigin.size() &&
           href[kAppOrigin.size()] == '/';
}

} // namespace

Application::Application(AppContext context, SetupHook setup, std::string invoke_key)
    : m_context(std::move(context)), m_setup(std::move(setup)), m_invoke_key(std::move(invoke_key)),
      m_events([this](const std::string& label) {
          post_to_main([this, alive = std::weak_ptr<bool>(m_alive), label] {
              if (alive.lock())
                  flush_events(label);
          });
      }),
      m_async(std::make_unique<WorkerPool>("async", async_workers(), async_workers())),
      m_blocking(std::make_unique<WorkerPool>("blocking", 0, kBlockingWorkers)) {
    if (m_context.page_api_scripts.empty())
        m_context.page_api_scripts.push_back(
            text_of(embedded::page_api_js, embedded::page_api_js_size));
}

Application::~Application() {
    m_loop_ended = true;
    m_alive.reset();
    m_events.shutdown();
    // Workers may still answer calls; stop them before the windows go.
    m_async.reset();
    m_blocking.reset();
    m_windows.clear();
    if (m_web_context)
        g_object_unref(m_web_context);
}

Result<void> Application::build() {
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error && error->message ? error->message : "";
        if (error)
            g_error_free(error);
        if (text.empty())
            text = "cannot open display";
        return fail(text);
    }
    m_main_thread = std::this_thread::get_id();
    m_events.set_loop_thread(m_main_thread);

    const Icon& icon = m_context.default_icon;
    if (!icon.rgba.empty() && icon.rgba.size() == size_t(icon.width) * icon.height * 4) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    // One persistent store of cookies, storage and caches for every window.
    std::string id =
        m_context.config.identifier.empty() ? "velto-desktop-shell" : m_context.config.identifier;
    char* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    char* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    m_web_context = webkit_web_context_new_with_website_data_manager(data);
    char* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
    g_object_unref(data);
    g_free(data_dir);
    g_free(cache_dir);

    // The page bridge, loaded by every web process of this context, with the invoke key.
    auto bridge =
        install_page_bridge({embedded::page_bridge_module, embedded::page_bridge_module_size},
                            page_bridge_base(g_get_user_runtime_dir(), g_get_user_cache_dir()));
    if (!bridge) {
        g_object_unref(m_web_context);
        m_web_context = nullptr;
        return fail("the page bridge could not be installed: " + bridge.error().text);
    }
    webkit_web_context_set_web_extensions_directory(m_web_context, bridge->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        m_web_context, g_variant_new_string(m_invoke_key.c_str()));

    webkit_web_context_register_uri_scheme(m_web_context, std::string(kAppScheme).c_str(),
                                           scheme_request_cb, &m_context.assets, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());
    m_built = true;
    return {};
}

int Application::run() {
    if (!m_built)
        return 1;
    if (m_setup)
        post_to_main([this, alive = std::weak_ptr<bool>(m_alive)] {
            if (!alive.lock())
                return;
            SetupHook hook = std::move(m_setup);
            hook(*this);
        });
    gtk_main();
    m_loop_ended = true;
    m_events.shutdown();
    return m_exit_status;
}

void Application::exit(int status) {
    post_to_main([this, alive = std::weak_ptr<bool>(m_alive), status] {
        if (!alive.lock())
            return;
        m_exit_status = status;
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

void Application::post_to_main(std::move_only_function<void()> fn) {
    auto* heap = new std::move_only_function<void()>(std::move(fn));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_cb, heap, free_posted_cb);
}

void Application::spawn(WorkerPool::Job job) {
    m_async->post(std::move(job));
}
void Application::spawn_blocking(WorkerPool::Job job) {
    m_blocking->post(std::move(job));
}

Result<void> Application::emit(std::string_view name, std::string payload_json) {
    return m_events.emit(name, std::move(payload_json));
}

Result<void> Application::emit_to(const std::string& label, std::string_view name,
                                  std::string payload_json) {
    return m_events.emit(name, std::move(payload_json), &label);
}

Result<Window*> Application::create_window(const std::string& label, const std::string& url,
                                           WindowOptions options) {
    if (!valid_window_label(label))
        return fail(messages::window_label_invalid(label));
    if (m_windows.contains(label))
        return fail(messages::window_label_taken(label));
    if (!m_built)
        return fail("the application is not built");

    std::unique_ptr<Window> w(new Window(*this, label));
    w->make_widgets(m_web_context, m_context.page_api_scripts, options);
    m_events.add_view(label);
    Window* raw = w.get();
    m_windows.emplace(label, std::move(w));

    std::string address = url;
    if (address.find("://") == std::string::npos) {
        std::string_view path = url;
        while (path.starts_with('/'))
            path.remove_prefix(1);
        address = std::string(kAppOrigin) + "/" + std::string(path);
    }
    raw->load_and_show(address, options);
    return raw;
}

Window* Application::window_by_label(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<Window*> Application::windows() const {
    std::vector<Window*> out;
    for (const auto& [label, w] : m_windows)
        out.push_back(w.get());
    return out;
}

void Application::flush_events(const std::string& label) {
    Window* window = window_by_label(label);
    while (auto script = m_events.take_batch(label)) {
        if (!window || !window->m_view) {
            m_events.batch_done(label);
            continue;
        }
        webkit_web_view_evaluate_javascript(
            window->m_view, script->data(), static_cast<gssize>(script->size()), nullptr, nullptr,
            nullptr, batch_done_cb, new EvalDone{m_alive, this, label});
    }
}

void Application::handle_message(const std::string& label, std::string_view message,
                                 std::shared_ptr<BridgeReply> target) {
    auto envelope = parse_envelope(message);
    if (!envelope) {
        log_line(std::string(kLogPrefix) + "window " + label +
                 ": an unreadable bridge message was dropped");
        target->deliver(false, messages::malformed_call(envelope.error().text));
        return;
    }
    if (!constant_time_equal(envelope->key, m_invoke_key)) {
        log_line(std::string(kLogPrefix) + "window " + label +
                 ": a call without the invoke key was dropped");
        target->deliver(false, messages::malformed_call("the call was dropped"));
        return;
    }
    DetailResult detail = parse_detail(envelope->detail);
    target->set_id(detail.id);
    if (!detail.detail) {
        target->deliver(false, messages::malformed_call(detail.detail.error().text));
        return;
    }
    PageCall call;
    call.command = std::move(detail.detail->command);
    call.args = std::move(detail.detail->args);
    call.document = std::move(detail.detail->document);
    call.window_label = label;
    call.webview_label = label;
    call.origin.kind =
        is_local_href(envelope->href) ? CallerOrigin::Kind::local : CallerOrigin::Kind::remote;
    call.origin.url = std::string(envelope->href);
    call.reply = Reply(std::move(target), call.command);
    call.app = this;
    try {
        route(std::move(call));
    } catch (...) {
        // The call's reply channel answered while unwinding.
    }
}

void Application::route(PageCall call) {
    if (!m_access || !m_access(call.command, call.window_label, call.webview_label, call.origin)) {
        call.reply.fail(messages::not_allowed(call.command));
        return;
    }
    if (call.command.find('/') != std::string::npos) {
        run_builtin(*this, call);
        return;
    }
    if (!m_handler || !m_handler(call)) {
        if (!call.reply.answered())
            call.reply.fail(messages::not_found(call.command));
    }
}

void Application::window_destroyed(const std::string& label) {
    m_events.remove_view(label);
    auto it = m_windows.find(label);
    if (it != m_windows.end()) {
        // Deleted after the signal that reported it has finished.
        Window* dead = it->second.release();
        m_windows.erase(it);
        post_to_main([dead] { delete dead; });
    }
    if (m_windows.empty() && gtk_main_level() > 0)
        gtk_main_quit();
}

Result<std::string> draw_invoke_key() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("failed to draw the invoke key: " + os_error_text(errno), errno);
        }
        got += static_cast<size_t>(n);
    }
    auto key = z85_encode(bytes);
    return *key;
}

bool valid_window_label(std::string_view label) {
    if (label.empty() || label.size() > 128)
        return false;
    for (char c : label)
        if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == ':'))
            return false;
    return true;
}

} // namespace velto::ws
