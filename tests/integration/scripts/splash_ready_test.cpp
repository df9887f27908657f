// The splash-ready signal of the desktop bridge script in a real web view: velto_app_ready
// through the internal page interface, once per top-level load, after the first frame (or,
// in a window that was never shown, after the load), and never from child frames or from a
// page that reports readiness itself.

#include "page_harness.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace velto::test;
namespace rig = velto::rig;

// The delay between the first frame after load and the signal, in ms, as the script promises.
constexpr double kReadyDelayMs = 120;
// Long enough after a document's first frame for a signal it owed to have been given (the
// delay above, plus slack for a loaded machine). Only used to prove that nothing happens.
constexpr auto kQuiet = 600ms;

PageOptions bridge_options(Visibility visibility = Visibility::shown, Frames frames = Frames::top) {
    PageOptions o;
    o.visibility = visibility;
    o.frames = frames;
    o.scripts = {main_globals(rig::url("/app/work?standalone=1")) + bridge_script()};
    return o;
}

std::vector<Record> ready_calls(const PageHarness& h) {
    return h.calls("velto_app_ready");
}

// The record of `kind` from document `doc`, if any.
std::optional<Record> find(const PageHarness& h, std::string_view kind, const std::string& doc) {
    for (const auto& r : h.records(kind))
        if (r.doc == doc)
            return r;
    return std::nullopt;
}

void expect_no_page_errors(const PageHarness& h) {
    EXPECT_TRUE(h.records("page-error").empty()) << h.dump_records();
    EXPECT_TRUE(h.records("unhandled-rejection").empty()) << h.dump_records();
}

TEST(SplashReady, SignalsOncePerTopLevelLoadAfterTheFirstFrame) {
    PageHarness h(bridge_options());
    const std::string pages[] = {rig::url("/scripts/blank.html"), rig::url("/scripts/blank.html"),
                                 "https://other.example/scripts/blank.html",
                                 rig::url("/scripts/not-manual.html")};
    std::size_t n = 0;
    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        ASSERT_EQ(h.load(page), "");
        ++n;
        auto calls = h.wait_for([](const Record& r) { return r.cmd() == "velto_app_ready"; }, n);
        ASSERT_EQ(calls.size(), n) << h.dump_records();
        const Record call = calls.back();
        EXPECT_EQ(call.data["iface"], "internal");
        EXPECT_EQ(call.href, page);
        EXPECT_TRUE(call.top);
        EXPECT_EQ(h.eval("return document.visibilityState;"), "visible");

        const auto frame = find(h, "frame", call.doc);
        ASSERT_TRUE(frame) << "a signal without a frame first: " << h.dump_records();
        EXPECT_GE(call.time_ms - frame->data["frame_time"].get<double>(), kReadyDelayMs)
            << h.dump_records();
    }
    h.settle(kQuiet);
    // One per load, each from its own document; the global interface is not used for it.
    const auto calls = ready_calls(h);
    ASSERT_EQ(calls.size(), std::size(pages)) << h.dump_records();
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_NE(calls[i].doc, calls[i - 1].doc);
    EXPECT_TRUE(h.calls("velto_app_ready", Iface::core).empty());
    expect_no_page_errors(h);
}

TEST(SplashReady, ScriptRunTwiceInOneDocumentSignalsOnce) {
    auto o = bridge_options();
    o.scripts.push_back(o.scripts.front());
    PageHarness h(o);
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    ASSERT_EQ(h.wait_for([](const Record& r) { return r.cmd() == "velto_app_ready"; }).size(), 1u)
        << h.dump_records();
    h.settle(kQuiet);
    EXPECT_EQ(ready_calls(h).size(), 1u) << h.dump_records();
    expect_no_page_errors(h);
}

// The shell's main window is created hidden and shown only once the splash closes: its page
// never gets an animation frame, and must still signal once it has loaded.
TEST(SplashReady, WindowNeverShownSignalsAfterTheLoad) {
    PageHarness h(bridge_options(Visibility::hidden));
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    const auto calls = h.wait_for([](const Record& r) { return r.cmd() == "velto_app_ready"; });
    ASSERT_EQ(calls.size(), 1u) << h.dump_records();
    EXPECT_EQ(h.eval("return document.visibilityState;"), "hidden");
    const auto load = find(h, "load", calls[0].doc);
    ASSERT_TRUE(load) << h.dump_records();
    EXPECT_GE(calls[0].time_ms - load->time_ms, kReadyDelayMs);
    // The condition this is about: no frame at all.
    EXPECT_TRUE(h.records("frame").empty()) << h.dump_records();
    h.settle(kQuiet);
    EXPECT_EQ(ready_calls(h).size(), 1u) << h.dump_records();
    expect_no_page_errors(h);
}

