// The speech bridge of the desktop bridge script in a real web view: which messages reach the
// shell's speech commands, from which origins, and where the pong goes.

#include "page_harness.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace velto::test;
namespace rig = velto::rig;

// The bridge's globals receive this address as the panel URL, but no test loads it: the tests open
// /scripts/blank.html instead.
std::string start_address() {
    return rig::url("/app/work?standalone=1");
}

// The globals and the bridge are joined into one string, so they run as a single user script with
// the globals set first. No canned replies are set here, so tts_available resolves to null, which
// earns no pong, until a test puts its own entry into core_replies.
PageOptions bridge_options() {
    PageOptions o;
    o.scripts = {main_globals(start_address()) + bridge_script()};
    return o;
}

std::string domain() {
    return rig::env("VELTO_DOMAIN");
}

// The kind is tested first because only message records are known to carry a "data" key, and
// operator[] on a const json needs the key to be there. The comparison covers the whole object, so
// a pong with an extra key does not count.
bool is_pong(const Record& r) {
    return r.kind == "message" && r.data["data"] == json{{"type", "velto.tts.pong"}};
}

// The `top` flag tells a pong that arrived in the page itself from one that arrived in a child
// frame. The result holds what was recorded so far, in order of arrival, so a caller that wants to
// prove a pong is absent must drain the receiving frame first.
std::vector<Record> pongs(const PageHarness& h, bool top) {
    std::vector<Record> out;
    for (auto& r : h.records("message"))
        if (is_pong(r) && r.top == top)
            out.push_back(r);
    return out;
}

// The calls through the global page interface: the speech bridge's (the splash-ready signal of
// the same script calls the internal one).
std::vector<Record> speech_calls(const PageHarness& h) {
    std::vector<Record> out;
    for (auto& r : h.records("call"))
        if (r.data["iface"] == "core")
            out.push_back(r);
    return out;
}

// Posts `message` (a JS expression) to the top window from its own page.
void post(PageHarness& h, const std::string& message) {
    // `message` is pasted in unquoted, so a text has to bring its own JS quotes. The eval returns
    // once the message is posted, not once it is handled, so a check that nothing happened needs
    // drain() first. The window is both sender and target here, which is why the pong to such a
    // ping shows up in the top frame.
    h.eval("window.postMessage(" + message + ", '*');");
}

// Returns once every message posted to the frame before now has been handled there (and what
// those handlers queued: message events are delivered in order). `frame` is a JS expression
// for the target window; `top` tells where its records come from.
void drain(PageHarness& h, const std::string& frame = "window", bool top = true) {
    // The counter is static so that the number stays unique across cases and harnesses. The
    // harness keeps old records: with a fixed number, a second drain() would be satisfied at once
    // by the barrier of the first and would wait for nothing.
    static int n = 0;
    const int id = ++n;
    h.eval(frame + ".postMessage({type: 'rig.barrier', n: " + std::to_string(id) + "}, '*');");
    auto got = h.wait_for(
        [&](const Record& r) {
            return r.kind == "message" && r.top == top &&
                   r.data["data"] == json{{"type", "rig.barrier"}, {"n", id}};
        },
        1, 10s);
    // Throwing ends the calling test. An ASSERT in this helper would only leave the helper, and
    // the caller would go on to count records of a frame that has not caught up.
    if (got.empty())
        throw std::runtime_error("barrier " + std::to_string(id) + " never arrived in " + frame);
}

// Waits until the bridge probed and the stub answered; false when either did not happen.
bool wait_probe_settled(PageHarness& h) {
    // cmd() is empty for anything but a call record, so the "settled" record of the same command
    // cannot satisfy this first wait.
    if (h.wait_for([](const Record& r) { return r.cmd() == "tts_available"; }).empty())
        return false;
    // Only a promise that settles leaves this record, so with a reply of kind never, throws or
    // returns the wait would run into its time-out. The record is made just before the promise
    // settles: the bridge may not have reacted yet, so callers still wait for the pong or drain
    // before they count.
    return !h.wait_for([](const Record& r) {
                 return r.kind == "settled" && r.data["cmd"] == "tts_available";
             }).empty();
}

