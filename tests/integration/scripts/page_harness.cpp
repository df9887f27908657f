/*
 * Drives a real WebKitGTK view for the tests and collects what its pages report. A preamble
 * injected ahead of the test's scripts plays the desktop interfaces and posts JSON text to a
 * message handler; record_cb() passes it to on_record(), which adds to the list the tests search.
 * Load signals fill the lists of addresses, the load counter and the failure text that load() and
 * wait_for_finished() watch. Signals and eval() results arrive while the default GLib main context
 * is pumped, so the waits here go through wait_until(), which pumps between checks. Replies and
 * scripts are fixed in the injected text, so a change reaches only documents that start later.
 */
#include "page_harness.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VELTO_DESKTOP_BRIDGE_JS
#error "VELTO_DESKTOP_BRIDGE_JS must name the bridge script the build made"
#endif

namespace velto::test {

namespace {

// The same name stands in the signal detail "script-message-received::rigRecord" and in the
// preamble's messageHandlers lookup. Change them together, or no records arrive.
constexpr const char* kRecordHandler = "rigRecord";

// The preamble's text; @CONFIG@ becomes the canned replies and which interfaces exist.
constexpr std::string_view kPreamble = R"JS((function () {
  "use strict";
  var config = @CONFIG@;
  var doc = Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  var handler = window.webkit.messageHandlers.rigRecord;
  var isTop = window === window.top;
  function record(kind, data) {
    var text;
    try {
      text = JSON.stringify({ kind: String(kind), data: data === undefined ? null : data,
                              href: String(location.href), top: isTop, doc: doc,
                              time: performance.timeOrigin + performance.now() });
    } catch (e) {
      text = JSON.stringify({ kind: "bad-record", data: String(e), href: String(location.href),
                              top: isTop, doc: doc, time: performance.timeOrigin + performance.now() });
    }
    handler.postMessage(text);
  }
  Object.defineProperty(window, "__rigRecord", { value: record });
  window.__rigStubs = config.replies;
  var seq = 0;
  function stub(iface) {
    return function (cmd, args) {
      var id = ++seq;
      record("call", { iface: iface, cmd: cmd, args: args === undefined ? null : args, id: id });
      var table = window.__rigStubs[iface] || {};
      var r = Object.prototype.hasOwnProperty.call(table, cmd) ? table[cmd]
                                                              : { kind: "resolve", value: null };
      if (r.kind === "throws") throw new Error(r.value);
      if (r.kind === "returns") return r.value;
      return new Promise(function (resolve, reject) {
        if (r.kind === "never") return;
        function settle() {
          record("settled", { iface: iface, cmd: cmd, id: id, kind: r.kind });
          if (r.kind === "reject") reject(r.value);
          else resolve(r.value);
        }
        if (r.delay_ms > 0) setTimeout(settle, r.delay_ms);
        else settle();
      });
    };
  }
  if (config.core) window.veltoDesktop = { core: { invoke: stub("core") } };
  if (config.internal) window.veltoDesktopInternal = { invoke: stub("internal") };
  window.addEventListener("error", function (e) {
    record("page-error", { message: String(e.message) });
  });
  window.addEventListener("unhandledrejection", function (e) {
    record("unhandled-rejection", { reason: String(e.reason) });
  });
  window.addEventListener("message", function (e) {
    var data;
    try { data = JSON.parse(JSON.stringify(e.data)); } catch (x) { data = String(e.data); }
    record("message", { data: data === undefined ? null : data, origin: e.origin });
  });
  window.addEventListener("load", function () {
    record("load", {});
    requestAnimationFrame(function (t) {
      record("frame", { frame_time: performance.timeOrigin + t });
    });
  });
})();
)JS";

// The enumerator's value is the index, so the names must keep the order of the enumerators. The
// preamble compares these texts: a kind it has no branch for would simply resolve.
json reply_json(const StubReply& r) {
    static constexpr const char* names[] = {"resolve", "reject", "never", "throws", "returns"};
    return {
        {"kind", names[static_cast<int>(r.kind)]}, {"value", r.value}, {"delay_ms", r.delay_ms}};
}

// Starts from an object so that an empty map gives {} and not null.
json replies_json(const std::map<std::string, StubReply>& replies) {
    json out = json::object();
    for (const auto& [cmd, reply] : replies)
        out[cmd] = reply_json(reply);
    return out;
}

std::string dump_ascii(const json& j) {
    return j.dump(-1, ' ', /*ensure_ascii=*/true);
}

} // namespace