// The script is injected into every frame here, and each child has the internal interface, so
// only the script's own top-frame check keeps the children silent.
TEST(SplashReady, ChildFramesNeverSignal) {
    PageHarness h(bridge_options(Visibility::shown, Frames::all));
    ASSERT_EQ(h.load(rig::url("/scripts/frames.html")), "");
    // Every child ran the preamble and got its first frame after its load.
    const auto child_frames =
        h.wait_for([](const Record& r) { return r.kind == "frame" && !r.top; }, 3);
    ASSERT_EQ(child_frames.size(), 3u) << h.dump_records();
    ASSERT_EQ(h.wait_for([](const Record& r) { return r.cmd() == "velto_app_ready"; }).size(), 1u)
        << h.dump_records();
    h.settle(kQuiet);
    const auto calls = ready_calls(h);
    ASSERT_EQ(calls.size(), 1u) << h.dump_records();
    EXPECT_TRUE(calls[0].top);
    EXPECT_EQ(calls[0].href, rig::url("/scripts/frames.html"));
    expect_no_page_errors(h);
}

TEST(SplashReady, PageThatReportsItselfGetsNoSignal) {
    const char* pages[] = {"/scripts/manual.html", "/scripts/manual-late.html"};
    PageHarness h(bridge_options());
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        h.clear_records();
        ASSERT_EQ(h.load(rig::url(page)), "");
        ASSERT_EQ(h.wait_for_kind("frame").size(), 1u) << h.dump_records();
        h.settle(kQuiet);
        EXPECT_TRUE(ready_calls(h).empty()) << h.dump_records();
        expect_no_page_errors(h);
    }
}

TEST(SplashReady, FailuresOfTheInterfaceStayInTheScript) {
    struct Case {
        const char* name;
        bool internal_api;
        bool core_api;
        StubReply reply;
        bool calls;
    };
    const Case cases[] = {
        {"rejected", true, true, StubReply::reject("not the app's own page"), true},
        {"rejected later", true, true, StubReply::reject("refused", 50), true},
        {"invoke throws", true, true, StubReply::throws("broken"), true},
        {"invoke returns no promise", true, true, StubReply::returns(nullptr), true},
        {"no internal interface", false, true, StubReply::resolve(nullptr), false},
        {"no global page API: the internal one is enough", true, false, StubReply::resolve(nullptr),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = bridge_options();
        o.internal_api = c.internal_api;
        o.core_api = c.core_api;
        o.internal_replies["velto_app_ready"] = c.reply;
        PageHarness h(o);
        ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
        ASSERT_EQ(h.wait_for_kind("frame").size(), 1u) << h.dump_records();
        if (c.calls)
            h.wait_for([](const Record& r) { return r.cmd() == "velto_app_ready"; });
        h.settle(kQuiet);
        EXPECT_EQ(ready_calls(h).size(), c.calls ? 1u : 0u) << h.dump_records();
        expect_no_page_errors(h);
    }
}

// Run into a document that has already loaded (readyState "complete"), the script signals at
// once instead of waiting for a load event that has passed.
TEST(SplashReady, DocumentAlreadyCompleteSignalsAtOnce) {
    PageHarness h; // the preamble only
    ASSERT_EQ(h.load(rig::url("/scripts/blank.html")), "");
    ASSERT_EQ(h.wait_for_kind("frame").size(), 1u) << h.dump_records();
    ASSERT_EQ(h.eval("return document.readyState;"), "complete");
    h.eval(bridge_script());
    const auto calls = h.wait_for([](const Record& r) { return r.cmd() == "velto_app_ready"; });
    ASSERT_EQ(calls.size(), 1u) << h.dump_records();
    h.settle(kQuiet);
    EXPECT_EQ(ready_calls(h).size(), 1u) << h.dump_records();
    expect_no_page_errors(h);
}

} // namespace
