// The signed-out-elsewhere check and the watcher loop, against a real runtime
// directory and recorded web-view operations.
#include <gtest/gtest.h>

#include <atomic>

#include "fixture.hpp"
#include "signin/watcher.hpp"

namespace velto::signin {
namespace {

using test::SigninFixture;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

const std::string kStart = "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11";
const std::string kLine = "[velto-signin] " + std::string(kSignedOutElsewhereLine) + "\n";

// Adds nothing to the fixture, but gtest names the suite after the class, so these tests get a
// suite of their own.
class WatcherTest : public SigninFixture {};

TEST_F(WatcherTest, OneCheck) {
    struct Case {
        const char* name;
        std::optional<std::string> mark; // the file's text; nothing: no file
        int64_t seen;                    // last_seen_signed_out_at before
        std::string start;
        // The view's two replies. The first decides the result when a navigation is tried, the
        // second when the address is queried instead.
        bool navigate_accepted;
        bool answers;
        // expected
        bool keep_watching;
        // After a newer mark this is the mark itself, even when the navigation is refused.
        int64_t seen_after;
        Calls calls;
        bool logged;
    };
    // A mark has to be strictly above the remembered value. With 1700000000000 seen, the same
    // number and 1699999999999 lead only to the address query, while 1700000000001 clears the data
    // and navigates. Text that is not a number reads as 0, which is not above 5. After a newer
    // mark the address is queried only if the start address does not parse, because then there is
    // no navigation whose result could tell whether the view is still there.
    const Case cases[] = {
        {"no mark file", std::nullopt, 0, kStart, true, true, true, 0, {"uri"}, false},
        {"no mark file, view gone", std::nullopt, 0, kStart, true, false, false, 0, {"uri"}, false},
        {"mark already seen",
         "1700000000000\n",
         1700000000000,
         kStart,
         true,
         true,
         true,
         1700000000000,
         {"uri"},
         false},
        {"mark lower than seen",
         "1699999999999\n",
         1700000000000,
         kStart,
         true,
         true,
         true,
         1700000000000,
         {"uri"},
         false},
        {"mark not a number", "soon\n", 5, kStart, true, true, true, 5, {"uri"}, false},
        {"negative mark under a zero baseline",
         "-7\n",
         0,
         kStart,
         true,
         true,
         true,
         0,
         {"uri"},
         false},
        {"newer mark",
         " 1700000000001 \n",
         1700000000000,
         kStart,
         true,
         true,
         true,
         1700000000001,
         {"clear", "navigate " + kStart},
         true},
        {"newer mark, navigation refused",
         "42",
         0,
         kStart,
         false,
         true,
         false,
         42,
         {"clear", "navigate " + kStart},
         true},
        {"newer mark, address normalised",
         "42",
         0,
         "HTTPS://Web.Velto.Example/app/work",
         true,
         true,
         true,
         42,
         {"clear", "navigate https://web.velto.example/app/work"},
         true},
        {"newer mark, start address does not parse",
         "42",
         0,
         "index.html",
         true,
         true,
         true,
         42,
         {"clear", "uri"},
         true},
        {"newer mark, unparsable address and view gone",
         "42",
         0,
         "",
         true,
         false,
         false,
         42,
         {"clear", "uri"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's file first, so a row without a mark really has none.
        set_mark(c.mark);
        // The remembered mark outlives a single check and would carry over from the row before.
        last_seen_signed_out_at.store(c.seen);
        m_view.navigate_accepted = c.navigate_accepted;
        m_view.answers = c.answers;
        ::testing::internal::CaptureStderr();
        bool keep = handle_signed_out_elsewhere(m_view.ops(), c.start);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(keep, c.keep_watching);
        EXPECT_EQ(last_seen_signed_out_at.load(), c.seen_after);
        EXPECT_EQ(m_view.taken(), c.calls);
        EXPECT_EQ(err, c.logged ? kLine : "");
    }
}

TEST_F(WatcherTest, EachNewMarkIsActedOnOnce) {
    set_mark("100\n");
    last_seen_signed_out_at.store(100); // remembered at start: not acted on
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_signed_out_elsewhere(m_view.ops(), kStart));
    set_mark("250\n");
    // Acts on 250 and remembers it, so the same check repeated in the next line finds nothing
    // newer and only queries the address.
    EXPECT_TRUE(handle_signed_out_elsewhere(m_view.ops(), kStart));
    EXPECT_TRUE(handle_signed_out_elsewhere(m_view.ops(), kStart));
    // One above the remembered 250 is enough to act again.
    set_mark("251\n");
    EXPECT_TRUE(handle_signed_out_elsewhere(m_view.ops(), kStart));
    // Four checks, but only the marks 250 and 251 were new, so there are two lines.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kLine + kLine);
    EXPECT_EQ(m_view.taken(),
              (Calls{"uri", "clear", "navigate " + kStart, "uri", "clear", "navigate " + kStart}));
    EXPECT_EQ(last_seen_signed_out_at.load(), 251);
}

TEST_F(WatcherTest, ReadsTheDirectoryOfTheMomentAtEachCheck) {
    // The directory comes from the environment at each check, not at start.
    set_mark("500\n");
    fs::path other = m_dir / "other";
    fs::create_directory(other);
    // Sets mode 0700. A directory that others may enter reads as having no mark, and the 900 would
    // go unseen.
    fs::permissions(other, fs::perms::owner_all);
    std::ofstream(other / "signed-out-at") << "900\n";
    last_seen_signed_out_at.store(500);
    // The variable still names the first directory, where 500 equals the remembered mark, so the
    // 900 next door has no effect yet.
    EXPECT_TRUE(handle_signed_out_elsewhere(m_view.ops(), kStart));
    EXPECT_EQ(m_view.taken(), Calls{"uri"});
    ::setenv("VELTO_SIGNIN_DIR", other.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_signed_out_elsewhere(m_view.ops(), kStart));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(last_seen_signed_out_at.load(), 900);
}

TEST_F(WatcherTest, TheLoopEndsWithTheFirstFailedCheck) {
    struct Case {
        const char* name;
        int view_answers; // address queries answered before the view has gone
        std::optional<std::string> mark;
        bool navigate_accepted;
        Calls calls;
    };
    const std::string nav = "navigate " + kStart;
    // The loop makes one query more than the view answers, and that one ends it: 2 answers give
    // three entries. In the last row the first check clears and navigates, which makes 77 the
    // remembered mark, and the following checks only query. The refused navigation ends the loop
    // before any of its 5 answers is used.
    const Case cases[] = {
        {"the view goes before the third check", 2, std::nullopt, true, {"uri", "uri", "uri"}},
        {"the view has gone at the first check", 0, std::nullopt, true, {"uri"}},
        {"a refused navigation ends it", 5, "77\n", false, {"clear", nav}},
        {"an accepted navigation goes on", 1, "77\n", true, {"clear", nav, "uri", "uri"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_mark(c.mark);
        last_seen_signed_out_at.store(0);
        Calls calls;
        int left = c.view_answers;
        // Built here instead of taken from m_view, whose reply stays the same until a test changes
        // it; this view has to stop answering in the middle of the loop.
        WebViewOps ops;
        ops.clear_browsing_data = [&] { calls.push_back("clear"); };
        ops.navigate = [&](const std::string& address) {
            calls.push_back("navigate " + address);
            return c.navigate_accepted;
        };
        ops.current_address_answers = [&] {
            calls.push_back("uri");
            // Compares first and counts down after: starting from 2 the replies are true, true,
            // false, and starting from 0 the first is already false.
            return left-- > 0;
        };
        ::testing::internal::CaptureStderr();
        // Returns once the loop has ended, so the locals captured by reference are still alive for
        // the operations and the calls can be compared right after. The interval of one
        // millisecond keeps the rows short.
        watch_signed_out_elsewhere(ops, kStart, std::chrono::milliseconds(1));
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(calls, c.calls);
    }
}

} // namespace
} // namespace velto::signin
