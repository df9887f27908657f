// The install bridge against recording stubs of the page interfaces: where it
// starts at all, which interface it calls, and what a page without a shell
// gets. (store_bridge_test.cpp runs it against the real shell.)

#include <gtest/gtest.h>

#include "page_harness.hpp"
#include "rig.hpp"

namespace velto::test {
namespace {

namespace rig = velto::rig;

// The page carries no script of its own, so a reply can only come from the injected bridge.
const char* const kBlank = "<!doctype html><meta charset=\"utf-8\"><title>page</title><p>page</p>";

std::string store_address() {
    return rig::url("/app/sorvan-desktop?standalone=1");
}

// Both interfaces get the same canned replies, so only the interface recorded with a call tells
// which one the bridge used. The globals and the bridge are joined into one script text, so
// running scripts.front() a second time repeats both.
PageOptions options(bool core, bool internal) {
    PageOptions o;
    o.core_api = core;
    o.internal_api = internal;
    o.scripts = {main_globals(store_address()) + bridge_script()};
    // The braces nest as list, object and pair, which gives one app: [{"key": "A.AppImage"}].
    const json apps = json::array({{{"key", "A.AppImage"}}});
    o.core_replies["velto_sorvan_installed"] = StubReply::resolve(apps);
    o.internal_replies["velto_sorvan_installed"] = StubReply::resolve(apps);
    o.core_replies["velto_sorvan_launch"] = StubReply::reject("not installed");
    o.internal_replies["velto_sorvan_launch"] = StubReply::reject("not installed");
    return o;
}

// Keeps the order of the records and drops the requests a test posts itself, since those carry
// veltoSorvan instead of the reply mark.
std::vector<json> replies(const PageHarness& h) {
    std::vector<json> out;
    for (const auto& r : h.records("message"))
        if (r.top && r.data["data"].is_object() && r.data["data"].contains("veltoSorvanReply"))
            out.push_back(r.data["data"]);
    return out;
}

// The JSON text is pasted in as a JavaScript literal. postMessage delivers after the posting
// script has run, so callers wait or settle before they look for an answer.
void post(PageHarness& h, const json& message) {
    h.eval("window.postMessage(" + message.dump() + ", location.origin);");
}

// Waits for the reply with this op (and id), or fails the test.
json reply_to(PageHarness& h, const std::string& op, const json& id) {
    // Stays null on a timeout, and null equals no expected reply, so a caller's comparison then
    // fails. If several replies match, the last one is returned.
    json found;
    h.wait_until([&] {
        for (const auto& r : replies(h))
            if (r["op"] == op && r.value("id", json()) == id)
                found = r;
        return !found.is_null();
    });
    return found;
}

class BridgeStubs : public ::testing::Test {
  protected:
    // Written once for the whole suite. The tests ask for these pages without the .html ending.
    static void SetUpTestSuite() {
        for (const char* page : {"/app/sorvan-desktop.html", "/app/sorvan-desktop/sub.html",
                                 "/app/sorvan-desktopx.html", "/app/work.html"})
            rig::write_page(page, kBlank);
    }
};

TEST_F(BridgeStubs, StartsOnlyOnTheStorePanelWithAnInterface) {
    // The path /app/sorvan-desktopx begins with the panel's path but goes on without a slash, so a
    // bridge that compared plain prefixes would fail that case.
    struct Case {
        const char* name;
        std::string path;
        bool core, internal;
        bool active;
    } cases[] = {
        {"store panel", "/app/sorvan-desktop?standalone=1", true, true, true},
        {"below the store panel", "/app/sorvan-desktop/sub", true, true, true},
        {"only the internal interface", "/app/sorvan-desktop", false, true, true},
        {"only the global interface", "/app/sorvan-desktop", true, false, true},
        {"no interface", "/app/sorvan-desktop", false, false, false},
        {"a longer panel name", "/app/sorvan-desktopx", true, true, false},
        {"another panel", "/app/work", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageHarness h(options(c.core, c.internal));
        ASSERT_EQ(h.load(rig::url(c.path)), "");
        if (c.active) {
            ASSERT_TRUE(h.wait_until([&] { return !replies(h).empty(); }));
            // Leaves time for a second greeting, which the comparison with a list of one would
            // then catch.
            h.settle(200ms);
            EXPECT_EQ(replies(h), std::vector<json>(
                                      {{{"veltoSorvanReply", 1}, {"op", "hello"}, {"ok", true}}}));
        } else {
            // No greeting is due here, so there is nothing to wait for: two requests that a
            // running bridge would answer are sent, and a fixed time passes.
            post(h, {{"veltoSorvan", 1}, {"op", "hello"}});
            post(h, {{"veltoSorvan", 1}, {"op", "installed"}, {"id", 1}});
            h.settle(400ms);
            EXPECT_TRUE(replies(h).empty());
            EXPECT_TRUE(h.calls("velto_sorvan_installed").empty());
        }
    }
}

TEST_F(BridgeStubs, TheGlobalInterfaceFirstThenTheInternalOne) {
    {
        PageHarness h(options(true, true));
        ASSERT_EQ(h.load(store_address()), "");
        post(h, {{"veltoSorvan", 1}, {"op", "installed"}, {"id", "a"}});
        EXPECT_EQ(reply_to(h, "installed", "a"),
                  (json{{"veltoSorvanReply", 1},
                        {"op", "installed"},
                        {"id", "a"},
                        {"apps", json::array({{{"key", "A.AppImage"}}})}}));
        EXPECT_EQ(h.calls("velto_sorvan_installed", Iface::core).size(), 1u);
        EXPECT_TRUE(h.calls("velto_sorvan_installed", Iface::internal).empty());
    }
    {
        // With the global interface absent, the internal one has to serve. Its launch is stubbed
        // to reject, so this half also covers how a failure is handed on as error text.
        PageHarness h(options(false, true));
        ASSERT_EQ(h.load(store_address()), "");
        post(h, {{"veltoSorvan", 1}, {"op", "launch"}, {"id", 2}, {"path", "/x/velto"}});
        EXPECT_EQ(reply_to(h, "launched", 2), (json{{"veltoSorvanReply", 1},
                                                    {"op", "launched"},
                                                    {"id", 2},
                                                    {"error", "not installed"}}));
        auto calls = h.calls("velto_sorvan_launch", Iface::internal);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].data["args"], (json{{"path", "/x/velto"}}));
    }
}

TEST_F(BridgeStubs, ScriptRunTwiceInOneDocumentAnswersOnce) {
    auto o = options(true, true);
    o.scripts.push_back(o.scripts.front());
    PageHarness h(o);
    ASSERT_EQ(h.load(store_address()), "");
    post(h, {{"veltoSorvan", 1}, {"op", "installed"}, {"id", "x"}});
    reply_to(h, "installed", "x");
    // Gives a second copy of the bridge time to answer too; its hello or installed reply would
    // lengthen the list compared below.
    h.settle(300ms);
    std::vector<std::string> ops;
    for (const auto& r : replies(h))
        ops.push_back(r["op"]);
    EXPECT_EQ(ops, (std::vector<std::string>{"hello", "installed"})) << h.dump_records();
    EXPECT_EQ(h.calls("velto_sorvan_installed").size(), 1u) << h.dump_records();
    // The run-once mark is no new global name.
    EXPECT_EQ(h.eval("return Object.getOwnPropertyNames(window).filter("
                     "(n) => /sorvan/i.test(n)).length;"),
              0);
}

TEST_F(BridgeStubs, AShellThatWentAwayAnswersNoShell) {
    PageHarness h(options(true, true));
    ASSERT_EQ(h.load(store_address()), "");
    // The bridge has already started with an interface, so the test passes only if it looks the
    // interface up when a command is due instead of keeping the one it found at start.
    h.eval("delete window.veltoDesktop; delete window.veltoDesktopInternal;");
    post(h, {{"veltoSorvan", 1}, {"op", "launch"}, {"id", 3}, {"path", "/x/velto"}});
    EXPECT_EQ(reply_to(h, "launched", 3)["error"], "no shell");
    post(h, {{"veltoSorvan", 1}, {"op", "installed"}, {"id", 4}});
    EXPECT_EQ(reply_to(h, "installed", 4)["apps"], json::array());
    // An install fails at its first command, and the shell is not reached.
    post(
        h,
        {{"veltoSorvan", 1}, {"op", "install"}, {"key", "k"}, {"url", "/app/sorvan-desktop.html"}});
    // The address given above is a page this suite wrote, so the reason checked below separates a
    // missing shell from a failed download.
    json failed;
    h.wait_until([&] {
        for (const auto& r : replies(h))
            if (r["op"] == "state" && r["state"] == "failed")
                failed = r;
        return !failed.is_null();
    });
    EXPECT_EQ(failed["reason"], "no shell");
    // A missing shell has to end in replies, not in an exception that nobody in the page handles.
    EXPECT_TRUE(h.records("page-error").empty());
    EXPECT_TRUE(h.records("unhandled-rejection").empty());
}

} // namespace
} // namespace velto::test

// GoogleTest takes its own flags out of argv first, so GTK sees only the rest. gtk_init_check
// reports a missing display through its result, where gtk_init would end the program without the
// message below.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!velto::rig::inside()) {
        std::fprintf(stderr, "%s: run it through tests/rig/run-in-rig\n", argv[0]);
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: no display\n", argv[0]);
        return 1;
    }
    return RUN_ALL_TESTS();
}