// Gives "" for other kinds of record. The object test comes first because value() throws on
// anything that is not an object.
std::string Record::cmd() const {
    if (kind != "call" || !data.is_object())
        return {};
    return data.value("cmd", "");
}

PageHarness::PageHarness(PageOptions options) : m_options(std::move(options)) {
    // This reference belongs to the harness and is released in the destructor; the view holds its
    // own.
    m_manager = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a listener.
    g_signal_connect(m_manager, "script-message-received::rigRecord", G_CALLBACK(record_cb), this);
    if (!webkit_user_content_manager_register_script_message_handler(m_manager, kRecordHandler))
        throw std::runtime_error("harness: cannot register the record handler");
    // Done before the view exists, so that its very first document already gets the scripts.
    install_scripts();

    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(m_manager));
    g_signal_connect(m_view, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(load_failed_cb), this);
    g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(tls_failed_cb), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(terminated_cb), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 600);
    // The container takes over the view's floating reference. The window therefore owns the view,
    // and destroying the window is enough to let go of it.
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    if (m_options.visibility == Visibility::shown)
        gtk_widget_show_all(m_window);
    else
        gtk_widget_show(GTK_WIDGET(m_view)); // the window itself is never shown
}

PageHarness::~PageHarness() {
    // The handlers go first: tearing down the view can still emit signals, and they would be
    // called with a pointer to a harness that is being destroyed.
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_manager, this);
    gtk_widget_destroy(m_window);
    g_object_unref(m_manager);
    // Lets the main context handle what the teardown queued before the next harness starts.
    pump();
}

// Handles what is ready and returns; FALSE keeps it from blocking when nothing is pending. The
// null context is the default one, where WebKit delivers its signals.
void PageHarness::pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::string PageHarness::preamble() const {
    // Each inner list is a pair that begins with a string, which is why the JSON library makes
    // objects of them and not arrays. The core and internal flags decide which interface the page
    // gets at all; the replies are looked up by interface and then by command.
    json config = {
        {"core", m_options.core_api},
        {"internal", m_options.internal_api},
        {"replies",
         {{"core", replies_json(m_options.core_replies)},
          {"internal", replies_json(m_options.internal_replies)}}},
    };
    std::string text(kPreamble);
    const auto at = text.find("@CONFIG@");
    // 8 is the length of "@CONFIG@". JSON is also a valid JavaScript expression, so the object can
    // stand directly after "var config =".
    text.replace(at, 8, dump_ascii(config));
    return text;
}

// Rebuilds the whole list from the options, so it can be called again at any time without adding a
// script twice. A document that is already open keeps what it was given.
void PageHarness::install_scripts() {
    webkit_user_content_manager_remove_all_scripts(m_manager);
    const auto frames = m_options.frames == Frames::all ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                        : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    auto add = [&](const std::string& source) {
        // The two null lists mean no restriction by address, so the script goes into pages of
        // every origin.
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_manager, script);
        // The manager holds its own reference after the add, so the one from the constructor call
        // is given back.
        webkit_user_script_unref(script);
    };
    // The preamble has to be first: the test's scripts may use __rigRecord and the desktop
    // interfaces as soon as they run.
    add(preamble());
    for (const auto& s : m_options.scripts)
        add(s);
}

// Replaces an earlier reply to the same command. The page now open still answers from its old
// table, so call this before the load that needs it.
void PageHarness::set_reply(Iface iface, const std::string& cmd, StubReply reply) {
    auto& table = iface == Iface::core ? m_options.core_replies : m_options.internal_replies;
    table.insert_or_assign(cmd, std::move(reply));
    install_scripts();
}

std::string PageHarness::load(const std::string& url, std::chrono::milliseconds timeout) {
    // Comparing with the count so far keeps a load that finished earlier from ending this wait.
    const int before = m_loads_finished;
    // A failure left from an earlier load would otherwise end the wait at once and be returned as
    // this one's.
    m_failure.clear();
    webkit_web_view_load_uri(m_view, url.c_str());
    if (!wait_until([&] { return m_loads_finished > before || !m_failure.empty(); }, timeout))
        return "the load of " + url + " did not finish in time";
    // Empty when the load finished without a recorded failure, so callers compare the result with
    // "".
    return m_failure;
}

// Returns at once without waiting. It suits pages that move on by themselves, where the caller
// waits for the address or request it expects in the end.
void PageHarness::navigate(const std::string& url) {
    m_failure.clear();
    webkit_web_view_load_uri(m_view, url.c_str());
}

