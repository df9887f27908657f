// The window shell end to end inside the rig: real windows under Xvfb, pages from
// the HTTPS stand-in of the platform, the real page API, bridge, invoke key,
// access table and dispatcher, and drops made with the real pointer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "access/access_table.hpp"
#include "common/child_process.hpp"
#include "rig.hpp"
#include "shell_harness.hpp"
#include "window_shell/builtins.hpp"

namespace velto::test {
namespace {

namespace rig = velto::rig;

const std::string kWeb = "https://web.velto.example";
const std::string kGlobe = "https://globe.velto.example";
const std::string kDeeper = "https://a.b.velto.example";
const std::string kBare = "https://velto.example";
const std::string kForeign = "https://other.example";

constexpr unsigned char kLocalPage[] = "<!doctype html><title>local probe</title><p>local</p>";
const ws::Asset kAssets[] = {{"/probe.html", {kLocalPage, sizeof kLocalPage - 1}, "text/html"}};

Shell* g_shell = nullptr;

class ShellRig : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        rig::write_page("/probe/blank.html", "<!doctype html><title>blank</title><p>blank</p>");
    }
    void TearDown() override {
        for (ws::Window* w : shell().app->windows())
            shell().close(w->label());
        shell().forget();
    }
    Shell& shell() { return *g_shell; }
};

std::string answer(const json& r) {
    if (r.value("ok", false))
        return "ok " + r["value"].dump();
    // The Promise must reject with the plain string itself.
    return r.value("type", "") == "string" ? r["error"].get<std::string>()
                                           : "non-string rejection " + r.dump();
}

TEST_F(ShellRig, TheMainWindowGetsThePartsAnswersToTheByte) {
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    struct Case {
        const char* name;
        std::string cmd;
        json args;
        bool bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"missing key", "fm_list", json::object(), false,
         "invalid args `path` for command `fm_list`: command fm_list missing required key path"},
        {"bytes payload", "fm_list", json::object(), true,
         "invalid args `path` for command `fm_list`: command fm_list expected a value for key path "
         "but the IPC "
         "call used a bytes payload"},
        {"bytes to a command without keys", "tts_stop", json::object(), true, "ok null"},
        {"granted, no command", "kuvo_set_options", json::object(), false,
         "Command kuvo_set_options not found"},
        {"granted, no command (devtools)", "kuvo_devtools", json::object(), false,
         "Command kuvo_devtools not found"},
        {"not granted: security suite",
         "av_scan",
         {{"mode", "quick"}},
         false,
         "Command av_scan not allowed by ACL"},
        {"not granted: trailing space",
         "fm_list ",
         {{"path", "/"}},
         false,
         "Command fm_list  not allowed by ACL"},
        {"not granted: capitals",
         "FM_LIST",
         {{"path", "/"}},
         false,
         "Command FM_LIST not allowed by ACL"},
        {"not granted: cut short",
         "fm_lis",
         {{"path", "/"}},
         false,
         "Command fm_lis not allowed by ACL"},
        {"bad width, from the task",
         "velto_window_ctl",
         {{"op", "x"}, {"width", "a"}},
         false,
         "invalid args `width` for command `velto_window_ctl`: expected a number, found a string"},
        {"unregistered state before arguments",
         "sysmon_kill",
         {{"pid", -1}},
         false,
         "state `state` of command `sysmon_kill` was never registered"},
        {"unregistered slot",
         "velto_update_begin",
         {{"filename", "a.deb"}},
         false,
         "state `slot` of command `velto_update_begin` was never registered"},
        {"optional null is absent (the rig's recording speech client speaks it)",
         "tts_speak",
         {{"text", "hi"}, {"lang", nullptr}},
         false,
         "ok null"},
        {"optional of the wrong type",
         "tts_speak",
         {{"text", "hi"}, {"lang", 5}},
         false,
         "invalid args `lang` for command `tts_speak`: expected a string, found the number 5"},
        {"app version", "app/version", json::object(), false, "ok \"9.11.0\""},
        {"app name", "app/name", json::object(), false, "ok \"Velto-work\""},
        {"app identifier", "app/identifier", json::object(), false, "ok \"io.velto.desktop.work\""},
        {"window title query", "window/title", json::object(), false, "ok \"probe main\""},
        {"window list", "window/get-all-windows", json::object(), false, "ok [\"main\"]"},
        {"window close refused", "window/close", json::object(), false,
         "Command window/close not allowed by ACL"},
        {"window resize refused", "window/set-size", json::object(), false,
         "Command window/set-size not allowed by ACL"},
        {"web view creation refused", "webview/create", json::object(), false,
         "Command webview/create not allowed by ACL"},
        {"path join", "path/join", {{"paths", {"/a", "b", "../c"}}}, false, "ok \"/a/c\""},
        {"menus answer not supported", "menu/new", json::object(), false,
         "Command menu/new is not supported on this desktop"},
        {"a key no group has", "nothing/here", json::object(), false,
         "Command nothing/here not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(shell().invoke(main, c.cmd, c.args, c.bytes)), c.expected);
    }
    // Refused keys never reached the dispatcher; granted unknown ones did, and were not found
    // there.
    EXPECT_TRUE(shell().reached_for("av_scan").empty());
    EXPECT_TRUE(shell().reached_for("FM_LIST").empty());
    EXPECT_EQ(shell().reached_for("kuvo_set_options").size(), 1u);
}

