// The system-monitor gate (asked by the dispatcher before any body) and the
// program runner its commands use.

#include <signal.h>

#include <thread>

#include "common/child_process.hpp"
#include "system_monitor/gate.hpp"
#include "test_support.hpp"

namespace velto::system_monitor {
namespace {

using namespace std::chrono_literals;

TEST(Gate, PanelPathWithItsLeadingSlash) {
    struct Case {
        const char* address;
        bool passes;
    } cases[] = {
        {"https://web.velto.example/app/system-monitor?standalone=1&sv=9.11.0.11", true},
        {"https://web.velto.example/app/system-monitor?x", true},
        {"https://web.velto.example/app/system-monitor/more", true},
        {"https://web.velto.example/xapp/system-monitor", false}, // no slash before "app"
        {"https://web.velto.example/app/System-Monitor", false},
        {"https://web.velto.example/app/terminal?standalone=1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto r = kAppGate.check(c.address);
        EXPECT_EQ(r.has_value(), c.passes);
        if (!r) {
            EXPECT_EQ(r.error().text, test::kGateText);
        }
    }
}

TEST(RunAndCapture, OutputOnlyWhateverTheStatus) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"stdout kept, stderr and status dropped",
         "sh",
         {"-c", "printf abc; echo oops >&2; exit 3"},
         "abc"},
        {"invalid UTF-8 replaced",
         "sh",
         {"-c", "printf 'a\\377b'"},
         "a\xef\xbf\xbd"
         "b"},
        {"a blank stays inside one argument", "printf", {"[%s]", "a b"}, "[a b]"},
        {"standard input is empty", "cat", {}, ""},
        {"missing program", "velto-no-such-program", {"x"}, ""},
        {"a path instead of a name", "/bin/echo", {"hi"}, "hi\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_and_capture(c.program, c.args), c.out);
    }
}

TEST(RunAndCapture, MuchOutputOnBothStreams) {
    // A megabyte on each stream: neither pipe may fill up and stall the child.
    std::string out = run_and_capture(
        "sh",
        {"-c",
         "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"});
    EXPECT_EQ(out.size(), 1048576u);
    EXPECT_EQ(out.find_first_not_of('o'), std::string::npos);
}

TEST(RunAndCapture, AHangingChildIsKilledAndItsOutputUsed) {
    std::string out = run_and_capture("sh", {"-c", "echo partial; exec sleep 600"}, 300ms);
    EXPECT_EQ(out, "partial\n");
}

TEST(RunAndCapture, ALongLivedChildOfAnotherThreadDoesNotHoldOurPipes) {
    // A child that another thread starts while our capture is running must not
    // inherit our pipe: our read would then only end with that child.
    Result<Captured> ours = fail("not run");
    std::thread capture([&] {
        ours = velto::run_and_capture(SpawnOptions{{"sh", "-c", "sleep 1; echo x"}}, 20s);
    });
    std::this_thread::sleep_for(200ms);
    auto other = spawn(SpawnOptions{{"sleep", "600"}});
    capture.join();
    ASSERT_TRUE(other.has_value());
    ::kill(other->pid(), SIGKILL);
    (void)other->wait();
    ASSERT_TRUE(ours.has_value());
    EXPECT_FALSE(ours->timed_out);
    EXPECT_EQ(ours->out, "x\n");
}

} // namespace
} // namespace velto::system_monitor
