// The command-line sign-in modes of the real executable, and two processes
// racing sign-out and mint. Runs inside the rig.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "rig_support.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/runtime_dir.hpp"
#include "shared_signin/store.hpp"
#include "signin/command_line.hpp"

namespace velto::signin {
namespace {

using namespace test;
using std::chrono::milliseconds;

// The mark is built into the tokens, so one search of a program's output for it reveals a token
// that was printed.
const std::string kRefresh = std::string("rt-") + kLeakMark + "-cli-0123";
const std::string kTicket = std::string("tk-") + kLeakMark + "-0123456789";
const std::string kRecord = SharedRecord{1, "user-c", kRefresh, 1}.to_json();
// Given to a child process, this points it at a session bus that does not exist, so the secret
// store cannot be reached from there.
const std::pair<std::string, std::string> kNoBus{"DBUS_SESSION_BUS_ADDRESS",
                                                 "unix:path=/nonexistent"};

std::string velto_work() {
    const char* p = std::getenv("VELTO_WORK");
    return p ? p : "velto-work";
}

// Each test starts with no secret, no runtime directory and a logout route that answers 204. A
// test that wants another answer must clear the routes first.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_routes();
        clear_secrets();
        m_dir = signin_dir();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        route_post("logout", "/api/auth/logout", {{"status", 204}});
        // The request log is not emptied between tests, so logouts() looks only at what came after
        // this position.
        m_from = request_count();
    }
    void TearDown() override {
        clear_routes();
        clear_secrets();
    }

    // Runs the executable with `args` after its name and checks both output streams for the token
    // mark, so a test that goes through here gets the leak check without asking.
    RunResult work(std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
        args.insert(args.begin(), velto_work());
        auto r = run(std::move(args), std::move(env));
        EXPECT_EQ(r.out.find(kLeakMark), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(kLeakMark), std::string::npos) << r.err;
        return r;
    }
    std::vector<json> logouts() const {
        return requests_to(requests_since(m_from), "/api/auth/logout");
    }
    fs::path mark_path() const { return m_dir / "signed-out-at"; }

    fs::path m_dir;
    size_t m_from = 0;
};

TEST_F(CliTest, StateMode) {
    struct Case {
        const char* name;
        std::optional<std::string> secret;
        std::vector<std::string> args;
        std::string line;
    };
    // The invalid text counts as signed out although a secret is stored, so "signed out" here
    // means "no usable record".
    const Case cases[] = {
        {"record present", kRecord, {"--velto-signin-state"}, "shared sign-in: signed in\n"},
        {"no record", std::nullopt, {"--velto-signin-state"}, "shared sign-in: signed out\n"},
        {"not a valid record",
         "{\"v\":2}",
         {"--velto-signin-state"},
         "shared sign-in: signed out\n"},
        {"anywhere among the arguments",
         kRecord,
         {"https://x/", "--velto-signin-state", "y"},
         "shared sign-in: signed in\n"},
        {"state wins over sign-out",
         kRecord,
         {"--velto-signout", "--velto-signin-state"},
         "shared sign-in: signed in\n"},
    };
    // A mark newer than the record changes nothing: the state mode does not look.
    ASSERT_TRUE(make_private_dir(m_dir));
    std::ofstream(mark_path()) << now_ms() << "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "no record" case would find the secret of the case before it.
        clear_secrets();
        if (c.secret)
            plant_secret(*c.secret);
        auto r = work(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(r.err, "");
        // Compared as whole text, so even the invalid record must be left as it was.
        EXPECT_EQ(stored_secret(), c.secret) << "nothing is signed out";
    }
    EXPECT_TRUE(logouts().empty());
    EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
}

