// A real WebKitGTK page load inside the rig: the platform stand-in's pages load over TLS that
// WebKit trusts through the system bundle alone, and the probe library reports to /report.

#include "rig.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace rig = velto::rig;

// Drives a real web view through page loads and checks both what the page reported about itself
// and what the server logged. SetUp() builds a fresh window for each test; load() starts the load
// and waits, with this function dispatching the main context so that the signal callbacks can set
// m_finished or m_failure. A test then takes its page's report through next_report(). The report
// counter is static and outlives the fixtures, so a test that skipped its report would shift the
// numbers for those after it.
void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// One window with one web view, and what happened to its load.
class PageLoad : public ::testing::Test {
  protected:
    // The handlers are connected before load() can run, so no event of a load is missed. They hold
    // a bare `this`, which is valid because TearDown() destroys the view while the fixture still
    // exists.
    void SetUp() override {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 600);
        m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        g_signal_connect(m_view, "load-changed", G_CALLBACK(load_changed_cb), this);
        g_signal_connect(m_view, "load-failed", G_CALLBACK(load_failed_cb), this);
        g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(tls_failed_cb), this);
        g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(terminated_cb), this);
        // The first test expects the page to be "visible", so the view has to be on screen and not
        // merely created.
        gtk_widget_show_all(m_window);
    }

    void TearDown() override {
        gtk_widget_destroy(m_window);
        pump();
    }

    // Loads `url` and waits until the load finished or failed. Returns the failure, if any.
    std::string load(const std::string& url) {
        // Both are cleared before the load starts; a leftover value from an earlier load would end
        // the wait at once.
        m_finished = false;
        m_failure.clear();
        webkit_web_view_load_uri(m_view, url.c_str());
        if (!rig::wait_until([this] { return m_finished || !m_failure.empty(); }, 60s, pump))
            return "the load did not finish within 60 s";
        // WebKit also sends WEBKIT_LOAD_FINISHED after a failed load, so m_finished alone is no
        // sign of success. The empty string is.
        return m_failure;
    }

    // Waits for the report that the page posts next.
    json next_report() {
        auto report = rig::wait_for_report(m_next_report, 30s, pump);
        // A throw, because ASSERT_ macros need a function returning void; GoogleTest turns the
        // exception into a failure of the test. The number advances only once a report was taken.
        if (!report)
            throw std::runtime_error("no report " + std::to_string(m_next_report) + " within 30 s");
        ++m_next_report;
        return *report;
    }

    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<PageLoad*>(self)->m_finished = true;
    }
    static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self) {
        static_cast<PageLoad*>(self)->m_failure =
            std::string("load of ") + uri + " failed: " + error->message;
        return FALSE;
    }
    static gboolean tls_failed_cb(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                  GTlsCertificateFlags flags, gpointer self) {
        static_cast<PageLoad*>(self)->m_failure =
            std::string("TLS errors (flags ") + std::to_string(flags) + ") loading " + uri;
        // With FALSE, WebKit would go on to emit "load-failed", whose handler would overwrite this
        // message.
        return TRUE; // handled: no error page
    }
    // Without this, a crashed web process would leave load() waiting for its full 60 s.
    static void terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
        static_cast<PageLoad*>(self)->m_failure = "the web process ended";
    }

    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_finished = false;
    std::string m_failure;
    // Reports are numbered across the whole run, and every test here makes exactly one.
    static inline int m_next_report = 1;
};

TEST_F(PageLoad, PanelPageLoadsOverTrustedTlsAndReports) {
    const auto url = rig::url("/app/work?standalone=1");
    ASSERT_EQ(load(url), "");

    GTlsCertificate* cert = nullptr;
    // Starts as a non-zero flag, so the check against 0 passes only if the call really wrote the
    // result.
    GTlsCertificateFlags errors = G_TLS_CERTIFICATE_GENERIC_ERROR;
    ASSERT_TRUE(webkit_web_view_get_tls_info(m_view, &cert, &errors));
    EXPECT_NE(cert, nullptr);
    EXPECT_EQ(errors, 0);

    const auto report = next_report();
    EXPECT_EQ(report["kind"], "probe");
    EXPECT_EQ(report["href"], url);
    EXPECT_EQ(report["results"], json::array());
    // A bare web view has no shell: no page API and none of the shell's globals.
    EXPECT_EQ(report["globals"]["has_page_api"], false);
    // The report is const, and operator[] on a const json needs an existing key: the page has to
    // send this one, as null when the global is absent.
    EXPECT_EQ(report["globals"]["__VT_PANEL_URL"], nullptr);
    EXPECT_EQ(report["globals"]["visibility"], "visible");

    const auto page = rig::requests("/app/work");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["query"], "standalone=1");
    EXPECT_EQ(page[0]["host"], rig::env("VELTO_WEB_HOST"));
    EXPECT_EQ(page[0]["source"], "default-probe");
    const auto plan = rig::requests("/rig/plan");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0]["args"]["panel"], "work");
    EXPECT_EQ(rig::requests("/rig/probe.js").size(), 1u);
}