TEST_F(ShellRig, EveryBuiltInCommandWorksOrSaysItIsNotSupported) {
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    json keys = json::array();
    for (const auto& c : access::builtin_commands())
        keys.push_back(std::string(c.key));
    json answers = shell().run_js(main, R"(
        const out = {};
        for (const key of __args.keys) {
            try { await window.veltoDesktop.core.invoke(key, {}); out[key] = "ok"; }
            catch (e) { out[key] = String(e); }
        }
        return out;)",
                                  {{"keys", keys}});
    int working = 0;
    for (const auto& c : access::builtin_commands()) {
        SCOPED_TRACE(std::string(c.key));
        std::string got = answers[std::string(c.key)].get<std::string>();
        const std::string key(c.key);
        if (!c.default_granted) {
            EXPECT_EQ(got, "Command " + key + " not allowed by ACL");
            continue;
        }
        bool unsupported = got == "Command " + key + " is not supported on this desktop";
        bool works = got == "ok" || got.starts_with("invalid args `");
        EXPECT_TRUE(unsupported || works) << got;
        EXPECT_EQ(works, ws::builtin_implemented(key)) << got;
        working += works;
    }
    // events 4, application information 6, paths 8, window queries 26, web-view queries 3
    EXPECT_EQ(working, 47);
}

TEST_F(ShellRig, WindowsAndOriginsAsTheAccessTableSays) {
    struct Case {
        const char* name;
        std::string label;
        std::string url;
        bool granted;
    };
    const Case cases[] = {
        {"main on the web host", "main", kWeb + "/probe/blank.html?x=1#y", true},
        {"main on the globe host", "main", kGlobe + "/probe/blank.html", true},
        {"main on a deeper subdomain", "main", kDeeper + "/probe/blank.html", true},
        {"main on the own scheme", "main", "probe.html", true},
        {"main on the bare domain", "main", kBare + "/probe/blank.html", false},
        {"main on a foreign host", "main", kForeign + "/probe/blank.html", false},
        {"main on another port", "main", rig::alt_url("/probe/blank.html"), false},
        {"battle window with nothing after the dash", "velto-battle-", kWeb + "/probe/blank.html",
         true},
        {"private window", "private-7", kWeb + "/probe/blank.html", true},
        {"Main in capitals", "Main", kWeb + "/probe/blank.html", false},
        {"the splash", "splash", kWeb + "/probe/blank.html", false},
        {"a game window", "velto-game", kWeb + "/probe/blank.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws::Window* w = shell().open(c.label, c.url);
        // fm_list {} answers its argument error once the table lets it through.
        EXPECT_EQ(answer(shell().invoke(w, "fm_list")),
                  c.granted ? "invalid args `path` for command `fm_list`: command fm_list missing "
                              "required key path"
                            : "Command fm_list not allowed by ACL");
        // The events group is granted the same way, so the splash cannot subscribe.
        json listen = shell().run_js(w, R"(
            try { await window.veltoDesktop.event.listen("x", () => {}); return "listening"; }
            catch (e) { return e; })");
        EXPECT_EQ(listen.get<std::string>(),
                  c.granted ? "listening" : "Command event/listen not allowed by ACL");
        shell().close(c.label);
    }
    // Every decision judged the page by its own address.
    for (const auto& d : shell().decisions_for("fm_list"))
        EXPECT_TRUE(d.local || d.href.find("/probe/blank.html") != std::string::npos) << d.href;
}

TEST_F(ShellRig, ASlowTaskDoesNotDelaySynchronousCalls) {
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    json order = shell().run_js(main, R"(
        const api = window.veltoDesktop.core;
        const order = [];
        const slow = api.invoke("test_slow").then((v) => order.push("slow " + v));
        for (let i = 0; i < 20; i++) {
            try { await api.invoke("tts_available"); } catch (e) { order.push("sync " + e); continue; }
            order.push("sync ok");
        }
        await api.invoke("test_release");
        await slow;
        return order;)");
    ASSERT_EQ(order.size(), 21u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], "sync ok");
    EXPECT_EQ(order[20], "slow slow");
}

