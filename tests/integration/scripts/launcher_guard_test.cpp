// The launcher guard of the desktop bridge script: its decision (__vtScopeTarget) in a real
// page, and its bounces on real navigations against the platform stand-in, counted in the
// stand-in's request log.

#include "page_harness.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using namespace velto::test;
namespace rig = velto::rig;

// The tests write and read this session storage entry themselves, so the text must match the key
// the bridge uses. The entry is JSON with n, the bounces counted so far, and t, a time in
// milliseconds.
constexpr const char* kCounterKey = "velto.scope.bounce";
// After the last navigation of a case, long enough for a bounce the guard wrongly started to
// reach the stand-in. Only used to prove that nothing happens.
constexpr auto kQuiet = 700ms;

std::string host() {
    return rig::env("VELTO_WEB_HOST");
}
std::string start_address() {
    return rig::url("/app/work?standalone=1");
}

// The globals and the bridge are joined into one script, so the start address is set before the
// bridge's first statement runs.
PageOptions guard_options(std::string start = start_address(), Frames frames = Frames::top) {
    PageOptions o;
    o.frames = frames;
    o.scripts = {main_globals(start) + bridge_script()};
    return o;
}

// The platform's pages this program needs: the launcher at "/", the work panel, and a panel
// whose page sends the window to the launcher as soon as it has loaded.
void write_pages() {
    // The pages test for __rigRecord before calling it, so they also load without a script error
    // in a frame that did not get the harness preamble.
    rig::write_page("index.html", R"(<!doctype html><meta charset="utf-8"><title>launcher</title>
<script>window.__rigRecord && window.__rigRecord('launcher', {});</script><p>launcher</p>)");
    rig::write_page("app/work.html", R"(<!doctype html><meta charset="utf-8"><title>work</title>
<script>window.__rigRecord && window.__rigRecord('panel', {});</script><p>work panel</p>)");
    rig::write_page("app/loop.html", R"(<!doctype html><meta charset="utf-8"><title>loop</title>
<script>window.addEventListener('load', function () { location.href = '/'; });</script>)");
}

// The path is matched without its query. The log runs on from test to test, so a case takes this
// number before it navigates and compares differences, not totals.
std::size_t count(const std::string& path) {
    return rig::requests(path).size();
}

// Relies on the error listeners the harness preamble installs, and sees what was recorded since
// the last clear_records().
void expect_no_page_errors(const PageHarness& h) {
    EXPECT_TRUE(h.records("page-error").empty()) << h.dump_records();
    EXPECT_TRUE(h.records("unhandled-rejection").empty()) << h.dump_records();
}

class LauncherGuard : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite, so the tests share these pages and must not
    // change them.
    static void SetUpTestSuite() { write_pages(); }
};

