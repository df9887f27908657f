// The sign-in command bodies: the gate, the switch, the blocking pool and the
// flows' answers, forget-here's own steps. The flows are recorded stand-ins
// here (the rig tests run the real ones); the blocking pool is a real thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "fixture.hpp"
#include "signin/commands.hpp"

namespace velto::signin::commands {
namespace {

using test::SigninFixture;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Already in normal form, with scheme and host in lower case, so the recorded navigation can be
// compared with this very text.
const std::string kCompiled = "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11";
const std::string kForgetLine = "[velto-signin] " + std::string(kForgetHereLine) + "\n";

// What the recorded flows answer: a result, an exception, or a pool that drops the job.
struct Outcome {
    // A word matters only for the kind answer: throws is tested before it, and a dropped job never
    // reaches the flow at all.
    enum class Kind { answer, throws, dropped } kind = Kind::answer;
    bool value = true;
    std::string word; // when not empty, the flow fails with it
};

// Supplies Services whose flows record their call and answer from m_outcome. Jobs run on threads
// of their own, so m_flows is guarded by m_mutex. A test changes m_outcome only between commands,
// after the previous one has returned its answer and no flow is reading it.
class CommandsTest : public SigninFixture {
  protected:
    void TearDown() override {
        // Joins the threads that flows() has not, because destroying a std::thread that is still
        // joinable ends the process. This comes before the base class resets the environment and
        // the remembered mark, so no job sees them change.
        for (auto& t : m_threads)
            t.join();
        SigninFixture::TearDown();
    }

    // The lambdas hold this and read m_outcome when they are called, so a test can change the
    // outcome after it has built its Services. The Services must not outlive the fixture.
    Services services() {
        Services s;
        s.spawn_blocking = [this](std::move_only_function<void()> job) {
            // Counted before the drop, so a count of 0 means that no job was even handed over.
            ++m_spawned;
            if (m_outcome.kind == Outcome::Kind::dropped)
                return; // destroyed unrun, as by a pool that is stopping
            // The job can only be moved, and calling it needs a non-const object, hence the
            // mutable lambda.
            m_threads.emplace_back([job = std::move(job)]() mutable { job(); });
        };
        s.flows.mint = [this](fs::path dir, std::string token) {
            // The brackets make white space at either end of the argument visible in the recorded
            // text.
            return flow("mint " + dir.string() + " [" + token + "]");
        };
        s.flows.adopt = [this](fs::path dir, std::string ticket) {
            return flow("adopt " + dir.string() + " [" + ticket + "]");
        };
        s.flows.forget = [this](fs::path dir) { return flow("forget " + dir.string()); };
        return s;
    }
    // Records the call before it picks an answer, so a flow that throws or fails is still listed.
    FlowResult flow(std::string call) {
        {
            std::lock_guard lock(m_mutex);
            m_flows.push_back(std::move(call));
        }
        if (m_outcome.kind == Outcome::Kind::throws)
            throw std::runtime_error("flow failed");
        // Copies the word, since the same outcome answers several commands in a row.
        if (!m_outcome.word.empty())
            return std::unexpected(m_outcome.word);
        return m_outcome.value;
    }
    // Joining first makes sure that the calls of the spawned jobs are in the list before it is
    // taken. The joined threads are then cleared, because TearDown would otherwise join them again
    // and throw. The list is left empty, so the next call returns only what was recorded since.
    Calls flows() {
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_flows, {});
    }
    // Flattens both outcomes into one string: a success is the prefix ok and the JSON text, a
    // failure the bare error word. A test can thus compare answer and error in one step.
    static std::string reply(const Result<nlohmann::json>& r) {
        return r ? "ok " + r->dump() : r.error().text;
    }