TEST_F(CliTest, ProgramPathCountsAsAnArgument) {
    plant_secret(kRecord);
    ::testing::internal::CaptureStdout();
    // The list has no program name, yet the flag in first place is found: the search starts at the
    // first element and does not skip it.
    auto status = run_command_line_mode({"--velto-signin-state"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "shared sign-in: signed in\n");
    EXPECT_EQ(status, 0);
    // No value means that no mode was chosen. Flags must match whole and in the same case, so "=1"
    // or a capital letter is enough to miss.
    EXPECT_EQ(run_command_line_mode({"velto-work", "--velto-signout=1", "--Velto-Signout"}),
              std::nullopt);
}

TEST_F(CliTest, SignOutMode) {
    plant_secret(kRecord);
    auto r = work({"--velto-signout", "--velto-signout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stored_secret(), std::nullopt);
    auto sent = logouts();
    ASSERT_EQ(sent.size(), 1u) << "given twice, signed out once";
    // The body is compared as text, which fixes the order of the keys as well as their values.
    EXPECT_EQ(sent[0]["body"], "{\"everywhere\":true,\"refreshToken\":\"" + kRefresh + "\"}");
    // SetUp removed the runtime directory, so a mark above zero can only come from this sign-out.
    int64_t first = read_signed_out_at(m_dir);
    EXPECT_GT(first, 0);

    // No record: still a success, and the mark still moves.
    r = work({"--velto-signout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "shared sign-in: signed out (no record)\n");
    EXPECT_GT(read_signed_out_at(m_dir), first);
    // Still the one logout from before: without a record there is no refresh token to send.
    EXPECT_EQ(logouts().size(), 1u);

    // The state right after: signed out.
    EXPECT_EQ(work({"--velto-signin-state"}).out, "shared sign-in: signed out\n");

    // A refused logout still signs out here.
    clear_routes();
    route_post("logout", "/api/auth/logout", {{"status", 401}});
    plant_secret(kRecord);
    r = work({"--velto-signout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
}

TEST_F(CliTest, SignOutFailures) {
    plant_secret(kRecord);
    ASSERT_TRUE(make_private_dir(m_dir));
    // 42 is far below the clock in milliseconds, so finding it unchanged later proves that no
    // sign-out wrote a mark.
    std::ofstream(mark_path()) << "42\n";
    {
        // The holder lives in this block only. If it lasted longer, the runs below would report
        // busy instead of no-vault.
        LockHolder holder(m_dir);
        ASSERT_TRUE(holder.holding());
        auto r = work({"--velto-signout"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
    }
    EXPECT_EQ(stored_secret(), kRecord);
    EXPECT_EQ(read_signed_out_at(m_dir), 42);

    // A secret store that cannot be reached.
    auto state = work({"--velto-signin-state"}, {kNoBus});
    // With the store out of reach the state mode still exits with 0 and says signed out, while
    // sign-out exits with 2. The state line alone does not prove that there is no record.
    EXPECT_EQ(state.status, 0);
    EXPECT_EQ(state.out, "shared sign-in: signed out\n");
    auto out = work({"--velto-signout"}, {kNoBus});
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "shared sign-in: sign-out failed (no-vault)\n");
    EXPECT_EQ(read_signed_out_at(m_dir), 42) << "no mark without a removal";
    EXPECT_TRUE(logouts().empty());
    EXPECT_EQ(stored_secret(), kRecord);
}

TEST_F(CliTest, FlagVariantsAreNoModes) {
    plant_secret(kRecord);
    // No mode: start-up goes on towards its windows, which cannot open without a
    // display; whatever that ends in, no sign-in line appears and nothing changes.
    for (std::string flag : {"--velto-signout=1", "--VELTO-SIGNOUT", "--velto-signin-state=1",
                             "-velto-signout", "--velto-signout "}) {
        SCOPED_TRACE(flag);
        // timeout ends the program after 20 seconds and then exits with 124 itself, which is why
        // that status means the program did not end. Its name has to come first, so this uses
        // run() and checks the streams here.
        auto r = run({"timeout", "20", velto_work(), flag}, {{"DISPLAY", ""}});
        EXPECT_NE(r.status, 124) << "it did not end";
        EXPECT_EQ(r.out.find("shared sign-in"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("shared sign-in"), std::string::npos) << r.err;
    }
    EXPECT_EQ(stored_secret(), kRecord);
    EXPECT_FALSE(fs::exists(mark_path()));
    EXPECT_TRUE(logouts().empty());
}

TEST_F(CliTest, SignOutAndMintRacing) {
    route_post("ticket", "/api/sso/ticket", {{"json", {{"ticket", kTicket}}}});
    route_post(
        "session", "/api/sso/client-session",
        {{"json",
          {{"user", {{"id", "racer"}}}, {"token", "at-LEAKx"}, {"refreshToken", kRefresh}}}});
    plant_secret(kRecord);

    // While the two race, every record seen is whole and the mark never goes back.
    std::atomic<bool> done{false};
    // These two plain variables are written by the watcher alone and read after it has been
    // joined. Only `done` is shared while both threads run, so only it is atomic.
    std::vector<std::string> bad_texts;
    bool mark_went_back = false;
    std::thread watcher([&] {
        int64_t last = 0;
        while (!done) {
            int64_t mark = read_signed_out_at(m_dir);
            if (mark < last)
                mark_went_back = true;
            last = mark;
            auto text = load_shared_secret(shared_record_ids());
            // The outer level says whether the read worked, the inner one whether a record exists.
            // Failed reads and a missing record are both passed over; only text that is there and
            // does not parse is kept.
            if (text && *text && !parse_shared_record(**text))
                bad_texts.push_back(**text);
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    RunResult out, in;
    // run() returns when its program has ended, so each helper gets a thread of its own to make
    // them overlap. Each result is written by one thread and read after the joins.
    std::thread signout([&] { out = run({helper_path(), "race-signout", "100"}); });
    std::thread mint([&] { in = run({helper_path(), "race-mint", "100", "at-LEAKx-racer"}); });
    signout.join();
    mint.join();
    // Set after both helpers have ended, so the watcher covers the whole race, and joined before
    // its findings are read.
    done = true;
    watcher.join();

    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(in.status, 0) << in.out << in.err;
    EXPECT_FALSE(mark_went_back);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(bad_texts.empty()) << bad_texts.front();
    auto final_text = stored_secret();
    // Either side may finish last, so both no record and a whole record are accepted, but not a
    // broken one.
    if (final_text) {
        EXPECT_TRUE(parse_shared_record(*final_text)) << *final_text;
    }
    EXPECT_LE(stored_item_count(), 1u);
    EXPECT_FALSE(fs::exists(m_dir / "device.lock"));
    for (const auto* r : {&out, &in}) {
        EXPECT_EQ(r->out.find(kLeakMark), std::string::npos);
        EXPECT_EQ(r->err.find(kLeakMark), std::string::npos);
    }
    // The outcome differs from run to run, so it is printed instead of checked.
    std::cout << "sign-out: " << out.out << "mint: " << in.out;
}

} // namespace
} // namespace velto::signin