// Calls the decision directly with a start address, the current address and a referrer. The answer
// is the address to go to, or "" to stay.
TEST_F(LauncherGuard, DecisionTable) {
    const std::string H = "https://" + host();
    const std::string S = start_address();
    std::string upper_host = host();
    // The lambda takes unsigned char because std::toupper is undefined for negative char values.
    std::transform(upper_host.begin(), upper_host.end(), upper_host.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    struct Case {
        std::string name;
        // Passed to __vtScopeTarget in this order.
        std::string start, here, referrer;
        std::string expected;
    };
    // The launcher itself leads to the start address whatever the referrer, but another panel does
    // so only when the launcher is the referrer. With start /app/work, /app/workshop gives ""
    // without a referrer and S when it was reached from "/". That second row is the one showing
    // that panel names are compared whole: a plain prefix test would take "workshop" for a page
    // under "work" and stay.
    std::vector<Case> cases = {
        {"launcher root", S, H + "/", "", S},
        {"root without a path", S, H, "", S},
        {"/index.html", S, H + "/index.html", "", S},
        {"/index.htm", S, H + "/index.htm", "", S},
        {"/home", S, H + "/home", "", S},
        {"launcher with a fragment", S, H + "/#top", "", S},
        {"launcher with another query", S, H + "/?foo=1", "", S},
        {"launcher with the fallback counter", S, H + "/?vtb=1", "", S},
        {"launcher paths are case-sensitive", S, H + "/Home", "", ""},
        {"/home/ is not /home", S, H + "/home/", "", ""},
        {"other path", S, H + "/photos", "", ""},
        {"api path", S, H + "/api/x", "", ""},
        {"sign-in address on the launcher", S, H + "/?auth=1&next=/app/work", "", ""},
        {"own panel", S, H + "/app/work", "", ""},
        {"own panel with a query", S, H + "/app/work?x=1", "", ""},
        {"under the own panel", S, H + "/app/work/settings", "", ""},
        {"own panel with a trailing slash", S, H + "/app/work/", "", ""},
        {"a longer panel name is another panel", S, H + "/app/workshop", "", ""},
        {"another panel reached from the launcher", S, H + "/app/workshop", H + "/", S},
        {"another panel reached from /index.html", S, H + "/app/metaverse/", H + "/index.html", S},
        {"another panel reached from the launcher, trailing slash", S, H + "/app/metaverse/",
         H + "/", S},
        {"another panel reached from a panel", S, H + "/app/metaverse/", H + "/app/other", ""},
        {"referrer on another host", S, H + "/app/metaverse/", "https://other.example/", ""},
        {"referrer that does not parse", S, H + "/app/metaverse/", "not a url", ""},
        {"launcher of another host", S, "https://other.example/", "", ""},
        {"launcher on another port", S, H + ":8443/", "", ""},
        {"launcher over http", S, "http://" + host() + "/", "", ""},
        {"browser app", H + "/app/browser?standalone=1", H + "/", "", ""},
        {"start not under /app/", H + "/work?standalone=1", H + "/", "", ""},
        {"start is /app/ alone", H + "/app/", H + "/", "", ""},
        {"start with an empty panel name", H + "/app//work", H + "/", "", ""},
        {"start that does not parse", "app/work", H + "/", "", ""},
        {"here that does not parse", S, "/", "", ""},
        {"start in a non-normal form comes back normalised",
         "https://" + upper_host + ":443/app/work?standalone=1", H + "/", "", S},
        {"start of a subpanel path keeps its whole address", H + "/app/work/inbox?standalone=1",
         H + "/home", "", H + "/app/work/inbox?standalone=1"},
        {"under the own panel of a subpanel start", H + "/app/work/inbox?standalone=1",
         H + "/app/work/outbox", "", ""},
    };
    // Each sign-in or hand-off parameter, even without a value, keeps the window where it is.
    for (const char* p :
         {"auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"}) {
        // Each name gives two rows, for example "/?auth" and "/index.html?a=1&auth=x". The first
        // shows that presence alone counts, the second that the position in the query does not
        // matter.
        cases.push_back({std::string("keep parameter ") + p, S, H + "/?" + p, "", ""});
        cases.push_back({std::string("keep parameter ") + p + " after another", S,
                         H + "/index.html?a=1&" + p + "=x", "", ""});
    }

    PageHarness h(guard_options());
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    // The whole table goes to the page in one eval() as an array of triples. map() keeps the
    // order, so got[i] answers cases[i].
    json args = json::array();
    for (const auto& c : cases)
        args.push_back({c.start, c.here, c.referrer});
    const json got =
        h.eval("return " + args.dump() + ".map(a => window.__vtScopeTarget(a[0], a[1], a[2]));");
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[i], cases[i].expected)
            << cases[i].start << " | " << cases[i].here << " | " << cases[i].referrer;
    }
    // A pure function: it navigated nowhere and stored nothing.
    EXPECT_EQ(h.eval("return [location.pathname, sessionStorage.length];"),
              json({"/scripts/blank.html", 0}));
}

TEST_F(LauncherGuard, ArrivalAtTheLauncherIsReplacedByTheStartAddress) {
    // Taken before the navigation, since requests of earlier tests are in the log as well.
    const auto roots = count("/"), starts = count("/app/work");
    PageHarness h(guard_options());
    // navigate() only starts the load. The wait that follows is for the start address, because the
    // launcher is just a stop on the way there.
    h.navigate(rig::url("/"));
    ASSERT_TRUE(h.wait_for_finished(start_address(), 0)) << h.dump_records();
    EXPECT_EQ(count("/"), roots + 1);
    const auto start_requests = rig::requests("/app/work");
    // An ASSERT and not an EXPECT: back() on an empty list would be undefined.
    ASSERT_EQ(start_requests.size(), starts + 1);
    EXPECT_EQ(start_requests.back()["query"], "standalone=1");
    // Replaced, not pushed: Back does not return to the launcher.
    EXPECT_EQ(h.eval("return history.length;"), 1);
    // The script parses the stored text and eval() carries the value back as JSON, so counter is
    // the object itself. Only the type of t can be checked, as its value depends on the clock.
    const json counter =
        h.eval(std::string("return JSON.parse(sessionStorage.getItem('") + kCounterKey + "'));");
    EXPECT_EQ(counter["n"], 1);
    EXPECT_TRUE(counter["t"].is_number());
    expect_no_page_errors(h);
}