    Outcome m_outcome;
    int m_spawned = 0;
    std::mutex m_mutex;
    Calls m_flows;
    std::vector<std::thread> m_threads;
};

TEST_F(CommandsTest, TheGateRefusesBeforeAnythingHappens) {
    // Gives a refused forget_here something to pick up: had it read the mark, the remembered value
    // would be 99 instead of 0 at the check below.
    set_mark("99\n");
    auto s = services();
    // The calls are wrapped in std::function so that they run inside the loop, where standard
    // error is being captured, and not while the table is built.
    const std::pair<const char*, std::function<Result<nlohmann::json>()>> cases[] = {
        {"state", [] { return velto_signin_state(false); }},
        {"mint", [&] { return velto_signin_mint(s, false, "access-token"); }},
        {"share", [&] { return velto_signin_share(s, false, "ticket-0123456789"); }},
        {"forget_here",
         [&] { return velto_signin_forget_here(s, false, m_view.ops(), kCompiled); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(reply(call()), "no");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(m_spawned, 0);
    EXPECT_TRUE(flows().empty());
    EXPECT_TRUE(m_view.taken().empty());
    EXPECT_EQ(last_seen_signed_out_at.load(), 0);

    // forget has no window to check: any caller the access table admits signs out.
    EXPECT_EQ(reply(velto_signin_forget(s)), "ok true");
    EXPECT_EQ(flows(), Calls{"forget " + m_dir.string()});
}

TEST_F(CommandsTest, FlowsGetTheDirectoryAndTheArgumentAsGiven) {
    auto s = services();
    EXPECT_EQ(reply(velto_signin_mint(s, true, "  at-1  ")), "ok true");
    EXPECT_EQ(reply(velto_signin_share(s, true, "\ttk-0123456789abcdef\n")), "ok true");
    // The order is fixed although each job has its own thread: a command returns its flow's
    // answer, so mint has recorded its call before share starts.
    EXPECT_EQ(flows(), (Calls{"mint " + m_dir.string() + " [  at-1  ]",
                              "adopt " + m_dir.string() + " [\ttk-0123456789abcdef\n]"}));
}

TEST_F(CommandsTest, AnswersOfTheFlowsAndThePool) {
    struct Case {
        const char* name;
        Outcome outcome;
        std::string expected;
    };
    // A word from a flow reaches the caller unchanged. An exception and a job destroyed unrun both
    // end as worker, so the caller gets an answer in either case and does not wait for ever.
    const Case cases[] = {
        {"success", {Outcome::Kind::answer, true, ""}, "ok true"},
        {"forget without a record", {Outcome::Kind::answer, false, ""}, "ok false"},
        {"a flow word", {Outcome::Kind::answer, true, "busy"}, "busy"},
        {"another flow word", {Outcome::Kind::answer, true, "no-vault"}, "no-vault"},
        {"the blocking work threw", {Outcome::Kind::throws, true, ""}, "worker"},
        {"the pool dropped the work", {Outcome::Kind::dropped, true, ""}, "worker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_outcome = c.outcome;
        auto s = services();
        EXPECT_EQ(reply(velto_signin_mint(s, true, "at")), c.expected);
        EXPECT_EQ(reply(velto_signin_share(s, true, "tk")), c.expected);
        EXPECT_EQ(reply(velto_signin_forget(s)), c.expected);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(reply(velto_signin_forget_here(s, true, m_view.ops(), kCompiled)), c.expected);
        std::string err = ::testing::internal::GetCapturedStderr();
        // The answer ok false counts as forgotten too: the flow went through and merely had no
        // record. Only an error word keeps forget_here from clearing the view, navigating and
        // writing its line.
        bool forgot = c.expected.starts_with("ok ");
        EXPECT_EQ(err, forgot ? kForgetLine : "");
        // Taking the calls also empties the list, so the next row starts from nothing.
        EXPECT_EQ(m_view.taken(), forgot ? (Calls{"clear", "navigate " + kCompiled}) : Calls{});
        (void)flows();
    }
}

TEST_F(CommandsTest, SwitchedOff) {
    ::setenv("VELTO_SHARED_SIGNIN", " 0 ", 1);
    auto s = services();
    EXPECT_EQ(reply(velto_signin_state(true)), "ok {\"signed_in\":false}");
    // Switched off is a success with the value false, not an error word.
    EXPECT_EQ(reply(velto_signin_mint(s, true, "at")), "ok false");
    EXPECT_EQ(reply(velto_signin_share(s, true, "tk")), "ok false");
    EXPECT_EQ(reply(velto_signin_forget(s)), "ok false");
    EXPECT_EQ(m_spawned, 0) << "nothing is sent, read or written";

    // forget_here still clears this app's data and shows the start address.
    set_mark("1234\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reply(velto_signin_forget_here(s, true, m_view.ops(), kCompiled)), "ok false");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kForgetLine);
    EXPECT_EQ(m_view.taken(), (Calls{"clear", "navigate " + kCompiled}));
    // The remembered mark moves from 0 to 1234 without any flow having run, so a later check does
    // not act on this mark a second time.
    EXPECT_EQ(last_seen_signed_out_at.load(), 1234);
    EXPECT_EQ(m_spawned, 0);

    // The switch is read at every call.
    ::setenv("VELTO_SHARED_SIGNIN", "00", 1);
    EXPECT_EQ(reply(velto_signin_forget(s)), "ok true");
    EXPECT_EQ(flows(), Calls{"forget " + m_dir.string()});
}

TEST_F(CommandsTest, StateWithAStoreThatCannotBeReached) {
    // The fixture's session bus does not exist: a store failure reads as signed out.
    EXPECT_EQ(reply(velto_signin_state(true)), "ok {\"signed_in\":false}");
}

TEST_F(CommandsTest, ForgetHereMovesTheRememberedMarkAndForgetDoesNot) {
    auto s = services();
    // Far below the 5000 written next, so that it shows which command moves it.
    last_seen_signed_out_at.store(10);
    set_mark("5000\n"); // as the sign-out flow leaves it
    EXPECT_EQ(reply(velto_signin_forget(s)), "ok true");
    EXPECT_EQ(last_seen_signed_out_at.load(), 10) << "the watcher reacts at its next check";

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reply(velto_signin_forget_here(s, true, m_view.ops(), kCompiled)), "ok true");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(last_seen_signed_out_at.load(), 5000);
    // So the watcher's next check finds nothing newer and only asks for the address.
    m_view.taken();
    EXPECT_TRUE(handle_signed_out_elsewhere(m_view.ops(), kCompiled));
    EXPECT_EQ(m_view.taken(), Calls{"uri"});

    // A failed forget changes nothing here.
    set_mark("6000\n");
    m_outcome = {Outcome::Kind::answer, true, "busy"};
    // The error returns before the mark is taken over. The remembered value stays at 5000, and the
    // watcher can still act on 6000.
    EXPECT_EQ(reply(velto_signin_forget_here(s, true, m_view.ops(), kCompiled)), "busy");
    EXPECT_EQ(last_seen_signed_out_at.load(), 5000);
    EXPECT_TRUE(m_view.taken().empty());
    (void)flows();
}

TEST_F(CommandsTest, ForgetHereWithAStartAddressThatDoesNotParse) {
    auto s = services();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reply(velto_signin_forget_here(s, true, m_view.ops(), "not a url")), "ok true");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kForgetLine);
    // An address that does not parse costs only the navigation; the answer, the log line and the
    // clearing stay the same.
    EXPECT_EQ(m_view.taken(), Calls{"clear"});
    (void)flows();
}

} // namespace
} // namespace velto::signin::commands
