/*
 * Starts real programs through run_and_capture, run_and_wait and spawn_detached and checks what
 * comes back: output, raw wait status, time-out flag or the system's error text. Several tests
 * change state of the whole test process, such as signals, environment and descriptors, and put it
 * back before their first assertion on the result, so that a failure does not carry over into
 * later tests.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/child_process.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

// The script goes to the shell as one argument after -c, so its quotes and redirections are the
// shell's to read.
SpawnOptions sh(std::string script) {
    return SpawnOptions{{"/bin/sh", "-c", std::move(script)}};
}

TEST(ChildProcess, CapturesOutputAndStatus) {
    auto r = run_and_capture(sh("printf 'a\\nb'; echo err >&2; exit 3"), 10s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "a\nb");
    EXPECT_FALSE(r->timed_out);
    // The status is in the form waitpid gives, so the exit code may be read only once WIFEXITED
    // holds.
    ASSERT_TRUE(WIFEXITED(r->status));
    EXPECT_EQ(WEXITSTATUS(r->status), 3);
}

TEST(ChildProcess, ExecAndChdirFailuresAreTheSystemsText) {
    auto missing = run_and_wait(SpawnOptions{{"velto-no-such-program-here"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

    SpawnOptions o = sh("true");
    o.cwd = "/nonexistent/folder";
    auto bad_cwd = run_and_wait(o);
    ASSERT_FALSE(bad_cwd.has_value());
    EXPECT_EQ(bad_cwd.error().text, "No such file or directory (os error 2)");

    // The program would receive its arguments as C strings, and "a" is all it could see of this
    // one; the start is refused instead.
    auto nul = run_and_wait(SpawnOptions{{"/bin/echo", std::string("a\0b", 3)}});
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().text, "Invalid argument (os error 22)");
}

TEST(ChildProcess, AHungChildIsKilledAtTheTimeOutAndItsOutputKept) {
    // With exec, sleep takes the shell's place, so the process that is killed is also the one that
    // holds the output open.
    auto r = run_and_capture(sh("echo started; exec sleep 60"), 300ms);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->out, "started\n");

    // A child that closes its output but keeps running is bounded as well.
    auto closed = run_and_capture(sh("exec >&-; sleep 60"), 300ms);
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->timed_out);
}

TEST(ChildProcess, ChildSeesNoDescriptorOfOursAndDefaultSignals) {
    int leaked = ::open("/dev/null", O_RDONLY); // not close-on-exec on purpose
    ASSERT_GE(leaked, 0);
    // An ignored signal and a blocked mask both pass through fork and exec, so the child shows
    // zeros below only if the start resets them.
    signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    auto r = run_and_capture(sh("ls /proc/self/fd | sort -n | tr '\\n' ' '; "
                                "grep -E '^(SigBlk|SigIgn)' /proc/self/status"),
                             10s);
    pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
    signal(SIGPIPE, SIG_DFL);
    ::close(leaked);
    ASSERT_TRUE(r.has_value());
    // 0, 1, 2 and the descriptor ls opens to read the folder.
    EXPECT_EQ(r->out.substr(0, r->out.find('\n')).substr(0, 8), "0 1 2 3 ");
    EXPECT_NE(r->out.find("SigBlk:\t0000000000000000"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("SigIgn:\t0000000000000000"), std::string::npos) << r->out;
}

TEST(ChildProcess, EnvironmentAdditionsReplaceInheritedValues) {
    setenv("VELTO_CHILD_TEST", "old", 1);
    SpawnOptions o = sh("printf '%s|%s' \"$VELTO_CHILD_TEST\" \"$APPDIR\"");
    o.env = {{"VELTO_CHILD_TEST", "new"}, {"APPDIR", "/opt/x"}};
    auto r = run_and_capture(o, 10s);
    unsetenv("VELTO_CHILD_TEST");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "new|/opt/x");
}

TEST(ChildProcess, DetachedChildLeavesNoZombie) {
    char dir[] = "/tmp/velto-detached-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string mark = std::string(dir) + "/ran";
    ASSERT_TRUE(spawn_detached(sh("touch " + mark)).has_value());
    // Polls for up to about two seconds (200 times 10 ms), because a detached child offers no
    // handle to wait on.
    for (int i = 0; i < 200 && access(mark.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    EXPECT_EQ(access(mark.c_str(), F_OK), 0);
    // Nothing is left for us to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means that we have no child at all; a running one would have made waitpid return 0,
    // and a zombie its pid.
    EXPECT_EQ(errno, ECHILD);
    unlink(mark.c_str());
    rmdir(dir);

    auto missing = spawn_detached(SpawnOptions{{"velto-no-such-program-here"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

} // namespace
} // namespace velto
