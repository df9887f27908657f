// The one way this program starts another, in each form its callers use: with
// pipes, on a pseudo-terminal, from a program descriptor and detached. Every form
// must reset the child's signals, pass it no descriptor of ours, report a failed
// start as the system's text and leave nothing to reap.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "common/unique_fd.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Our children that exist now, zombies included.
size_t count_children() {
    // The kernel lists children separately for each thread that started them, so the lists of all
    // our threads are added up. A child stays listed until it is reaped.
    size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid)
            ++n;
    }
    return n;
}

// Neither spawn nor spawn_detached starts `o`: both fail with `text`, and no
// child of ours is left behind.
void expect_not_started(const SpawnOptions& o, const std::string& text) {
    // The count at the end is of all our children, so none may be left from earlier when this is
    // called. Both ways of starting are tried, as each has to report the failure by itself.
    auto started = spawn(o);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, text);
    auto detached = spawn_detached(o);
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error().text, text);
    EXPECT_EQ(count_children(), 0u);
}

bool eventually(const std::function<bool()>& done) {
    // Waits about five seconds at most (500 times 10 ms) and returns as soon as the condition
    // holds. The call after the loop gives it one last chance after the final sleep.
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A file that does not exist yet reads as an empty string, which lets run_script poll for a
// detached child's output before the child has created it.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Pty {
    UniqueFd master;
    UniqueFd slave;
};

// The slave can be opened only after grantpt and unlockpt on the master. O_NOCTTY keeps the
// terminal from becoming the test process's own, and O_CLOEXEC keeps both ends out of a child's
// other descriptors.
Pty open_pty() {
    Pty pty;
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(pty.master);
    EXPECT_EQ(::grantpt(pty.master.get()), 0);
    EXPECT_EQ(::unlockpt(pty.master.get()), 0);
    std::array<char, 128> name{};
    EXPECT_EQ(::ptsname_r(pty.master.get(), name.data(), name.size()), 0);
    pty.slave.reset(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(pty.slave);
    return pty;
}

enum class Form { Pipes, Terminal, ProgramFile, Detached };

struct FormCase {
    const char* name;
    Form form;
};

const FormCase kForms[] = {
    {"pipes", Form::Pipes},
    {"pseudo-terminal", Form::Terminal},
    {"program descriptor", Form::ProgramFile},
    {"detached", Form::Detached},
};

// Gives each test a fresh folder and restores PATH afterwards, since some tests replace it for the
// whole process.
class Spawn : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/velto-spawn-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        // Copied into a string, because the pointer getenv returns may not survive a later setenv.
        const char* path = std::getenv("PATH");
        m_path = path ? path : "/usr/bin:/bin";
    }
    void TearDown() override {
        ::setenv("PATH", m_path.c_str(), 1);
        fs::remove_all(m_dir);
    }

    std::string file(const std::string& name, const std::string& text, fs::perms mode) {
        const std::string path = m_dir + "/" + name;
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement. Were it still open for writing, the kernel would refuse to run it.
        std::ofstream(path) << text;
        // Sets the mode exactly, whatever the umask was when the file was created.
        fs::permissions(path, mode);
        return path;
    }

    // Runs `script` with /bin/sh in the given form and returns what it printed,
    // once it has ended.
    Result<std::string> run_script(Form form, const std::string& script) {
        SpawnOptions o{{"/bin/sh", "-c", script}};
        switch (form) {
        case Form::Pipes:
        case Form::ProgramFile: {
            // Declared outside the if, so that the descriptor stays open until the run below is
            // over; the options hold just its number.
            UniqueFd sh;
            if (form == Form::ProgramFile) {
                sh.reset(::open("/bin/sh", O_RDONLY | O_CLOEXEC));
                o.program_file = ProgramFile{sh.get(), false};
                o.argv[0] = "sh";
            }
            Captured r = VELTO_TRY(run_and_capture(o, 10s));
            return r.out;
        }
        case Form::Terminal: {
            Pty pty = open_pty();
            o.terminal_fd = pty.slave.get();
            Child child = VELTO_TRY(spawn(o));
            // Our copy of the slave must be closed once the child has its own. While it was open,
            // the read loop below would not end after the child did.
            pty.slave.reset();
            std::string out;
            char buf[4096];
            ssize_t n;
            // Reads until the child's side is closed, which Linux reports on a master as an error
            // and not as end of file, so both end the loop. Reading comes before wait, because a
            // child with more output than the terminal holds would otherwise block for ever.
            while ((n = ::read(pty.master.get(), buf, sizeof buf)) > 0)
                out.append(buf, size_t(n));
            (void)child.wait();
            // The terminal writes each line feed as "\r\n".
            std::erase(out, '\r');
            return out;
        }
        case Form::Detached: {
            const std::string out = m_dir + "/out";
            // The path of the output file is passed as the shell's $0, so it needs no quoting
            // inside the script. Everything after exec is written to that file, and END shows that
            // the script has run to its finish.
            o.argv = {"/bin/sh", "-c", "exec >\"$0\"; " + script + "; echo END", out};
            VELTO_TRY(spawn_detached(o));
            std::string text;
            // There is no handle to wait on, so the file is read again until the end mark appears.
            // If it does not appear in time, whatever was read last is returned and the caller's
            // comparison fails.
            eventually([&] {
                text = read_file(out);
                return text.ends_with("END\n");
            });
            // Cuts the four characters of "END\n", so the result looks like that of the other
            // forms.
            if (text.ends_with("END\n"))
                text.resize(text.size() - 4);
            return text;
        }
        }
        return fail("no such form");
    }

    std::string m_dir;
    std::string m_path; // restored after each test
};