// This looks only at the records collected so far and not cleared since, so it belongs after the
// last drain. EXPECT rather than ASSERT lets all three kinds be reported in one run.
void expect_no_page_errors(const PageHarness& h) {
    EXPECT_TRUE(h.records("page-error").empty()) << h.dump_records();
    EXPECT_TRUE(h.records("unhandled-rejection").empty()) << h.dump_records();
    EXPECT_TRUE(h.records("bad-record").empty()) << h.dump_records();
}

// Every case pings twice and expects at most one probe. With a truthy answer that makes one
// tts_available call and two pongs; with any other outcome it makes no pong, and without the
// global interface no call either.
TEST(SpeechBridge, PingIsAnsweredOnlyWhenTheProbeSaysTrueAndProbesOncePerDocument) {
    struct Case {
        const char* name;
        std::string page;
        bool core_api;
        StubReply reply;
        bool probes; // tts_available reaches the stub
        bool pong;
    };
    const Case cases[] = {
        {"true", rig::url("/scripts/blank.html"), true, StubReply::resolve(true), true, true},
        {"true after a delay", rig::url("/scripts/blank.html"), true, StubReply::resolve(true, 80),
         true, true},
        {"truthy value", rig::url("/scripts/blank.html"), true, StubReply::resolve(1), true, true},
        {"false", rig::url("/scripts/blank.html"), true, StubReply::resolve(false), true, false},
        {"null", rig::url("/scripts/blank.html"), true, StubReply::resolve(nullptr), true, false},
        {"rejected", rig::url("/scripts/blank.html"), true, StubReply::reject("no tts backend"),
         true, false},
        {"invoke throws", rig::url("/scripts/blank.html"), true, StubReply::throws("broken"), true,
         false},
        {"invoke returns no promise", rig::url("/scripts/blank.html"), true,
         StubReply::returns(true), true, false},
        {"no global page API", rig::url("/scripts/blank.html"), false, StubReply::resolve(true),
         false, false},
        // The page's own origin is trusted whatever its host.
        {"own origin on a foreign host", "https://other.example/scripts/blank.html", true,
         StubReply::resolve(true), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a harness of its own, since whether the core interface exists is fixed
        // by the options the harness is built with.
        auto o = bridge_options();
        o.core_api = c.core_api;
        o.core_replies["tts_available"] = c.reply;
        // The speech bridge must ask through the global interface only.
        o.internal_replies["tts_available"] = StubReply::resolve(true);
        PageHarness h(o);
        ASSERT_EQ(h.load(c.page), "");

        post(h, "{type: 'velto.tts.ping'}");
        if (c.probes) {
            ASSERT_EQ(h.wait_for_kind("call").size(), 1u) << h.dump_records();
            // A stub that throws or returns a plain value records the call but no settling, so
            // waiting for one in those two cases would only time out.
            if (c.reply.kind == StubReply::Kind::resolve ||
                c.reply.kind == StubReply::Kind::reject) {
                ASSERT_TRUE(wait_probe_settled(h)) << h.dump_records();
            }
        }
        // The first answer has to be dealt with before the second ping goes out, because a ping
        // that arrives while the probe is still waiting gets no pong, and the expected two would
        // become one.
        drain(h);
        // The second ping is answered from the document's first probe.
        post(h, "{type: 'velto.tts.ping'}");
        // The result is not checked here: the wait only gives both pongs time to arrive. The drain
        // after it lets a surplus pong show up too, and the exact count is asserted below.
        if (c.pong)
            h.wait_for(is_pong, 2);
        drain(h);

        // This overload counts both interfaces, so a probe sent through the internal one would be
        // noticed as well.
        const auto probes = h.calls("tts_available");
        ASSERT_EQ(probes.size(), c.probes ? 1u : 0u) << h.dump_records();
        if (c.probes) {
            EXPECT_EQ(probes[0].data["iface"], "core");
            EXPECT_EQ(probes[0].data["args"], json::object());
        }
        const auto got = pongs(h, true);
        ASSERT_EQ(got.size(), c.pong ? 2u : 0u) << h.dump_records();
        for (const auto& p : got) {
            // Addressed to the sender: the page's own origin.
            EXPECT_EQ(p.data["origin"], c.page.substr(0, c.page.find('/', 8)));
        }
        // speech_calls() takes every command on the core interface, so equal counts mean that the
        // pings led to no speak or stop call.
        EXPECT_EQ(speech_calls(h).size(), probes.size()) << h.dump_records();
        expect_no_page_errors(h);
    }
}

// A child frame from each origin pings the top window, where the bridge runs. The user scripts go
// into the top frame only, so the child has no bridge of its own and its records come from the
// page's own script. The probe, the pong's receiver and the pong's origin are then checked from
// both sides.
TEST(SpeechBridge, PongGoesToTheSendingFrameAndUntrustedOriginsGetNothing) {
    const auto web = rig::env("VELTO_WEB_HOST");
    struct Case {
        const char* name;
        std::string child_origin; // where child.html is loaded from
        bool sandboxed;
        std::string seen_origin; // the origin the top sees on the child's message
        bool trusted;
    };
    const std::string d = domain();
    // The untrusted rows sit close to the trusted ones. With a domain of "d.test", "a.b.d.test" is
    // a true subdomain, while "xd.test" merely ends in the same letters and "d.test.other.example"
    // merely contains them. A sandboxed frame without allow-same-origin has an opaque origin,
    // which a message event reports as the text "null", even though the page came from the web
    // host.
    const Case cases[] = {
        {"same origin", "https://" + web, false, "https://" + web, true},
        {"subdomain", "https://a.b." + d, false, "https://a.b." + d, true},
        {"the domain itself", "https://" + d, false, "https://" + d, true},
        {"another port of the web host", "https://" + web + ":8443", false,
         "https://" + web + ":8443", true},
        {"localhost", "https://localhost", false, "https://localhost", true},
        {"IPv4 loopback", "https://127.0.0.1", false, "https://127.0.0.1", true},
        {"foreign host", "https://other.example", false, "https://other.example", false},
        {"look-alike ending in the domain", "https://x" + d, false, "https://x" + d, false},
        {"domain as a label of a foreign host", "https://" + d + ".other.example", false,
         "https://" + d + ".other.example", false},
        {"sandboxed frame of the web host", "https://" + web, true, "null", false},
    };
    auto o = bridge_options();
    o.core_replies["tts_available"] = StubReply::resolve(true);
    PageHarness h(o);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The harness is shared by all cases, so the old records must go before the load;
        // otherwise the exact counts below would include the previous frame's ping, probe and
        // pong.
        h.clear_records();
        ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), ""); // a fresh document: no probe yet
        const std::string src =
            c.child_origin + "/scripts/child.html?send=" +
            "%5B%7B%22type%22%3A%22velto.tts.ping%22%7D%5D"; // [{"type":"velto.tts.ping"}]
        // The sandbox attribute is set before the frame is added to the document, since it takes
        // effect when the frame's page is loaded. It allows scripts, so that the child can still
        // send its ping and record.
        h.eval("const f = document.createElement('iframe');" +
               std::string(c.sandboxed ? "f.sandbox = 'allow-scripts';" : "") +
               "f.src = " + js_string(src) + "; document.body.appendChild(f);");
        // The child loads on its own time. A barrier posted to the top before the child has sent
        // its ping would say nothing about whether that ping was handled.
        ASSERT_EQ(h.wait_for_kind("child-sent").size(), 1u) << h.dump_records();
        drain(h); // the child's ping has been handled by the top

        // The test's own set-up: the top saw the child's ping from the expected origin.
        const auto pings = h.wait_for([](const Record& r) {
            return r.kind == "message" && r.top &&
                   r.data["data"] == json{{"type", "velto.tts.ping"}};
        });
        ASSERT_EQ(pings.size(), 1u) << h.dump_records();
        EXPECT_EQ(pings[0].data["origin"], c.seen_origin);

        if (c.trusted) {
            ASSERT_TRUE(wait_probe_settled(h)) << h.dump_records();
            h.wait_for(is_pong);
        }
        // The barrier follows the same path as a pong, from the top window to the child, so once
        // it has arrived any pong sent earlier has arrived too. This is what gives the zero count
        // for untrusted origins its meaning.
        drain(h, "frames[0]", /*top=*/false);
        EXPECT_EQ(h.calls("tts_available").size(), c.trusted ? 1u : 0u) << h.dump_records();
        const auto child = pongs(h, false);
        ASSERT_EQ(child.size(), c.trusted ? 1u : 0u) << h.dump_records();
        if (c.trusted) {
            // The origin of a message event is that of its sender, so the child sees the top
            // page's origin here, not its own.
            EXPECT_EQ(child[0].data["origin"], rig::url());
        }
        // A pong posted to the bridge's own window instead of the sender's would be caught here.
        EXPECT_TRUE(pongs(h, true).empty()) << "the pong reached the top: " << h.dump_records();
        expect_no_page_errors(h);
    }
}