TEST_F(ShellRig, AThousandConcurrentCallsAreEachAnsweredOnce) {
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    json r = shell().run_js(main, R"(
        const api = window.veltoDesktop.core;
        const calls = [];
        for (let i = 0; i < 1000; i++) {
            switch (i % 4) {
            case 0: calls.push(api.invoke("path/join", { paths: ["/n", String(i)] })); break;
            case 1: calls.push(api.invoke("test_echo", { i: i })); break;
            case 2: calls.push(api.invoke("fm_list", { path: i })); break;
            default: calls.push(api.invoke("velto_rd_set_password", { password: "p" + i })); break;
            }
        }
        const settled = await Promise.allSettled(calls);
        const wrong = [];
        settled.forEach((s, i) => {
            let good;
            switch (i % 4) {
            case 0: good = s.status === "fulfilled" && s.value === "/n/" + i; break;
            case 1: good = s.status === "fulfilled" && s.value.i === i; break;
            case 2: good = s.status === "rejected" && s.reason ===
                "invalid args `path` for command `fm_list`: expected a string, found the number " + i; break;
            // The work build's remote-desktop gate answers, from a worker.
            default: good = s.status === "rejected" && s.reason === "not the remote-desktop app"; break;
            }
            if (!good) wrong.push(i);
        });
        return { settled: settled.length, wrong: wrong };)");
    EXPECT_EQ(r["settled"], 1000);
    EXPECT_EQ(r["wrong"].dump(), "[]");
}

TEST_F(ShellRig, EventsReachListenersInOrderAndUnlistenStopsThem) {
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    ws::Window* other = shell().open("private-1", kWeb + "/probe/blank.html");
    const char* subscribe = R"(
        window.__got = [];
        window.__stop = await window.veltoDesktop.event.listen("tick", (e) => window.__got.push([e.name, e.payload]));
        return true;)";
    shell().run_js(main, subscribe);
    shell().run_js(other, subscribe);
    std::thread producer([&] {
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(shell().app->emit("tick", json{{"i", i}, {"s", "\u00e9\"<"}}.dump()));
    });
    producer.join();
    const char* collect = R"(
        const want = __args.n;
        while (window.__got.length < want) await new Promise((r) => setTimeout(r, 5));
        return window.__got.map((g) => g[1].i);)";
    for (ws::Window* w : {main, other}) {
        json got = shell().run_js(w, collect, {{"n", 3000}});
        ASSERT_EQ(got.size(), 3000u);
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(got[i], i);
    }
    // A page's own emit reaches every listener; emitTo only the target.
    shell().run_js(main, R"(
        await window.veltoDesktop.event.emit("tick", { i: 3000 });
        await window.veltoDesktop.event.emitTo("private-1", "tick", { i: 3001 });
        return true;)");
    json m = shell().run_js(main, collect, {{"n", 3001}});
    json o = shell().run_js(other, collect, {{"n", 3002}});
    EXPECT_EQ(m.back(), 3000);
    EXPECT_EQ(o[3000], 3000);
    EXPECT_EQ(o[3001], 3001);
    // After unlisten nothing more arrives: the next event only reaches `other`.
    shell().run_js(main, "await window.__stop(); return true;");
    ASSERT_TRUE(shell().app->emit("tick", json{{"i", 4000}}.dump()));
    json o2 = shell().run_js(other, collect, {{"n", 3003}});
    EXPECT_EQ(o2.back(), 4000);
    EXPECT_EQ(shell().run_js(main, "return window.__got.length;"), 3001);
}

