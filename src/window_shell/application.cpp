#include "window_shell/application.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>

#include <cerrno>

#include "common/os_error.hpp"
#include "common/z85.hpp"

namespace velto::ws {

Application::Application(AppContext context, SetupHook setup, std::string invoke_key)
    : m_context(std::move(context)), m_setup(std::move(setup)), m_invoke_key(std::move(invoke_key)) {}

Application::~Application() = default;

Result<void> Application::build() {
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "cannot open display";
        if (error)
            g_error_free(error);
        if (text.empty())
            text = "cannot open display";
        return fail(text);
    }
    const Icon& icon = m_context.default_icon;
    if (!icon.rgba.empty()) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }
    m_built = true;
    return {};
}

namespace {
gboolean run_setup_cb(gpointer user_data) {
    auto* hook = static_cast<std::function<void()>*>(user_data);
    (*hook)();
    delete hook;
    return G_SOURCE_REMOVE;
}
}  // namespace

int Application::run() {
    if (!m_built)
        return 1;
    if (m_setup) {
        auto* hook = new std::function<void()>([this] { m_setup(*this); });
        g_idle_add(run_setup_cb, hook);
    }
    gtk_main();
    return 0;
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

}  // namespace velto::ws