TEST_F(Spawn, EveryFormResetsSignalsAndPassesOnlyItsOwnDescriptors) {
    // A handler, ignored signals, a blocked mask and descriptors without
    // close-on-exec, low and high: the child must see none of them.
    struct sigaction caught {};
    // A caught signal differs from an ignored one: exec resets a handler by itself, but an ignored
    // signal and the blocked mask are carried over.
    caught.sa_handler = [](int) {};
    sigemptyset(&caught.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &caught, nullptr), 0);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR2, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);
    UniqueFd low(::open("/dev/null", O_RDONLY));
    // F_DUPFD takes the lowest free number from 200 upwards and leaves close-on-exec off, so a
    // start that closed just a few low numbers would be found out.
    UniqueFd high(::fcntl(low.get(), F_DUPFD, 200));
    ASSERT_TRUE(low && high);

    // ls lists its own handle on the folder as 3, the lowest free number.
    const std::string script = "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls -1 /proc/self/fd";
    for (const auto& c : kForms) {
        SCOPED_TRACE(c.name);
        auto out = run_script(c.form, script);
        ASSERT_TRUE(out) << out.error().text;
        // The same text is expected from each form: empty masks, the three standard streams and
        // the handle of ls. In the program descriptor form, the descriptor of the shell itself
        // must be gone too.
        EXPECT_EQ(*out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0\n1\n2\n3\n");
        // Polled and not checked at once, because a detached script writes its end mark shortly
        // before its process is gone.
        EXPECT_TRUE(eventually([] { return count_children() == 0; }));
    }
}

TEST_F(Spawn, OnATerminalASessionOfItsOwnThatTheTerminalControls) {
    // The shell's own /proc/self/stat (read is built in): pid and session id.
    const std::string script =
        "read pid comm state ppid pgrp session rest </proc/self/stat; "
        "test \"$pid\" = \"$session\" && echo leader; (: </dev/tty) 2>/dev/null && echo tty";
    auto terminal = run_script(Form::Terminal, script);
    ASSERT_TRUE(terminal) << terminal.error().text;
    EXPECT_EQ(*terminal, "leader\ntty\n");
}