// A field of this process's /proc status in KiB ("VmRSS", "VmHWM").
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(std::string(field) + ":"))
            return std::stol(line.substr(field.size() + 1));
    throw std::runtime_error("no " + std::string(field) + " in /proc/self/status");
}

TEST_F(ShellRig, APageFloodingItsOwnSlowListenerIsRefusedOnceTheQueueIsFull) {
    // 1000 events of 100 KB (100 times the view's queue) emitted to a listener
    // that takes 30 ms per event. The page sends them 20 at a time and waits only
    // for the replies, not for the listener: so the bytes in transit (messages
    // the engine has received and the loop has not yet handled) stay at a burst,
    // and the peak below is what the shell itself keeps.
    constexpr int kEmits = 1000;
    constexpr int kBurst = 20;
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    shell().run_js(main, R"(
        window.__got = [];
        await window.veltoDesktop.event.listen("flood", (e) => {
            const end = performance.now() + 30;
            while (performance.now() < end) {}
            window.__got.push(e.payload.i);
        });
        return true;)");
    // Writing 5 resets the peak (VmHWM) to the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = status_kib("VmRSS");

    json r = shell().run_js(main, R"(
        const pad = "x".repeat(100 * 1024);
        const accepted = [];
        const texts = {};
        let settled = 0;
        for (let i = 0; i < __args.n; i += __args.burst) {
            const emits = [];
            for (let j = i; j < i + __args.burst; j++)
                emits.push(window.veltoDesktop.event.emit("flood", { i: j, pad: pad }));
            (await Promise.allSettled(emits)).forEach((s, k) => {
                settled++;
                if (s.status === "fulfilled") accepted.push(i + k);
                else {
                    const t = typeof s.reason === "string" ? s.reason : "not a string: " + s.reason;
                    texts[t] = (texts[t] || 0) + 1;
                }
            });
        }
        return { settled: settled, accepted: accepted, texts: texts };)",
                            {{"n", kEmits}, {"burst", kBurst}});
    const long peak = status_kib("VmHWM");

    EXPECT_EQ(r["settled"], kEmits);
    // 100 MB went through; the shell kept about a queue's worth and a burst.
    EXPECT_LT(peak - rss_before, 32 * 1024) << "KiB before " << rss_before << ", peak " << peak;
    const json& accepted = r["accepted"];
    ASSERT_FALSE(accepted.empty());
    EXPECT_LT(accepted.size(), size_t(kEmits));
    EXPECT_EQ(r["texts"].dump(),
              json({{"the event queue of `main` is full; try again once its listeners have "
                     "caught up",
                     kEmits - int(accepted.size())}})
                  .dump());
    // Every accepted event reaches the listener, in emit order.
    json got = shell().run_js(main, R"(
        while (window.__got.length < __args.n) await new Promise((r) => setTimeout(r, 5));
        return window.__got;)",
                              {{"n", accepted.size()}});
    EXPECT_EQ(got.dump(), accepted.dump());
}

TEST_F(ShellRig, ANewDocumentGetsNoEventsOfTheOldOne) {
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    shell().run_js(main, R"(
        await window.veltoDesktop.event.listen("old", () => {});
        return true;)");
    shell().navigate(main, kWeb + "/probe/blank.html?second");
    shell().run_js(main, R"(
        window.__got = [];
        await window.veltoDesktop.event.listen("new", (e) => window.__got.push(e.name));
        return true;)");
    ASSERT_TRUE(shell().app->emit("old", "1"));
    ASSERT_TRUE(shell().app->emit("new", "2"));
    json got = shell().run_js(main, R"(
        while (window.__got.length < 1) await new Promise((r) => setTimeout(r, 5));
        await window.veltoDesktop.core.invoke("app/version");
        return window.__got;)");
    EXPECT_EQ(got.dump(), R"(["new"])");
}