TEST_F(PageLoad, PlanStepsRunAndFailuresAreReportedAsText) {
    // Written before the load, since the page asks for its plan while it runs. The explicit
    // json::array keeps a list of one step an array, which bare braces would leave ambiguous.
    rig::write_plan(
        "terminal",
        {{"steps",
          json::array({{{"name", "no api"}, {"cmd", "pty_spawn"}, {"args", {{"cols", 80}}}}})}});
    ASSERT_EQ(load(rig::url("/app/terminal?standalone=1")), "");
    const auto report = next_report();
    ASSERT_EQ(report["results"].size(), 1u);
    const auto& step = report["results"][0];
    EXPECT_EQ(step["name"], "no api");
    EXPECT_EQ(step["cmd"], "pty_spawn");
    EXPECT_EQ(step["args"], json({{"cols", 80}}));
    EXPECT_EQ(step["ok"], false);
    EXPECT_EQ(step["error"], "rig: no window.veltoDesktop.core.invoke on this page");
    // Tells a plain string from a thrown object: the "throws" step of the next test, which throws
    // an Error, gives "Error" here.
    EXPECT_EQ(step["error_type"], "string");
}

TEST_F(PageLoad, ProbePageOnAForeignHostRunsFunctionStepsWithTimeouts) {
    // The script address has no host, so the probe is fetched from the foreign host too. rigMarker
    // is assigned after the call to run(), so it shows up in the report only if the globals are
    // read later than that call.
    rig::write_page("probe/steps.html", R"(<!doctype html>
<script src="/rig/probe.js"></script>
<script>
rigProbe.run([
  { name: 'sum', fn: () => 1 + 2 },
  { name: 'async', fn: async () => ({ list: [1, 'two'] }) },
  { name: 'throws', fn: () => { throw new Error('broken'); } },
  { name: 'never settles', fn: () => new Promise(() => {}), timeout_ms: 200 },
], { name: 'steps', globals: ['rigMarker'] });
window.rigMarker = 'set before the steps ran';
</script>)");
    ASSERT_EQ(load("https://other.example/probe/steps.html"), "");
    const auto report = next_report();
    EXPECT_EQ(report["name"], "steps");
    EXPECT_EQ(report["href"], "https://other.example/probe/steps.html");
    EXPECT_EQ(report["globals"]["rigMarker"], "set before the steps ran");

    struct Case {
        const char* name;
        json expected;
    };
    // Whole objects are compared, so an extra or missing key fails as well. In nlohmann's braces,
    // a list made up of pairs that start with a string becomes an object and other lists become
    // arrays: {{"list", {1, "two"}}} is {"list": [1, "two"]}.
    const Case cases[] = {
        {"sum", {{"name", "sum"}, {"cmd", nullptr}, {"args", nullptr}, {"ok", true}, {"value", 3}}},
        {"async",
         {{"name", "async"},
          {"cmd", nullptr},
          {"args", nullptr},
          {"ok", true},
          {"value", {{"list", {1, "two"}}}}}},
        {"throws",
         {{"name", "throws"},
          {"cmd", nullptr},
          {"args", nullptr},
          {"ok", false},
          {"error", "broken"},
          {"error_type", "Error"}}},
        {"never settles",
         {{"name", "never settles"},
          {"cmd", nullptr},
          {"args", nullptr},
          {"ok", false},
          {"error", "rig: timed out"},
          {"error_type", "string"}}},
    };
    // Asserted, because the loop indexes the results by the number of cases; they must come in the
    // order of the steps.
    ASSERT_EQ(report["results"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(report["results"][i], cases[i].expected);
    }
    const auto page = rig::requests("/probe/steps.html");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["host"], "other.example");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!rig::inside()) {
        std::fprintf(stderr, "rig_webkit_test: run it through tests/rig/run-in-rig\n");
        return 1;
    }
    // Has to succeed before SetUp() creates a widget. Unlike gtk_init, it returns FALSE without a
    // display instead of ending the process, which leaves room for the message.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "rig_webkit_test: no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