TEST_F(Spawn, AFailedStartIsTheSystemsTextInEveryForm) {
    // A shell would run it and leave the mark; the kernel cannot run it at all.
    const std::string mark = m_dir + "/garbage-ran";
    // The file is executable but has no #! line, so the kernel answers with an exec format error.
    // A fallback to a shell would run the echo and create the mark.
    const std::string garbage = file("garbage", "echo ran >" + mark + "\n", fs::perms(0755));
    const std::string no_interp = file("nointerp", "#!/nonexistent/interp\n", fs::perms(0755));
    const std::string script = file("script", "#!/bin/sh\necho hi\n", fs::perms(0755));
    fs::create_directory(m_dir + "/bin");
    file("bin/velto-not-executable", "#!/bin/sh\n", fs::perms(0644));
    ::setenv("PATH", (m_dir + "/bin:/usr/bin:/bin").c_str(), 1);
    // For a script, the kernel gives the interpreter a /dev/fd path to open. If the descriptor is
    // closed on exec, that path leads nowhere, hence the "No such file" text in the case that uses
    // this.
    UniqueFd script_fd(::open(script.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd not_a_terminal(::open("/dev/null", O_RDWR | O_CLOEXEC));

    struct Case {
        const char* name;
        // Changes a default SpawnOptions into the failing one. Each case gets a new object, so
        // nothing carries over from the case before.
        std::function<void(SpawnOptions&)> set;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"not on PATH", [](SpawnOptions& o) { o.argv = {"velto-no-such-program-here"}; },
         "No such file or directory (os error 2)"},
        {"on PATH but not executable", [](SpawnOptions& o) { o.argv = {"velto-not-executable"}; },
         "Permission denied (os error 13)"},
        {"a folder", [&](SpawnOptions& o) { o.argv = {m_dir}; }, "Permission denied (os error 13)"},
        {"no program the kernel can run, given as the program",
         [&](SpawnOptions& o) {
             o.argv = {"x"};
             o.program = garbage;
         },
         "Exec format error (os error 8)"},
        {"no program the kernel can run, given by its path",
         [&](SpawnOptions& o) { o.argv = {garbage}; }, "Exec format error (os error 8)"},
        {"missing interpreter", [&](SpawnOptions& o) { o.argv = {no_interp}; },
         "No such file or directory (os error 2)"},
        {"working folder missing",
         [](SpawnOptions& o) {
             o.argv = {"/bin/true"};
             o.cwd = "/nonexistent/folder";
         },
         "No such file or directory (os error 2)"},
        {"a script's descriptor not kept for its interpreter",
         [&](SpawnOptions& o) {
             o.argv = {"script"};
             o.program_file = ProgramFile{script_fd.get(), false};
         },
         "No such file or directory (os error 2)"},
        {"a terminal that is none",
         [&](SpawnOptions& o) {
             o.argv = {"/bin/true"};
             o.terminal_fd = not_a_terminal.get();
         },
         "Inappropriate ioctl for device (os error 25)"},
        {"no program at all", [](SpawnOptions& o) { o.argv.clear(); },
         "Invalid argument (os error 22)"},
        {"a NUL in an argument",
         [](SpawnOptions& o) {
             o.argv = {"/bin/echo", std::string("a\0b", 3)};
         },
         "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions o;
        c.set(o);
        expect_not_started(o, c.text);
    }
    // Checked after all the cases, since the garbage file was tried both as the program and by its
    // path.
    EXPECT_FALSE(fs::exists(mark));
}

TEST_F(Spawn, ALookedUpNameGoesDownPathAsTheSystemsLookupDoes) {
    // One folder per kind of PATH entry, each but "missing" and "file" holding
    // something named velto-tool.
    for (const char* dir : {"broken", "denied", "folder", "plain", "works", "here"})
        fs::create_directory(m_dir + "/" + dir);
    file("broken/velto-tool", "#!/nonexistent/interp\n", fs::perms(0755));
    file("denied/velto-tool", "#!/bin/sh\necho denied\n", fs::perms(0644));
    fs::create_directory(m_dir + "/folder/velto-tool");
    // A shell would run this file; the kernel cannot.
    const std::string ran = m_dir + "/plain-ran";
    file("plain/velto-tool", "echo ran >" + ran + "\n", fs::perms(0755));
    file("works/velto-tool", "#!/bin/sh\necho works \"$@\"\n", fs::perms(0755));
    file("here/velto-tool", "#!/bin/sh\necho here \"$@\"\n", fs::perms(0755));
    file("file", "", fs::perms(0755)); // "file/velto-tool": not a folder

    struct Case {
        const char* name;
        std::vector<std::string> entries; // folders of m_dir; "" is the working folder
        std::string out;                  // what ran printed, or the failure text
        bool started;
    };
    const Case cases[] = {
        {"a missing #! interpreter is passed over", {"broken", "works"}, "works x\n", true},
        {"a file we may not run is passed over", {"denied", "works"}, "works x\n", true},
        {"a folder of that name is passed over", {"folder", "works"}, "works x\n", true},
        {"an entry that is no folder is passed over", {"file", "works"}, "works x\n", true},
        {"a missing entry is passed over", {"missing", "works"}, "works x\n", true},
        {"an empty entry is the child's working folder", {"", "works"}, "here x\n", true},
        {"the first entry that runs wins", {"works", ""}, "works x\n", true},
        {"a file the kernel cannot run ends the search, with no shell",
         {"plain", "works"},
         "Exec format error (os error 8)",
         false},
        {"only refusals met",
         {"missing", "denied", "file", "folder"},
         "Permission denied (os error 13)",
         false},
        {"nothing found", {"missing", "broken"}, "No such file or directory (os error 2)", false},
        {"the last entry's failure when nothing refused",
         {"missing", "file"},
         "Not a directory (os error 20)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        // Joins the entries with colons, and an empty entry adds nothing between them. So "" and
        // "works" give a PATH that begins with a colon, and "works" and "" one that ends with it.
        for (size_t i = 0; i < c.entries.size(); ++i)
            path += std::string(i > 0 ? ":" : "") +
                    (c.entries[i].empty() ? "" : m_dir + "/" + c.entries[i]);
        ::setenv("PATH", path.c_str(), 1);
        SpawnOptions o{{"velto-tool", "x"}};
        // Only the child works in this folder; the test process does not move. "here" is therefore
        // printed only if an empty entry is resolved after the child has changed folder.
        o.cwd = m_dir + "/here";
        if (c.started) {
            auto r = run_and_capture(o, 10s);
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r->out, c.out);
            EXPECT_TRUE(WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0);
            continue;
        }
        expect_not_started(o, c.out);
        // The file without a #! line must not have been handed to a shell, which would have
        // created this mark.
        EXPECT_FALSE(fs::exists(ran));
    }
}

TEST_F(Spawn, ProgramsRunAsTheirDescriptorsSay) {
    const std::string script =
        file("script", "#!/bin/sh\necho script \"$0\" \"$@\"\n", fs::perms(0755));
    UniqueFd echo_fd(::open("/bin/echo", O_RDONLY | O_CLOEXEC));
    UniqueFd script_fd(::open(script.c_str(), O_RDONLY | O_CLOEXEC));

    struct Case {
        const char* name;
        SpawnOptions options;
        std::string out;
    };
    // The first argument names the program and is not printed by echo. For the script even $0 is
    // not "named", because the interpreter is given the descriptor's path in its place.
    Case cases[] = {
        {"a binary by descriptor", SpawnOptions{{"named", "by", "fd"}}, "by fd\n"},
        // Its interpreter opens it as /dev/fd/4, the number the child keeps it at.
        {"a script by descriptor, kept open", SpawnOptions{{"named", "y"}}, "script /dev/fd/4 y\n"},
    };
    cases[0].options.program_file = ProgramFile{echo_fd.get(), false};
    // With true the descriptor stays open in the child, so the interpreter can open the script
    // through it. With false the same kind of start fails, as
    // AFailedStartIsTheSystemsTextInEveryForm shows.
    cases[1].options.program_file = ProgramFile{script_fd.get(), true};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_and_capture(c.options, 10s);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->out, c.out);
        EXPECT_TRUE(WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0);
    }
}