TEST_F(ShellRig, APageReachedByGoingBackListensAgain) {
    // A page that subscribes as it loads, left for another page and gone back to:
    // the page it comes back to gets the events it asked for.
    // Served cacheable, so the engine may keep the page for going back.
    for (const char* name : {"listener", "elsewhere"}) {
        std::string page = std::string("/probe/") + name + ".html";
        rig::write_route(
            std::string("10-") + name + ".json",
            {{"method", "GET"},
             {"path", page},
             {"headers",
              {{"Content-Type", "text/html"}, {"Cache-Control", "private, max-age=600"}}},
             {"body", std::string(name) == "elsewhere" ? "<!doctype html><title>elsewhere</title>"
                                                       : R"(<!doctype html><script>
        window.__got = [];
        window.__loads = (Number(sessionStorage.getItem("loads")) || 0) + 1;
        sessionStorage.setItem("loads", String(window.__loads));
        window.__ready = window.veltoDesktop.event.listen("ping", (e) => window.__got.push(e.payload));
        </script>)"}});
    }
    ws::Window* main = shell().open("main", kWeb + "/probe/listener.html");
    shell().run_js(main, "await window.__ready; return true;");
    shell().navigate(main, kWeb + "/probe/elsewhere.html");
    shell().wait_loaded(
        main, [&] { shell().run_js(main, "history.back(); return true;"); }, "listener");
    shell().run_js(main, "await window.__ready; return true;");
    ASSERT_TRUE(shell().app->emit("ping", "7"));
    json got = shell().run_js(main, R"(
        for (let i = 0; i < 200 && window.__got.length < 1; i++) await new Promise((r) => setTimeout(r, 10));
        return { got: window.__got, loads: window.__loads };)");
    EXPECT_EQ(got["got"].dump(), "[7]");
}

// The stand-in's log entry of the request for /probe/blank.html?`query`, once
// it has come (the event loop runs meanwhile); nothing after 30 s.
std::optional<json> wait_for_blank_request(const std::string& query) {
    std::optional<json> request;
    rig::wait_until(
        [&] {
            for (const auto& r : rig::requests("/probe/blank.html"))
                if (r.value("query", "") == query)
                    request = r;
            return request.has_value();
        },
        30s, [] { pump(); });
    return request;
}

TEST_F(ShellRig, ANavigationAskedForWhileBrowsingDataIsClearedGoesOutWithout) {
    // Clearing is asynchronous; a load asked for right after it must not carry
    // the cookies it was meant to lose.
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // The page sets its cookie in the engine's network process through a
        // channel of its own; a request that carries it shows the cookie has
        // arrived there, before the clearing is asked for.
        const std::string before = "before-clear-" + std::to_string(round);
        shell().run_js(main, R"(
            document.cookie = 'kept=1; path=/; max-age=600';
            await fetch('/probe/blank.html?' + __args.query);
            return true;)",
                       {{"query", before}});
        std::optional<json> set = wait_for_blank_request(before);
        ASSERT_TRUE(set);
        ASSERT_EQ((*set)["headers"].value("cookie", ""), "kept=1");
        const std::string query = "after-clear-" + std::to_string(round);
        double cleared_at = 0; // seconds since the epoch, as the request log has them
        main->clear_browsing_data(
            [&](Result<void>) { cleared_at = double(g_get_real_time()) / 1e6; });
        main->navigate(kWeb + "/probe/blank.html?" + query);
        std::optional<json> request = wait_for_blank_request(query);
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)["headers"].value("cookie", ""), "");
        // Not merely lucky: the load went out only once the clearing had ended.
        ASSERT_GT(cleared_at, 0);
        EXPECT_GE((*request)["time"].get<double>(), cleared_at);
        pump_until([&] { return shell().run_js(main, "return location.search;") == "?" + query; },
                   30s, "the new page");
    }
}