TEST_F(LauncherGuard, ScriptRunTwiceBouncesOnce) {
    auto o = guard_options();
    // The same source now runs twice in each document. push_back() may be given an element of its
    // own vector, even when it has to reallocate.
    o.scripts.push_back(o.scripts.front());
    PageHarness h(o);
    const auto starts = count("/app/work");
    h.navigate(rig::url("/"));
    ASSERT_TRUE(h.wait_for_finished(start_address(), 0)) << h.dump_records();
    // The start page has already finished here. The pause gives a second bounce time to show up as
    // another request or as n = 2.
    h.settle(kQuiet);
    EXPECT_EQ(count("/app/work"), starts + 1);
    EXPECT_EQ(
        h.eval(std::string("return JSON.parse(sessionStorage.getItem('") + kCounterKey + "')).n;"),
        1);
}

// A start page that itself goes to the launcher: three bounces in a row, then the window stays.
TEST_F(LauncherGuard, StartPageThatGoesToTheLauncherBouncesThreeTimesThenStays) {
    const std::string start = rig::url("/app/loop?standalone=1");
    const auto roots = count("/"), starts = count("/app/loop");
    PageHarness h(guard_options(start));
    // The run goes start, launcher (n becomes 1), start, launcher (2), start, launcher (3), start,
    // launcher, and there it stays. That makes four requests for each page and a stored n of 3.
    h.navigate(start);
    // pump is handed over so that the web view's events are still handled during the wait; without
    // it the page could not go on navigating.
    ASSERT_EQ(rig::wait_for_requests("/", roots + 4, 30s, PageHarness::pump).size(), roots + 4);
    // A logged request shows only that the page was asked for, so this also waits until the
    // launcher stands four times in the list of finished loads.
    ASSERT_TRUE(h.wait_until([&] {
        return std::count(h.finished().begin(), h.finished().end(), rig::url("/")) == 4;
    })) << h.dump_records();
    h.settle(kQuiet);
    // The first load and three bounces.
    EXPECT_EQ(count("/app/loop"), starts + 4);
    EXPECT_EQ(count("/"), roots + 4);
    EXPECT_EQ(h.uri(), rig::url("/"));
    EXPECT_EQ(
        h.eval(std::string("return JSON.parse(sessionStorage.getItem('") + kCounterKey + "')).n;"),
        3);
    expect_no_page_errors(h);
}