TEST_F(Spawn, CapturesStandardOutputAndTheExitStatusButNotStandardError) {
    auto r = run_and_capture(
        SpawnOptions{{"/bin/sh", "-c", "printf 'a\\nb'; echo err >&2; exit 3"}}, 10s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, "a\nb");
    EXPECT_FALSE(r->timed_out);
    // The status is the raw one from wait, so the exit code counts only after a normal exit.
    ASSERT_TRUE(WIFEXITED(r->status));
    EXPECT_EQ(WEXITSTATUS(r->status), 3);
}

TEST_F(Spawn, AHungChildIsKilledAtTheTimeOutAndItsOutputKept) {
    // What the child wrote before the limit must come back together with the flag; the limit is
    // not reported as an error.
    auto r = run_and_capture(SpawnOptions{{"/bin/sh", "-c", "echo started; exec sleep 60"}}, 300ms);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->out, "started\n");

    // A child that closes its output but keeps running is bounded as well.
    auto closed = run_and_capture(SpawnOptions{{"/bin/sh", "-c", "exec >&-; sleep 60"}}, 300ms);
    ASSERT_TRUE(closed) << closed.error().text;
    EXPECT_TRUE(closed->timed_out);
    // Checked at once, with no polling: by the time run_and_capture returns, the killed child must
    // have been reaped too.
    EXPECT_EQ(count_children(), 0u);
}

TEST_F(Spawn, EnvironmentAdditionsReplaceInheritedValues) {
    ::setenv("VELTO_CHILD_TEST", "old", 1);
    SpawnOptions o{{"/bin/sh", "-c", "printf '%s|%s' \"$VELTO_CHILD_TEST\" \"$APPDIR\""}};
    // One name exists in our environment and must be replaced; the other is simply added for the
    // child.
    o.env = {{"VELTO_CHILD_TEST", "new"}, {"APPDIR", "/opt/x"}};
    auto r = run_and_capture(o, 10s);
    ::unsetenv("VELTO_CHILD_TEST");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, "new|/opt/x");
}

TEST_F(Spawn, AHandleLetGoWhileTheChildRunsLeavesNoZombie) {
    pid_t dropped = -1;
    {
        // The child sleeps long enough to be still running when the handle goes out of scope at
        // the end of this block, and its pid is kept outside for the check below.
        auto child = spawn(SpawnOptions{{"sleep", "0.2"}});
        ASSERT_TRUE(child) << child.error().text;
        dropped = child->pid();
    }
    auto released = spawn(SpawnOptions{{"sleep", "0.2"}});
    ASSERT_TRUE(released) << released.error().text;
    // Read before release(), after which the handle answers -1.
    const pid_t pid = released->pid();
    released->release();
    EXPECT_EQ(released->pid(), -1);
    // A zombie still answers kill(pid, 0); a reaped child is gone.
    EXPECT_TRUE(eventually([&] { return ::kill(dropped, 0) < 0 && errno == ESRCH; }));
    // The test itself waits for neither child, so a pid can disappear only if the spawning code
    // reaps it, after a destroyed handle and after a released one alike.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) < 0 && errno == ESRCH; }));
    EXPECT_EQ(count_children(), 0u);
}

} // namespace
} // namespace velto