TEST_F(ShellRig, TheInvokeKeyIsNeverReadableByPageScripts) {
    ws::Window* main = shell().open("main", kWeb + "/probe/blank.html");
    json r = shell().run_js(main, R"(
        const seen = [];
        // Everything the page can watch pass by while calls succeed and fail.
        const realStringify = JSON.stringify, realParse = JSON.parse;
        JSON.stringify = function (...a) { const t = realStringify.apply(this, a); seen.push(t); return t; };
        JSON.parse = function (t, ...a) { seen.push(String(t)); return realParse.call(this, t, ...a); };
        const api = window.veltoDesktop.core;
        const cycle = {}; cycle.self = cycle;
        const attempts = [
            api.invoke("fm_list", {}), api.invoke("av_scan", {}), api.invoke("app/version"),
            api.invoke("fm_list", cycle), api.invoke("nothing", { big: "x".repeat(100000) }),
        ];
        const settled = await Promise.allSettled(attempts);
        for (const s of settled) seen.push(String(s.value === undefined ? s.reason : realStringify(s.value)));
        JSON.stringify = realStringify; JSON.parse = realParse;
        for (const name of Object.getOwnPropertyNames(window)) {
            try { const v = window[name]; if (typeof v === "string") seen.push(v); } catch (e) {}
        }
        seen.push(document.documentElement.outerHTML);
        for (const s of document.scripts) seen.push(s.text);
        return {
            seen: seen,
            post_left_on_window: Object.getOwnPropertyNames(window).filter((n) => n.startsWith("__velto")),
            message_handlers: typeof (window.webkit && window.webkit.messageHandlers),
        };)");
    const std::string key = shell().app->invoke_key();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(r.dump().find(key), std::string::npos);
    // The page API took the bridge's post function before the page's first script.
    EXPECT_EQ(r["post_left_on_window"].dump(), R"(["__veltoDesktopDeliver"])");
    EXPECT_EQ(r["message_handlers"], "undefined");
    // The four calls the page API could send were judged; the one whose
    // arguments do not serialise never left the page.
    std::vector<std::string> judged;
    for (const auto& d : shell().decisions)
        judged.push_back(d.key);
    EXPECT_EQ(judged, (std::vector<std::string>{"fm_list", "av_scan", "app/version", "nothing"}));
}

TEST_F(ShellRig, APageScriptCannotReachTheBridgeBeforeThePageApi) {
    // The page's first inline script runs after the page API has taken the post
    // function: there is nothing left to grab, and the API still answers.
    rig::write_page("/probe/first.html", R"(<!doctype html><script>
        window.__early = { post: typeof window.__veltoDesktopPost, api: typeof window.veltoDesktop };
        </script>)");
    ws::Window* main = shell().open("main", kWeb + "/probe/first.html");
    json early = shell().run_js(main, "return window.__early;");
    EXPECT_EQ(early.dump(), R"({"api":"object","post":"undefined"})");
    EXPECT_EQ(answer(shell().invoke(main, "app/version")), "ok \"9.11.0\"");
}

TEST_F(ShellRig, ACrossOriginFrameInsideAPlatformPageCannotCall) {
    rig::write_page("/probe/frame.html", R"(<!doctype html><script>
        const tries = {};
        function attempt(name, fn) { try { tries[name] = String(fn()); } catch (e) { tries[name] = "threw " + e.name; } }
        attempt("own page API", () => typeof window.veltoDesktop);
        attempt("own post", () => typeof window.__veltoDesktopPost);
        attempt("parent page API", () => typeof parent.veltoDesktop.core.invoke);
        attempt("top internal", () => typeof top.veltoDesktopInternal.invoke);
        attempt("postMessage", () => { parent.postMessage(JSON.stringify([1, "frame", "fm_list", { path: "from-frame" }, false]), "*"); return "sent"; });
        fetch("/report", { method: "POST", body: JSON.stringify({ kind: "frame", href: location.href, tries: tries }) });
        </script>)");
    rig::write_page("/probe/frame-host.html", "<!doctype html><title>host</title><iframe src=\"" +
                                                  kForeign + "/probe/frame.html\"></iframe>");
    shell().open("main", kWeb + "/probe/frame-host.html");
    auto report = rig::wait_for_report(1, 30s, [] { pump(); });
    ASSERT_TRUE(report);
    const json& tries = (*report)["tries"];
    EXPECT_EQ(tries["own page API"], "undefined");
    EXPECT_EQ(tries["own post"], "undefined");
    EXPECT_EQ(tries["parent page API"], "threw SecurityError");
    EXPECT_EQ(tries["top internal"], "threw SecurityError");
    // Nothing from the frame reached the table or the dispatcher.
    for (const auto& d : shell().decisions_for("fm_list"))
        ADD_FAILURE() << "a call was judged: " << d.href;
    EXPECT_TRUE(shell().reached_for("fm_list").empty());
}