// The counter as the window's session storage holds it when the window arrives at "/".
TEST_F(LauncherGuard, StoredCounterDecidesWhetherToBounce) {
    // One arrival at the launcher: what is seeded, the query it arrives with, and what must
    // follow.
    struct Case {
        const char* name;
        // Evaluated in the page, so Date.now() in it is the time of seeding and not the time the
        // table was built.
        std::string stored; // JS expression of the stored text, or "" for nothing stored
        std::string arrival_query;
        std::string bounce_query; // the start request's query, or "" for no bounce
        json stored_n;            // n stored afterwards (null: the stored value is unchanged)
    };
    // With a usable counter the limit is three: n = 2 from a second ago still bounces and becomes
    // 3, while n = 3 stays. After 15.5 s the count starts again at 1, and 2.9 is cut to 2 and
    // stored as 3. Text that does not parse is left as it is and the address counter takes over,
    // whose limit is two: vtb=1 goes on to vtb=2, and vtb=2 stays.
    const Case cases[] = {
        {"nothing stored", "", "", "standalone=1", 1},
        {"two recent bounces", "JSON.stringify({n: 2, t: Date.now() - 1000})", "", "standalone=1",
         3},
        {"three recent bounces", "JSON.stringify({n: 3, t: Date.now() - 1000})", "", "", nullptr},
        {"three bounces, the last over 15 s ago", "JSON.stringify({n: 3, t: Date.now() - 15500})",
         "", "standalone=1", 1},
        {"n not a number", "JSON.stringify({n: '3', t: Date.now()})", "", "standalone=1", 1},
        {"t not a number", "JSON.stringify({n: 3, t: String(Date.now())})", "", "standalone=1", 1},
        {"n with a fraction is truncated", "JSON.stringify({n: 2.9, t: Date.now()})", "",
         "standalone=1", 3},
        {"JSON null", "'null'", "", "standalone=1", 1},
        {"not JSON: the address counter", "'not json'", "", "standalone=1&vtb=1", nullptr},
        {"not JSON, second bounce", "'{n: 1'", "?vtb=1", "standalone=1&vtb=2", nullptr},
        {"not JSON, address counter used up", "'{'", "?vtb=2", "", nullptr},
    };
    // One window serves all the cases, so its session storage lives on between them and each case
    // has to set up its own state.
    PageHarness h(guard_options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the error check at the end of the loop, and the dumps, to the records of this
        // case.
        h.clear_records();
        ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
        h.eval(c.stored.empty() ? std::string("sessionStorage.clear();")
                                : std::string("sessionStorage.setItem('") + kCounterKey + "', " +
                                      c.stored + ");");
        // Kept as raw text, or null when nothing is stored, to prove later that the guard did not
        // touch the entry.
        const json before =
            h.eval(std::string("return sessionStorage.getItem('") + kCounterKey + "');");
        const auto starts = count("/app/work");
        const auto launcher = rig::url("/" + c.arrival_query);
        // clear_records() does not empty the list of finished loads, and several cases use the
        // same launcher address. Searching from this index keeps an earlier case's load from
        // matching.
        const auto mark = h.finished().size();
        h.eval("location.href = " + js_string(launcher) + ";");
        if (c.bounce_query.empty()) {
            ASSERT_TRUE(h.wait_for_finished(launcher, mark)) << h.dump_records();
            h.settle(kQuiet);
            EXPECT_EQ(count("/app/work"), starts) << "bounced: " << h.dump_records();
            EXPECT_EQ(h.uri(), launcher);
        } else {
            // The request is awaited first because its query tells which counter was used; the
            // page's end is awaited separately below.
            const auto got =
                rig::wait_for_requests("/app/work", starts + 1, 15s, PageHarness::pump);
            ASSERT_EQ(got.size(), starts + 1) << h.dump_records();
            EXPECT_EQ(got.back()["query"], c.bounce_query);
            // The start page must have finished before the storage is read, so that the script
            // runs in that document and not in one being replaced.
            ASSERT_TRUE(h.wait_for_finished(rig::url("/app/work?" + c.bounce_query), mark))
                << h.dump_records();
        }
        const json after =
            h.eval(std::string("return sessionStorage.getItem('") + kCounterKey + "');");
        // A null stands for cases where the entry must stay exactly as seeded: either no bounce
        // was made or the count went into the address.
        if (c.stored_n.is_null()) {
            EXPECT_EQ(after, before);
        } else {
            // Stops here when nothing is stored, because get<std::string>() throws on a null.
            ASSERT_TRUE(after.is_string()) << after;
            EXPECT_EQ(json::parse(after.get<std::string>())["n"], c.stored_n);
        }
        expect_no_page_errors(h);
    }
}

// Session storage that cannot be used: the count travels in the address instead (vtb).
TEST_F(LauncherGuard, AddressCounterWhenSessionStorageFails) {
    struct Failure {
        const char* name;
        std::string script; // runs before the bridge in every document
    };
    // Three different points of failure: the property access throws, the property is null, or
    // reading works and only saving the new count fails. Each must end in the address counter.
    const Failure failures[] = {
        {"reading sessionStorage throws",
         "Object.defineProperty(window, 'sessionStorage', {get() { throw new "
         "DOMException('denied', 'SecurityError'); }});"},
        {"no sessionStorage", "Object.defineProperty(window, 'sessionStorage', {value: null});"},
        {"writing is refused",
         "Storage.prototype.setItem = function () { throw new DOMException('full', "
         "'QuotaExceededError'); };"},
    };
    struct Arrival {
        const char* name;
        std::string query;        // of the launcher address
        std::string bounce_query; // of the start request, "" for none
    };
    // The start request is built from the start address plus the new count, so "?a=1&vtb=1" leads
    // to "standalone=1&vtb=2" and the a is dropped. "?xvtb=5" counts as no counter and begins at
    // 1. From 2 upwards the window stays.
    const Arrival arrivals[] = {
        {"first", "", "standalone=1&vtb=1"},
        {"after one bounce", "?vtb=1", "standalone=1&vtb=2"},
        {"after one bounce, among other parameters", "?a=1&vtb=1", "standalone=1&vtb=2"},
        {"a parameter that only ends in vtb", "?xvtb=5", "standalone=1&vtb=1"},
        {"after two bounces", "?vtb=2", ""},
        {"far beyond", "?vtb=17", ""},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        auto o = guard_options();
        // Put in front of the bridge so that the storage is already broken when the guard looks at
        // it. The harness preamble still runs before both.
        o.scripts.insert(o.scripts.begin(), f.script);
        // A new window for each kind of failure, because the scripts are fixed by the options; the
        // arrivals then share it.
        PageHarness h(o);
        for (const auto& a : arrivals) {
            SCOPED_TRACE(a.name);
            const auto starts = count("/app/work");
            const auto launcher = rig::url("/" + a.query);
            // The window is reused for the next arrival, so only loads that finish from here on
            // count.
            const auto mark = h.finished().size();
            h.navigate(launcher);
            if (a.bounce_query.empty()) {
                ASSERT_TRUE(h.wait_for_finished(launcher, mark)) << h.dump_records();
                h.settle(kQuiet);
                EXPECT_EQ(count("/app/work"), starts) << "bounced: " << h.dump_records();
            } else {
                const auto got =
                    rig::wait_for_requests("/app/work", starts + 1, 15s, PageHarness::pump);
                ASSERT_EQ(got.size(), starts + 1) << h.dump_records();
                EXPECT_EQ(got.back()["query"], a.bounce_query);
                ASSERT_TRUE(h.wait_for_finished(rig::url("/app/work?" + a.bounce_query), mark))
                    << h.dump_records();
            }
            expect_no_page_errors(h);
        }
    }
}