namespace {

// Shared by eval() and its callback. Exactly one of result and error is meaningful once done is
// set.
struct EvalState {
    bool done = false;
    std::string result;
    std::string error;
};

void eval_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<EvalState*>(data);
    GError* error = nullptr;
    // Returns a new reference, or null with the error set, so each branch below frees what it
    // received.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        state->error = error != nullptr ? error->message : "unknown failure";
        g_clear_error(&error);
    } else {
        // The wrapper in eval() turns every result into JSON text, so any other type is reported
        // as an error.
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            state->result = text;
            g_free(text);
        } else {
            state->error = "the script's result was not text";
        }
        g_object_unref(value);
    }
    // Set last and on both paths: eval() reads the other fields as soon as it sees this.
    state->done = true;
}

} // namespace

json PageHarness::eval(std::string_view body, std::chrono::milliseconds timeout) {
    // The body becomes that of an async function, so it may use return and await. The line break
    // after it keeps a trailing // comment from swallowing the closing brace.
    std::string wrapped = "return (async () => {\n";
    wrapped += body;
    // JSON.stringify(undefined) gives no text, so a body without a return value yields null.
    // "return history.length;" with one entry comes back as the text "1" and is parsed to the
    // number 1.
    wrapped += "\n})().then(v => JSON.stringify(v === undefined ? null : v));";
    // Heap-held: a call still running at a time-out completes into it later.
    auto* state = new EvalState;
    webkit_web_view_call_async_javascript_function(
        m_view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr,
        "rig://eval", nullptr, eval_done_cb, state);
    if (!wait_until([&] { return state->done; }, timeout))
        throw std::runtime_error("harness: eval did not finish in time: " + std::string(body));
    // Copied out before the state is deleted, since both are still needed below.
    const std::string error = state->error, result = state->result;
    delete state;
    if (!error.empty())
        throw std::runtime_error("harness: eval failed: " + error + "\n  in: " + std::string(body));
    // Parsed without exceptions so that the error thrown below can quote the text.
    auto parsed = json::parse(result, nullptr, false);
    if (parsed.is_discarded())
        throw std::runtime_error("harness: eval result is no JSON: " + result);
    return parsed;
}

// The condition is checked before the deadline, so one that already holds succeeds even with a
// zero time-out, and the work of the last pump is still seen. The steady clock keeps changes of
// the system time out of it.
bool PageHarness::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pump();
        // Keeps the loop from using a whole core while the web process works.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void PageHarness::settle(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    // The limit is a second longer than the span so that the elapsed time ends the wait and not
    // the time-out: 700 ms is given 1700 ms. Pumping goes on throughout, so late events are still
    // recorded.
    wait_until([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
}

// An empty kind returns everything. The result is a copy and stays valid while later pumping adds
// records.
std::vector<Record> PageHarness::records(std::string_view kind) const {
    if (kind.empty())
        return m_records;
    std::vector<Record> out;
    for (const auto& r : m_records)
        if (r.kind == kind)
            out.push_back(r);
    return out;
}

std::vector<Record> PageHarness::calls(std::string_view cmd) const {
    std::vector<Record> out;
    for (const auto& r : m_records)
        if (r.kind == "call" && r.cmd() == cmd)
            out.push_back(r);
    return out;
}

std::vector<Record> PageHarness::calls(std::string_view cmd, Iface iface) const {
    // Must be the texts the preamble passes to stub(), which puts them into each call record as
    // iface.
    const char* name = iface == Iface::core ? "core" : "internal";
    std::vector<Record> out;
    for (auto& r : calls(cmd))
        if (r.data.value("iface", "") == name)
            out.push_back(r);
    return out;
}

// Records made before the call count too. At a time-out it returns what it has found, possibly
// fewer than count, so callers must check the size.
std::vector<Record> PageHarness::wait_for(const std::function<bool(const Record&)>& match,
                                          std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<Record> got;
    wait_until(
        [&] {
            // The search begins anew on each check; without the clear, a record would be counted
            // once per round.
            got.clear();
            for (const auto& r : m_records)
                if (match(r))
                    got.push_back(r);
            return got.size() >= count;
        },
        timeout);
    return got;
}

std::vector<Record> PageHarness::wait_for_kind(std::string_view kind, std::size_t count,
                                               std::chrono::milliseconds timeout) {
    return wait_for([&](const Record& r) { return r.kind == kind; }, count, timeout);
}

// Empties only the records. The finished addresses and the load counter remain, so positions taken
// from finished() keep their meaning.
void PageHarness::clear_records() {
    m_records.clear();
}

std::string PageHarness::dump_records() const {
    json all = json::array();
    for (const auto& r : m_records)
        all.push_back(
            {{"kind", r.kind}, {"data", r.data}, {"href", r.href}, {"top", r.top}, {"doc", r.doc}});
    return all.dump(1, ' ', true);
}

std::string PageHarness::uri() const {
    // Null until the view has been given an address.
    const char* u = webkit_web_view_get_uri(m_view);
    return u != nullptr ? u : "";
}

// Looks for the exact address from index since onwards. With finished loads a, b, a and since = 2
// only the last a matches; with since = 3 it waits for a new one.
bool PageHarness::wait_for_finished(const std::string& url, std::size_t since,
                                    std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            for (std::size_t i = since; i < m_finished.size(); ++i)
                if (m_finished[i] == url)
                    return true;
            return false;
        },
        timeout);
}