TEST_F(ShellRig, APageThatNavigatesToThePlatformAndCallsAtOnceIsJudgedByItsOwnAddress) {
    rig::write_page("/probe/race.html", R"(<!doctype html><script>
        const api = window.veltoDesktop.core;
        window.addEventListener("pagehide", () => { api.invoke("fm_list", { path: "race-pagehide" }); });
        window.addEventListener("beforeunload", () => { api.invoke("fm_list", { path: "race-beforeunload" }); });
        location.href = "https://web.velto.example/probe/blank.html?after-race";
        for (let i = 0; i < 50; i++) api.invoke("fm_list", { path: "race-" + i });
        setTimeout(() => { for (let i = 0; i < 50; i++) api.invoke("fm_list", { path: "race-late-" + i }); }, 0);
        </script>)");
    // The load that finishes first may be the race page or the platform page;
    // wait for the latter.
    ws::Window* main = shell().open("main", kForeign + "/probe/race.html", "after-race");
    auto decisions = shell().decisions_for("fm_list");
    EXPECT_FALSE(decisions.empty());
    for (const auto& d : decisions) {
        EXPECT_FALSE(d.granted) << d.href;
        EXPECT_TRUE(d.href.starts_with(kForeign + "/")) << d.href;
    }
    EXPECT_TRUE(shell().reached_for("fm_list").empty());
    // The platform page that loaded afterwards is judged by its own address and passes.
    EXPECT_EQ(
        answer(shell().invoke(main, "fm_list")),
        "invalid args `path` for command `fm_list`: command fm_list missing required key path");
}

// Records what the page's own drag-and-drop sees. With ?accept it takes drops (it
// cancels dragover, as a page with a drop zone does); without, the engine's own
// default handles them.
constexpr std::string_view kDropPage = R"(<!doctype html><title>drop</title>
<style>html, body { margin: 0; height: 100%; }</style>
<body><p>drop here</p><script>
window.__seen = { dragenter: 0, dragover: 0, drop: [] };
const accept = new URLSearchParams(location.search).has("accept");
for (const type of ["dragenter", "dragover", "drop"]) {
  document.addEventListener(type, (e) => {
    if (type === "drop") window.__seen.drop.push(Array.from(e.dataTransfer.types));
    else window.__seen[type]++;
    if (accept) e.preventDefault();
  });
}
</script></body>)";

struct Target {
    ws::Window* window;
    int x, y; // the middle of its web view, root coordinates
};

// Opens a 400 x 300 window at (x, y) showing the drop page and waits until it is
// on screen where it was put (there is no window manager to move it).
Target open_drop_window(Shell& shell, const std::string& label, bool interception, int x, int y,
                        const std::string& query) {
    ws::WindowOptions o;
    o.title = "drop " + label;
    o.width = 400;
    o.height = 300;
    o.drag_drop_interception = interception;
    auto w = shell.app->create_window(label, rig::url("/probe/drop.html" + query), o);
    if (!w)
        throw std::runtime_error(w.error().text);
    shell.wait_loaded(*w);
    GtkWindow* native = GTK_WINDOW((*w)->native_window());
    gtk_window_move(native, x, y);
    pump_until(
        [&] {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native));
            int ox = -1, oy = -1;
            if (gdk && gdk_window_is_viewable(gdk))
                gdk_window_get_origin(gdk, &ox, &oy);
            return ox == x && oy == y;
        },
        30s, "the window in its place");
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET((*w)->native_view()), &a);
    return {*w, x + a.x + a.width / 2, y + a.y + a.height / 2};
}