TEST(SpeechBridge, ScriptRunTwiceInOneDocumentAnswersOnceAndProbesOnce) {
    auto o = bridge_options();
    o.core_replies["tts_available"] = StubReply::resolve(true, 30);
    // The same globals and bridge run a second time in the document. If the second run added
    // another listener, the ping and the speak below would be handled twice and the counts of one
    // would become two. Passing push_back an element of the same vector is allowed, even when it
    // has to reallocate.
    o.scripts.push_back(o.scripts.front());
    PageHarness h(o);
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    EXPECT_EQ(
        h.eval("return [window.__VELTO_DESKTOP__, window.__VELTO_DESKTOP_BRIDGE_INSTALLED__];"),
        json({true, true}));
    post(h, "{type: 'velto.tts.ping'}");
    ASSERT_TRUE(wait_probe_settled(h)) << h.dump_records();
    h.wait_for(is_pong);
    drain(h);
    EXPECT_EQ(h.calls("tts_available").size(), 1u) << h.dump_records();
    EXPECT_EQ(pongs(h, true).size(), 1u) << h.dump_records();
    post(h, "{type: 'velto.tts.speak', text: 'once'}");
    drain(h);
    EXPECT_EQ(h.calls("tts_speak").size(), 1u) << h.dump_records();
    expect_no_page_errors(h);
}

