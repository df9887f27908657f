// x_drag_file URI FROM_X FROM_Y TO_X TO_Y: drags URI (as "text/uri-list", the way a
// file manager offers a file) from a small window of its own at root point FROM to
// root point TO and drops it there, moving the real pointer through the XTEST
// extension, so the target sees the drag exactly as it sees a user's.
// Prints one line: "dropped" when the target took the drop, "declined" when the drag
// ended without that; or exits 1 after a line that says what went wrong (no drag
// began, say). Everything goes to standard output, which the tests capture.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Drag {
    std::string uri;
    GdkDragContext* context = nullptr;
    bool mapped = false;
    bool failed = false;
    bool ended = false;
};

// Runs the loop for `time`, or until `done` holds.
template <class F> bool pump_for(std::chrono::milliseconds time, F&& done) {
    auto end = Clock::now() + time;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    return true;
}
void pump_for(std::chrono::milliseconds time) {
    pump_for(time, [] { return false; });
}

Display* xdisplay() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}
void move_to(int x, int y) {
    XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
    XFlush(xdisplay());
    pump_for(30ms);
}
void button(bool down) {
    XTestFakeButtonEvent(xdisplay(), 1, down ? True : False, CurrentTime);
    XFlush(xdisplay());
    pump_for(50ms);
}

void data_get_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
    auto* drag = static_cast<Drag*>(p);
    gchar* uris[] = {drag->uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}
void begin_cb(GtkWidget*, GdkDragContext* context, gpointer p) {
    static_cast<Drag*>(p)->context = context;
}
gboolean failed_cb(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer p) {
    static_cast<Drag*>(p)->failed = true;
    return TRUE; // no animation back to the source
}
void end_cb(GtkWidget*, GdkDragContext*, gpointer p) {
    static_cast<Drag*>(p)->ended = true;
}
gboolean map_cb(GtkWidget*, GdkEvent*, gpointer p) {
    static_cast<Drag*>(p)->mapped = true;
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: x_drag_file URI FROM_X FROM_Y TO_X TO_Y\n");
        return 2;
    }
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);
    Drag drag{argv[1]};
    const int from_x = std::atoi(argv[2]), from_y = std::atoi(argv[3]);
    const int to_x = std::atoi(argv[4]), to_y = std::atoi(argv[5]);
    constexpr int kSize = 40; // the source window, pixels square

    // A pop-up window: placed exactly where it is asked, above every other window.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(window), kSize, kSize);
    gtk_window_move(GTK_WINDOW(window), from_x - kSize / 2, from_y - kSize / 2);
    GtkWidget* source = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), source);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(source, "drag-data-get", G_CALLBACK(data_get_cb), &drag);
    g_signal_connect(source, "drag-begin", G_CALLBACK(begin_cb), &drag);
    g_signal_connect(source, "drag-failed", G_CALLBACK(failed_cb), &drag);
    g_signal_connect(source, "drag-end", G_CALLBACK(end_cb), &drag);
    g_signal_connect(window, "map-event", G_CALLBACK(map_cb), &drag);
    gtk_widget_show_all(window);
    if (!pump_for(10s, [&] { return drag.mapped; })) {
        std::printf("x_drag_file: the source window was never shown\n");
        return 1;
    }
    pump_for(200ms);

    // Press on the source and move past the toolkit's drag threshold.
    move_to(from_x, from_y);
    button(true);
    for (int step = 1; step <= 20 && !drag.context; ++step)
        move_to(from_x + step * 2, from_y + step * 2);
    if (!pump_for(5s, [&] { return drag.context != nullptr; })) {
        button(false);
        std::printf("x_drag_file: no drag began\n");
        return 1;
    }

    // Over to the target in small steps, as a hand moves.
    const int start_x = from_x + 40, start_y = from_y + 40;
    constexpr int kSteps = 12;
    for (int step = 1; step <= kSteps; ++step)
        move_to(start_x + (to_x - start_x) * step / kSteps,
                start_y + (to_y - start_y) * step / kSteps);
    // Stay over the target, moving a pixel to and fro, until it has said that it
    // takes the drag or 3 s have passed: a web view answers only after its page did.
    auto until = Clock::now() + 3s;
    for (int i = 0; Clock::now() < until; ++i) {
        move_to(to_x + (i % 2), to_y);
        if (gdk_drag_context_get_selected_action(drag.context) != 0) {
            pump_for(100ms);
            break;
        }
        pump_for(70ms);
    }
    button(false);
    if (!pump_for(10s, [&] { return drag.ended; })) {
        std::printf("x_drag_file: the drag did not end\n");
        return 1;
    }
    std::printf("%s\n", drag.failed ? "declined" : "dropped");
    return 0;
}