// Text that is not a JSON object is kept as a "bad-record" so that it shows up in dumps. Missing
// fields take the defaults below.
void PageHarness::on_record(const std::string& text) {
    auto parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    Record r;
    if (parsed.is_discarded() || !parsed.is_object()) {
        r.kind = "bad-record";
        r.data = text; // dump() replaces what is no UTF-8 only when it prints
        m_records.push_back(std::move(r));
        return;
    }
    r.kind = parsed.value("kind", "");
    r.data = parsed.value("data", json());
    r.href = parsed.value("href", "");
    r.top = parsed.value("top", false);
    r.doc = parsed.value("doc", "");
    r.time_ms = parsed.value("time", 0.0);
    m_records.push_back(std::move(r));
}

void PageHarness::record_cb(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The preamble posts text only, so a message of another type did not come from it and is
    // ignored.
    if (!jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    static_cast<PageHarness*>(self)->on_record(text);
    g_free(text);
}

// The address is read at the moment of the event, so after a redirect the lists hold where the
// load ended up. Other load events are ignored.
void PageHarness::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* h = static_cast<PageHarness*>(self);
    const char* u = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED)
        h->m_committed.emplace_back(u != nullptr ? u : "");
    if (event == WEBKIT_LOAD_FINISHED) {
        h->m_finished.emplace_back(u != nullptr ? u : "");
        ++h->m_loads_finished;
    }
}

gboolean PageHarness::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                     gpointer self) {
    // A load that a newer navigation replaced is cancelled: that is no failure of the page.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        static_cast<PageHarness*>(self)->m_failure =
            std::string("load of ") + uri + " failed: " + error->message;
    // FALSE lets WebKit go on with its own handling of the failed load.
    return FALSE;
}

gboolean PageHarness::tls_failed_cb(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                    GTlsCertificateFlags flags, gpointer self) {
    // flags is a bit set of certificate problems, printed as a number. Setting the failure ends a
    // waiting load() early.
    static_cast<PageHarness*>(self)->m_failure =
        std::string("TLS errors (flags ") + std::to_string(flags) + ") loading " + uri;
    return TRUE;
}

void PageHarness::terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    // Without this, a load() whose web process died would run on to its time-out.
    static_cast<PageHarness*>(self)->m_failure = "the web process ended";
}

std::string bridge_script() {
    // Opened as binary so that the script is injected byte for byte as built.
    std::ifstream in(VELTO_DESKTOP_BRIDGE_JS, std::ios::binary);
    if (!in)
        throw std::runtime_error("harness: cannot read " + std::string(VELTO_DESKTOP_BRIDGE_JS));
    std::ostringstream out;
    out << in.rdbuf();
    auto text = out.str();
    // The build must have filled in the domain. Stopping here gives a clear message, where a
    // bridge with the bare placeholder would only make the tests fail in puzzling ways.
    if (text.find("@VELTO_DOMAIN@") != std::string::npos)
        throw std::runtime_error("harness: the bridge still holds @VELTO_DOMAIN@");
    return text;
}

// A JSON string is also a JavaScript literal, quotes included: a"b becomes "a\"b". Callers add no
// quotes of their own.
std::string js_string(std::string_view text) {
    return dump_ascii(json(std::string(text)));
}

// Every statement ends with a semicolon and a line break, so the bridge can be appended directly.
std::string main_globals(std::string_view panel_url, std::string_view boot_lang) {
    return "window.__VT_PANEL_URL=" + js_string(panel_url) + ";\n" +
           "window.__VT_BOOT_LANG=" + js_string(boot_lang) + ";\n" +
           "window.__VT_SHELL_GATE=false;\n";
}

} // namespace velto::test
