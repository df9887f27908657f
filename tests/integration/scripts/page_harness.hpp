#pragma once
// A harness for the shell's page scripts: runs them in a real WebKitWebView under the rig and
// reads back what they did. Link the CMake target velto_page_harness; call gtk_init_check first.
//
// What it sets up
//   A GtkWindow with one WebKitWebView and its own WebKitUserContentManager. The window is shown,
//   or never shown (Visibility::hidden), as the shell's main window is until its splash closes:
//   such a page reports document.visibilityState "hidden" and gets no animation frames.
//   User scripts, all injected at document start, in the top frame only (Frames::top, as the
//   shell does) or in every frame (Frames::all, to prove a script's own top-frame check):
//     1. the preamble (below);
//     2. PageOptions::scripts, in order (for the bridge: main_globals(...) + bridge_script()).
//
// The preamble
//   - window.veltoDesktop.core.invoke(cmd, args) and window.veltoDesktopInternal.invoke(cmd,
//     args): recording stubs of the shell's two page interfaces (leave either out with
//     PageOptions::core_api / internal_api = false). Each call is recorded (kind "call", data
//     {iface: "core"|"internal", cmd, args, id}) and answered with the canned StubReply for
//     (iface, cmd), by default resolve(null). A promise that settles records kind "settled"
//     (data {iface, cmd, id, kind}) just before it settles.
//   - window.__rigStubs: the canned replies of this document ({core: {cmd: reply}, internal:
//     ...}); a test may change them for the current document through eval().
//   - window.__rigRecord(kind, data): records anything (page fixtures use it too).
//   - Records of its own, per document: "load" (window load event), "frame" (the first
//     animation frame after load, data {frame_time}: the frame's time stamp), "message" (every
//     message event: data {data, origin}), "page-error" (an uncaught exception: {message}) and
//     "unhandled-rejection" ({reason}).
//   A frame without the preamble (a child frame under Frames::top) records through
//   /scripts/record.js (tests/fixtures/pages/scripts/record.js), which defines the same
//   __rigRecord and message records when the preamble is absent.
//
// Records
//   Every record reaches the test through a page-world script message handler ("rigRecord")
//   and carries the kind, its data, the frame's href, whether it came from the top frame, a
//   per-document id and the time (ms since the epoch, sub-ms, performance.timeOrigin + now()).
//   A record whose JSON the test side cannot parse (a lone surrogate in a string, say) arrives
//   as kind "bad-record" with the raw text in data.
//
// Pages
//   The stand-in serves tests/fixtures/pages/scripts/ at /scripts/ on every mapped host
//   (rig::url("/scripts/blank.html"), "https://other.example/scripts/child.html", ...).
//   child.html?send=<JSON array> posts each message of the array to its parent on load.
//
// Waiting
//   Nothing here blocks the GTK loop: waits pump it (pump()) between polls and give up after a
//   time-out (default 15 s), returning false or throwing std::runtime_error with a readable text,
//   which GoogleTest reports as a failure of the test.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velto::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A canned answer of a stub page interface.
struct StubReply {
    enum class Kind {
        resolve, // the promise resolves with `value` (after `delay_ms`)
        reject,  // the promise rejects with `value` (after `delay_ms`)
        never,   // the promise never settles
        throws,  // invoke throws an Error whose message is `value`
        returns, // invoke returns `value` itself, not a promise
    };
    Kind kind = Kind::resolve;
    json value = nullptr;
    int delay_ms = 0;

    static StubReply resolve(json value, int delay_ms = 0) {
        return {Kind::resolve, std::move(value), delay_ms};
    }
    static StubReply reject(std::string text, int delay_ms = 0) {
        return {Kind::reject, std::move(text), delay_ms};
    }
    static StubReply never() { return {Kind::never, nullptr, 0}; }
    static StubReply throws(std::string message) { return {Kind::throws, std::move(message), 0}; }
    static StubReply returns(json value) { return {Kind::returns, std::move(value), 0}; }
};