TEST(SpeechBridge, SpeakPassesTheCutTrimmedTextTheLanguageAndTheRate) {
    // This mirrors the JS '0123456789'.repeat(100). In the long-text case two spaces and 998
    // digits make 1,000 characters; the cut at 400 leaves two spaces and 398 digits, and trimming
    // leaves digits.substr(0, 398). Trimming first would have left 400 digits.
    const std::string digits = [] {
        std::string s;
        while (s.size() < 1000)
            s += "0123456789";
        return s;
    }();
    struct Case {
        const char* name;
        std::string message;      // JS expression
        std::optional<json> args; // what tts_speak gets; none: not called
    };
    const std::string a399(399, 'a');
    // JS counts UTF-16 units, and the emoji takes two. After 399 letters it fills units 400 and
    // 401, so the cut at 400 would split it and 399 letters remain; after 398 letters it fills 399
    // and 400 and stays. A rate must be a number above 0 and at most 2: 0.01 and 2 pass, while 0,
    // -0.5, 3, NaN and the text '1.5' become 1. A lang that is not a string becomes "fa-IR", but
    // an empty one is kept.
    const Case cases[] = {
        {"plain", "{type: 'velto.tts.speak', text: 'hello', lang: 'en-US', rate: 1.5}",
         json{{"text", "hello"}, {"lang", "en-US"}, {"rate", 1.5}}},
        {"1,000 characters: the first 400, then trimmed",
         "{type: 'velto.tts.speak', text: '  ' + '0123456789'.repeat(100).slice(0, 998)}",
         json{{"text", digits.substr(0, 398)}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"trimmed after the cut, not before",
         "{type: 'velto.tts.speak', text: 'a'.repeat(399) + ' ' + 'b'.repeat(600)}",
         json{{"text", a399}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"surrogate pair across the cut is dropped whole",
         "{type: 'velto.tts.speak', text: 'a'.repeat(399) + '\\u{1F600}' + 'z'}",
         json{{"text", a399}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"surrogate pair that ends at the cut is kept",
         "{type: 'velto.tts.speak', text: 'a'.repeat(398) + '\\u{1F600}' + 'z'}",
         json{
             {"text", std::string(398, 'a') + "\xF0\x9F\x98\x80"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"Unicode white space is trimmed", "{type: 'velto.tts.speak', text: '\\u00a0\\u2003hi\\n'}",
         json{{"text", "hi"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"blank", "{type: 'velto.tts.speak', text: '   '}", std::nullopt},
        {"blank within the first 400", "{type: 'velto.tts.speak', text: ' '.repeat(400) + 'x'}",
         std::nullopt},
        {"text not a string", "{type: 'velto.tts.speak', text: 42}", std::nullopt},
        {"no text", "{type: 'velto.tts.speak', lang: 'en'}", std::nullopt},
        {"rate 3", "{type: 'velto.tts.speak', text: 't', rate: 3}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"rate 0", "{type: 'velto.tts.speak', text: 't', rate: 0}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"rate negative", "{type: 'velto.tts.speak', text: 't', rate: -0.5}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"rate a text", "{type: 'velto.tts.speak', text: 't', rate: 'x'}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"rate a numeric text", "{type: 'velto.tts.speak', text: 't', rate: '1.5'}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"rate NaN", "{type: 'velto.tts.speak', text: 't', rate: NaN}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"rate 2", "{type: 'velto.tts.speak', text: 't', rate: 2}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 2}}},
        {"rate just above 0", "{type: 'velto.tts.speak', text: 't', rate: 0.01}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 0.01}}},
        {"lang empty is kept", "{type: 'velto.tts.speak', text: 't', lang: ''}",
         json{{"text", "t"}, {"lang", ""}, {"rate", 1}}},
        {"lang not a string", "{type: 'velto.tts.speak', text: 't', lang: 7}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"lang null", "{type: 'velto.tts.speak', text: 't', lang: null}",
         json{{"text", "t"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"other keys are not passed on",
         "{type: 'velto.tts.speak', text: 't', voice: 'x', volume: 3, lang: 'de'}",
         json{{"text", "t"}, {"lang", "de"}, {"rate", 1}}},
    };

    auto o = bridge_options();
    o.core_replies["tts_available"] = StubReply::resolve(true);
    PageHarness h(o);
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    // Text is spoken only after a probe that said yes, so the one document used by all cases is
    // probed here, and the pong shows that the answer is in.
    post(h, "{type: 'velto.tts.ping'}");
    ASSERT_EQ(h.wait_for(is_pong).size(), 1u) << h.dump_records();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This also drops the record of the opening probe, so any tts_available call found further
        // down was caused by the speak of that case.
        h.clear_records();
        post(h, c.message);
        drain(h);
        const auto speaks = h.calls("tts_speak", Iface::core);
        // Half a surrogate pair in the text would make the record unparsable. It would then arrive
        // as "bad-record" and be missing from the calls, so this check tells that apart from a
        // speak that was not made.
        EXPECT_TRUE(h.records("bad-record").empty())
            << "tts_speak got arguments that are no valid JSON: " << h.dump_records();
        if (!c.args) {
            EXPECT_TRUE(speaks.empty()) << h.dump_records();
            continue;
        }
        ASSERT_EQ(speaks.size(), 1u) << h.dump_records();
        // Exactly these three keys.
        EXPECT_EQ(speaks[0].data["args"], *c.args);
        EXPECT_TRUE(h.calls("tts_available").empty()) << "probed again: " << h.dump_records();
    }
    expect_no_page_errors(h);
}

// The blank text is the document's first message here. In the cases above the document had already
// been probed, so they could not show whether a blank speak would start a probe.
TEST(SpeechBridge, BlankSpeakStartsNoProbe) {
    PageHarness h(bridge_options());
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    post(h, "{type: 'velto.tts.speak', text: ' \\t\\n '}");
    drain(h);
    EXPECT_TRUE(speech_calls(h).empty()) << h.dump_records();
}

TEST(SpeechBridge, MessagesWhileTheFirstProbeWaits) {
    struct Case {
        const char* name;
        std::vector<std::string> first; // posted together as the document's first messages
        std::size_t speaks;             // tts_speak calls they lead to
        std::size_t pongs;
    };
    // The document's first message decides the outcome: a ping ends in a pong, a speak in that
    // text being spoken. Whatever arrives while the probe waits is dropped, not queued, although
    // the answer turns out to be yes.
    const Case cases[] = {
        {"ping then speak: the speak is dropped",
         {"{type: 'velto.tts.ping'}", "{type: 'velto.tts.speak', text: 'lost'}"},
         0,
         1},
        {"a speak first starts the probe and is spoken once it answers",
         {"{type: 'velto.tts.speak', text: 'first'}", "{type: 'velto.tts.speak', text: 'lost'}"},
         1,
         0},
        {"a stop while the probe waits calls nothing",
         {"{type: 'velto.tts.ping'}", "{type: 'velto.tts.stop'}"},
         0,
         1},
        {"a second ping while the probe waits gets no pong",
         {"{type: 'velto.tts.ping'}", "{type: 'velto.tts.ping'}"},
         0,
         1},
    };
    auto o = bridge_options();
    // The shell's answer takes a while, as it does through the real bridge.
    o.core_replies["tts_available"] = StubReply::resolve(true, 100);
    PageHarness h(o);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.clear_records();
        // The probe belongs to the document, so a new load gives each case an unprobed one while
        // the harness and its slow reply stay.
        ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
        std::string js;
        for (const auto& m : c.first)
            js += "window.postMessage(" + m + ", '*');";
        // One eval posts all the messages together. With one eval each, the GTK loop would run in
        // between, and the 100 ms answer could come in before the second message.
        h.eval(js);
        ASSERT_TRUE(wait_probe_settled(h)) << h.dump_records();
        if (c.pongs > 0)
            h.wait_for(is_pong, c.pongs);
        // The settling is recorded before the bridge acts on it, so the speak held back for the
        // answer may still be on its way.
        if (c.speaks > 0)
            h.wait_for([](const Record& r) { return r.cmd() == "tts_speak"; }, c.speaks);
        drain(h);
        EXPECT_EQ(h.calls("tts_available").size(), 1u) << h.dump_records();
        EXPECT_EQ(pongs(h, true).size(), c.pongs) << h.dump_records();
        const auto speaks = h.calls("tts_speak");
        ASSERT_EQ(speaks.size(), c.speaks) << h.dump_records();
        // The count alone would also fit if the wrong message had been kept; the text shows that
        // it was the one that started the probe.
        if (!speaks.empty()) {
            EXPECT_EQ(speaks[0].data["args"]["text"], "first");
        }
        EXPECT_TRUE(h.calls("tts_stop").empty()) << h.dump_records();

        // Once the answer is in, the document speaks.
        post(h, "{type: 'velto.tts.speak', text: 'now'}");
        drain(h);
        // The records were not cleared, so the speak from the waiting phase still counts: in the
        // second case that makes 1 + 1 = 2 calls. Records are in order of arrival, so the last one
        // is the new speak.
        const auto later = h.calls("tts_speak");
        ASSERT_EQ(later.size(), c.speaks + 1) << h.dump_records();
        EXPECT_EQ(later.back().data["args"]["text"], "now");
    }
}

TEST(SpeechBridge, StopCallsTheShellOnlyOnceItIsKnownToSpeak) {
    struct Case {
        const char* name;
        StubReply reply;
        bool ping_first;
        bool stops;
    };
    const Case cases[] = {
        {"before any probe", StubReply::resolve(true), false, false},
        {"after a probe that said false", StubReply::resolve(false), true, false},
        {"after a rejected probe", StubReply::reject("no tts backend"), true, false},
        {"after a probe that said true", StubReply::resolve(true), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = bridge_options();
        o.core_replies["tts_available"] = c.reply;
        PageHarness h(o);
        ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
        if (c.ping_first) {
            post(h, "{type: 'velto.tts.ping'}");
            // A rejected promise leaves a "settled" record as well, so this wait suits all three
            // replies that are pinged for. The drain after it lets the bridge take in the answer
            // before the stop is posted.
            ASSERT_TRUE(wait_probe_settled(h)) << h.dump_records();
            drain(h);
        }
        post(h, "{type: 'velto.tts.stop'}");
        drain(h);
        const auto stops = h.calls("tts_stop", Iface::core);
        ASSERT_EQ(stops.size(), c.stops ? 1u : 0u) << h.dump_records();
        if (c.stops) {
            EXPECT_EQ(stops[0].data["args"], json::object());
        }
        // A stop never probes.
        EXPECT_EQ(h.calls("tts_available").size(), c.ping_first ? 1u : 0u) << h.dump_records();
        expect_no_page_errors(h);
    }
}

// The shell refusing a speech call (for example "no tts backend") or the interface failing
// outright is the bridge's own business: the page sees no error of it.
TEST(SpeechBridge, FailedSpeechCallsStayInTheScript) {
    struct Case {
        const char* name;
        const char* cmd;
        StubReply reply;
        const char* message;
    };
    const Case cases[] = {
        {"speak refused", "tts_speak", StubReply::reject("no tts backend"),
         "{type: 'velto.tts.speak', text: 'x'}"},
        {"speak invoke throws", "tts_speak", StubReply::throws("broken"),
         "{type: 'velto.tts.speak', text: 'x'}"},
        {"speak invoke returns no promise", "tts_speak", StubReply::returns(nullptr),
         "{type: 'velto.tts.speak', text: 'x'}"},
        {"stop refused", "tts_stop", StubReply::reject("busy"), "{type: 'velto.tts.stop'}"},
        {"stop invoke throws", "tts_stop", StubReply::throws("broken"), "{type: 'velto.tts.stop'}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = bridge_options();
        // The probe has to succeed, or the bridge would not get as far as the speak or stop call
        // whose failure is under test.
        o.core_replies["tts_available"] = StubReply::resolve(true);
        o.core_replies[c.cmd] = c.reply;
        PageHarness h(o);
        ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
        post(h, "{type: 'velto.tts.ping'}");
        ASSERT_EQ(h.wait_for(is_pong).size(), 1u) << h.dump_records();
        post(h, c.message);
        drain(h);
        // A rejection goes unhandled only after the microtasks of its turn: one more turn.
        drain(h);
        // Without this count the test could pass because the failing call was never made. It also
        // rules out a second try.
        EXPECT_EQ(h.calls(c.cmd).size(), 1u) << h.dump_records();
        expect_no_page_errors(h);
    }
}

TEST(SpeechBridge, OtherMessagesAreIgnored) {
    const char* messages[] = {
        "'velto.tts.ping'",
        "null",
        "['velto.tts.ping']",
        "{type: 5}",
        "{type: ['velto.tts.ping']}",
        "{type: 'VELTO.TTS.PING'}",
        "{type: 'velto.ttsping'}",
        "{type: 'velto.tts.'}",
        "{type: 'velto.tts.unknown', text: 'x'}",
        "{type: 'velto.tts.ping '}",
        "{type: 'xvelto.tts.ping'}",
        "{kind: 'velto.tts.ping'}",
    };
    auto o = bridge_options();
    o.core_replies["tts_available"] = StubReply::resolve(true);
    PageHarness h(o);
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    // One document serves all the messages because none of them should start a probe. The records
    // are not cleared in between, so a message that does cause a call also fails the checks of
    // those after it.
    for (const char* m : messages) {
        SCOPED_TRACE(m);
        post(h, m);
        drain(h);
        EXPECT_TRUE(speech_calls(h).empty()) << h.dump_records();
    }
    // The same document still answers a real ping.
    post(h, "{type: 'velto.tts.ping'}");
    // The pong shows that the bridge was listening all along, so the silence above came from the
    // messages themselves and not from a script that did not run.
    EXPECT_EQ(h.wait_for(is_pong).size(), 1u) << h.dump_records();
    expect_no_page_errors(h);
}

} // namespace