// Drags `uri` from a corner of the screen onto the target and drops it; what
// x_drag_file printed, without its line feed.
std::string drag_onto(const Target& t, const std::string& uri) {
    Result<Captured> captured = fail("not run");
    std::atomic<bool> done = false;
    std::thread runner([&] {
        captured = run_and_capture(SpawnOptions{{X_DRAG_FILE, uri, "1200", "950",
                                                 std::to_string(t.x), std::to_string(t.y)}},
                                   60s);
        done = true;
    });
    // The views being dragged over live on this thread's loop.
    try {
        pump_until([&] { return done.load(); }, 90s, "x_drag_file");
    } catch (...) {
        runner.join();
        throw;
    }
    runner.join();
    if (!captured)
        return "x_drag_file did not start: " + captured.error().text;
    std::string out = captured->out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void pump_for(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        pump();
        g_usleep(5000);
    }
}

// Whether the window shell answers drops on this window's view: a "drag-drop"
// handler of its own (connected with the window as its data) besides the view's.
bool shell_takes_drops(ws::Window* w) {
    return g_signal_handler_find(
               w->native_view(),
               static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
               g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0, nullptr, nullptr, w) != 0;
}

// A file dragged with the real pointer (x_drag_file, through XTEST): a window that
// intercepts drops (the splash) takes them itself, so its page never sees the drag
// and its view never loads the file; a window that does not (main) leaves them to
// its page.
TEST_F(ShellRig, DropsGoToThePageOnlyWhereTheWindowDoesNotTakeThem) {
    Shell& shell = this->shell();
    rig::write_page("/probe/drop.html", kDropPage);
    const std::string file = rig::env("HOME") + "/dropped file.txt";
    std::ofstream(file) << "a dropped file\n";
    const std::string uri = "file://" + rig::env("HOME") + "/dropped%20file.txt";

    Target splash = open_drop_window(shell, "splash", true, 0, 0, "");
    Target main = open_drop_window(shell, "main", false, 500, 0, "?accept");
    const std::string splash_page = splash.window->uri();

    // Both views are drop destinations; the window shell answers the splash's drags
    // itself, ahead of the view, and leaves the main view's to the view.
    for (const Target* t : {&splash, &main})
        EXPECT_NE(gtk_drag_dest_get_target_list(GTK_WIDGET(t->window->native_view())), nullptr);
    EXPECT_TRUE(shell_takes_drops(splash.window));
    EXPECT_FALSE(shell_takes_drops(main.window));

    EXPECT_EQ(drag_onto(splash, uri), "declined");
    // A load that a drop would start shows in the view's address at once; give it
    // half a second all the same.
    pump_for(500ms);
    EXPECT_EQ(splash.window->uri(), splash_page);
    EXPECT_EQ(shell.run_js(splash.window, "return window.__seen;"),
              json::parse(R"({"dragenter": 0, "dragover": 0, "drop": []})"));

    EXPECT_EQ(drag_onto(main, uri), "dropped");
    json seen = shell.run_js(main.window, "return window.__seen;");
    EXPECT_GE(seen["dragenter"].get<int>(), 1);
    // The page's own drop handler ran once, with the file's address on offer.
    ASSERT_EQ(seen["drop"].size(), 1u) << seen.dump();
    EXPECT_NE(std::ranges::find(seen["drop"][0], "text/uri-list"), seen["drop"][0].end())
        << seen.dump();
    EXPECT_EQ(main.window->uri(), rig::url("/probe/drop.html?accept"));
}

} // namespace
} // namespace velto::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!velto::rig::inside()) {
        std::fprintf(stderr, "run this test through tests/rig/run-in-rig\n");
        return 1;
    }
    velto::test::Shell shell{velto::ws::AssetTable(velto::test::kAssets)};
    velto::test::g_shell = &shell;
    return RUN_ALL_TESTS();
}