// The guard runs in the child frame too here (every frame gets the script), so only its own
// top-frame test leaves the launcher in the child alone.
TEST_F(LauncherGuard, LauncherInAChildFrameIsLeftAlone) {
    const auto roots = count("/"), starts = count("/app/work");
    PageHarness h(guard_options(start_address(), Frames::all));
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    h.eval("const f = document.createElement('iframe'); f.src = '/';"
           "document.body.appendChild(f);");
    // The launcher page's own script makes this record, which works because Frames::all puts the
    // preamble into the child too. The top flag tells the child from the main page.
    const auto child = h.wait_for([](const Record& r) { return r.kind == "launcher" && !r.top; });
    ASSERT_EQ(child.size(), 1u) << h.dump_records();
    h.settle(kQuiet);
    EXPECT_EQ(count("/"), roots + 1);
    EXPECT_EQ(count("/app/work"), starts);
    // The frame has the same origin, so the outer page may look into it. The function and the flag
    // prove that the bridge ran there; the storage, shared by same-origin frames of a window,
    // proves that no bounce was counted.
    EXPECT_EQ(h.eval("const w = document.querySelector('iframe').contentWindow;"
                     "return [w.location.pathname, typeof w.__vtScopeTarget, w.__VT_SCOPE_GUARD__,"
                     " sessionStorage.length];"),
              json({"/", "function", true, 0}));
    EXPECT_EQ(h.uri(), rig::url("/scripts/blank.html"));
    expect_no_page_errors(h);
}

// Scripts are injected at document start, so the bridge must be complete before a script of the
// page can run. The record holds what the page's first script saw.
TEST_F(LauncherGuard, DecisionExistsWhenThePageFirstScriptRuns) {
    PageHarness h(guard_options());
    ASSERT_EQ(h.load(rig::url("/scripts/first-script.html")), "");
    const auto got = h.wait_for_kind("first-script");
    ASSERT_EQ(got.size(), 1u) << h.dump_records();
    // The whole object is compared, so a missing or additional key fails as well.
    EXPECT_EQ(got[0].data, json({{"scope_target", "function"},
                                 {"scope_guard", true},
                                 {"bridge_installed", true},
                                 {"desktop", true},
                                 {"panel_url", start_address()}}));
}

TEST_F(LauncherGuard, NoStartAddressTurnsTheGuardOff) {
    // Covers a global that is not set, one that is empty and one that is not a string.
    for (const char* globals : {"", "window.__VT_PANEL_URL = '';", "window.__VT_PANEL_URL = 7;"}) {
        SCOPED_TRACE(globals);
        PageOptions o;
        // main_globals() is left out on purpose, since it would set a start address.
        o.scripts = {std::string(globals) + "\n" + bridge_script()};
        PageHarness h(o);
        const auto starts = count("/app/work");
        // load() fits here because no bounce should replace this load; "" means it finished
        // without a failure.
        ASSERT_EQ(h.load(rig::url("/")), "");
        h.settle(kQuiet);
        EXPECT_EQ(count("/app/work"), starts);
        EXPECT_EQ(h.uri(), rig::url("/"));
        expect_no_page_errors(h);
    }
}

} // namespace