enum class Visibility { shown, hidden };
enum class Frames { top, all };
enum class Iface { core, internal };

struct PageOptions {
    Visibility visibility = Visibility::shown;
    Frames frames = Frames::top;
    bool core_api = true;
    bool internal_api = true;
    std::map<std::string, StubReply> core_replies;
    std::map<std::string, StubReply> internal_replies;
    // Injected after the preamble, each as a user script of its own, in this order.
    std::vector<std::string> scripts;
};

struct Record {
    std::string kind;
    json data;
    std::string href;
    bool top = false;
    std::string doc; // random per document
    double time_ms = 0;

    // For a "call" record: the command, else empty.
    std::string cmd() const;
};

class PageHarness {
  public:
    explicit PageHarness(PageOptions options = {});
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    // Changes a canned reply for the documents loaded from now on.
    void set_reply(Iface iface, const std::string& cmd, StubReply reply);

    // Loads `url` and waits until that load finished. Returns "" or what went wrong.
    std::string load(const std::string& url, std::chrono::milliseconds timeout = 15s);
    // Starts loading `url` without waiting (for pages that navigate on their own).
    void navigate(const std::string& url);

    // Runs `body` as the body of an async function in the top frame's page world and returns
    // its result through JSON (undefined as null). Throws with the JS error's text on failure.
    json eval(std::string_view body, std::chrono::milliseconds timeout = 15s);

    // Pumps the GTK loop until `done` holds; false when `timeout` ran out first.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);
    // Pumps the GTK loop for `span` (for proving that something does NOT happen; keep it short).
    void settle(std::chrono::milliseconds span);

    // Records so far, all or those of one kind.
    std::vector<Record> records(std::string_view kind = {}) const;
    // "call" records of one command (and interface, if given).
    std::vector<Record> calls(std::string_view cmd) const;
    std::vector<Record> calls(std::string_view cmd, Iface iface) const;
    // Waits until at least `count` records satisfy `match`; returns them (fewer on time-out).
    std::vector<Record> wait_for(const std::function<bool(const Record&)>& match,
                                 std::size_t count = 1, std::chrono::milliseconds timeout = 15s);
    std::vector<Record> wait_for_kind(std::string_view kind, std::size_t count = 1,
                                      std::chrono::milliseconds timeout = 15s);
    void clear_records();
    // All records as one readable JSON text, for failure messages.
    std::string dump_records() const;

    // The URIs of the main frame's committed loads, in order; and of its finished loads.
    const std::vector<std::string>& committed() const { return m_committed; }
    const std::vector<std::string>& finished() const { return m_finished; }
    std::string uri() const;
    // Waits until a load of `url` finished in the main frame, counting only the loads from
    // finished()[since] on (take finished().size() before starting the navigation).
    bool wait_for_finished(const std::string& url, std::size_t since,
                           std::chrono::milliseconds timeout = 15s);

    WebKitWebView* view() const { return m_view; }

    // Dispatches what is pending on the default main context.
    static void pump();

  private:
    void install_scripts();
    std::string preamble() const;
    void on_record(const std::string& text);

    static void record_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self);
    static gboolean tls_failed_cb(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                  GTlsCertificateFlags flags, gpointer self);
    static void terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    PageOptions m_options;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_manager = nullptr;
    std::vector<Record> m_records;
    std::vector<std::string> m_committed;
    std::vector<std::string> m_finished;
    std::string m_failure; // the latest load failure (not cancellations) or a crash
    int m_loads_finished = 0;
};

// The desktop bridge script exactly as the build made it (with the platform's domain filled in).
std::string bridge_script();

// The window globals that the shell puts before the bridge in the main window:
// __VT_PANEL_URL, __VT_BOOT_LANG and __VT_SHELL_GATE (false), one line each.
std::string main_globals(std::string_view panel_url, std::string_view boot_lang = "");

// A JavaScript string literal of `text` (JSON, all non-ASCII escaped).
std::string js_string(std::string_view text);

} // namespace velto::test
