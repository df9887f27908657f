// The terminal commands against real pseudo-terminals and real shells, with
// a recording event sink in place of the pages.

#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/os_error.hpp"
#include "terminal/commands.hpp"
#include "terminal/pty_reader.hpp"
#include "terminal/shell_choice.hpp"

namespace velto::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using std::nullopt;
using std::optional;
using std::string;

// Only a guard against a hang: nothing here is timed.
constexpr auto kPatience = 60s;
// The UTF-8 form of U+FFFD, the replacement character, which tests look for where the shell
// printed bytes that are not valid UTF-8.
const string kFffd = "\xEF\xBF\xBD";

struct Event {
    string name;
    json payload;
    // The text as emitted. A parsed json object sorts its keys, so the order in which they were
    // written can be checked here and not in `payload`.
    string raw;
};

// Reader threads append through emit() while the test thread polls, so m_mutex guards m_events and
// the accessors hand out copies. Events stay in arrival order and are not removed, which lets a
// test wait for something that has already happened.
class RecordingSink : public EventSink {
  public:
    Result<void> emit(std::string_view name, std::string payload) override {
        json parsed = json::parse(payload); // throws, failing the test, on bad JSON
        // Taken after the parsing, so a reader holds up the test thread just for the append.
        std::lock_guard lock(m_mutex);
        m_events.push_back({string(name), std::move(parsed), std::move(payload)});
        m_changed.notify_all();
        return {};
    }

    // Copies the matching events under the lock, so callers can walk the result while readers go
    // on appending. A payload without "id" makes at() throw.
    std::vector<Event> events(uint32_t id) {
        std::lock_guard lock(m_mutex);
        std::vector<Event> out;
        for (const auto& e : m_events)
            if (e.payload.at("id") == id)
                out.push_back(e);
        return out;
    }

    // Joins the data of one terminal in arrival order, so text split over several events can be
    // found as a whole. It locks through events() and must not be called with m_mutex held.
    string output(uint32_t id) {
        string out;
        for (const auto& e : events(id))
            if (e.name == "pty-data")
                out += e.payload.at("data").get<string>();
        return out;
    }

    // Returns true once `done` holds and false after kPatience. `done` is checked before the first
    // wait, so a condition that is already met returns at once.
    bool wait_for(const std::function<bool()>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] {
            // The condition variable calls this with the lock held, but `done` reads through
            // events(), which takes the same non-recursive mutex. Without the unlock the thread
            // would block on itself.
            lock.unlock();
            const bool d = done();
            lock.lock();
            return d;
        });
    }
    // Searches everything the terminal has shown so far, including the echo of typed commands.
    // That is why scripts use printf '<%s>' ready: the echo contains "<%s>", and "<ready>" appears
    // when the command has really run.
    bool wait_output(uint32_t id, const string& needle) {
        return wait_for([&] { return output(id).find(needle) != string::npos; });
    }
    bool wait_exit(uint32_t id) {
        return wait_for([&] {
            for (const auto& e : events(id))
                if (e.name == "pty-exit")
                    return true;
            return false;
        });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Counts the entries that do not start with a dot, or gives 0 when the directory cannot be opened.
// For /proc/self/fd the descriptor used for the scan is counted as well, so results are meant to
// be compared with each other and not read as absolute numbers.
size_t count_dir(const char* path) {
    size_t n = 0;
    if (DIR* d = ::opendir(path)) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// Processes whose parent is this test, zombies included.
size_t count_children() {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        string line;
        std::getline(stat, line);
        // The line reads "pid (name) state ppid ...", and the name may hold spaces and
        // parentheses, so the last ')' is searched. For "42 (a) b) S 7" the rest is "S 7", which
        // gives state S and parent 7.
        const size_t close = line.rfind(')');
        // A process can vanish between the listing and the read, which leaves the line empty; it
        // is then skipped.
        if (close == string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        n += ppid == ::getpid();
    }
    return n;
}

// Resident memory of the test process in KiB. stol skips the blanks before the number and stops at
// the unit after it; 0 means that no such line was found.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    for (string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

// Polls for state that no event announces, such as the process table or the thread list. The
// condition is tried at least once, then every 10 ms until kPatience has passed.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // Copied before the change, because the pointer from getenv may no longer be valid after
        // setenv or unsetenv.
        if (const char* old = ::getenv(name))
            m_old = old;
        // A null value removes the variable, which is different from setting it to an empty
        // string.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

  private:
    // Kept as a pointer and used again in the destructor, so the name must outlive the object; the
    // tests pass literals.
    const char* m_name;
    optional<string> m_old;
};

// Each test gets a new fixture, and with it an empty table, a new sink and a temporary folder of
// its own. That is why tests can expect the first terminal to have id 1. Terminals a test leaves
// running are ended in TearDown.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        string tmpl = (fs::temp_directory_path() / "velto-pty-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so `tmpl` holds the real path only
        // after this call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_tmp = tmpl;
        // Login shells read the user's profile; a HOME of our own keeps whatever
        // the machine's account runs there out of the tests.
        const char* old = std::getenv("HOME");
        m_old_home = old ? std::optional<string>(old) : std::nullopt;
        fs::create_directory(m_tmp + "/home");
        ::setenv("HOME", (m_tmp + "/home").c_str(), 1);
    }

    void TearDown() override {
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        else
            ::unsetenv("HOME");
        // The ids are collected first and the guard is released before the kills: pty_kill works
        // on the same table and removes the entry, which would disturb a loop over `entries`.
        std::vector<uint32_t> ids;
        if (auto guard = m_table.lock("busy"))
            for (const auto& [id, entry] : (*guard)->entries)
                ids.push_back(id);
        for (uint32_t id : ids)
            (void)commands::pty_kill(m_table, id);
        // The reader threads use the sink until they end.
        if (wait_for_no_readers(kPatience))
            delete m_sink;
        else
            ADD_FAILURE() << "reader threads still running; the sink is left alive";
        // With an error code remove_all reports a failure instead of throwing, so a leftover file
        // does not fail the test.
        std::error_code ec;
        fs::remove_all(m_tmp, ec);
    }

    Result<json> spawn(optional<string> shell, optional<string> cwd = nullopt,
                       optional<uint16_t> cols = nullopt, optional<uint16_t> rows = nullopt) {
        return commands::pty_spawn(*m_sink, m_table, std::move(shell), std::move(cwd), cols, rows);
    }
    // For tests that need the terminal to start: a failure is recorded and 0 returned. Real ids
    // begin at 1, so callers can tell the two apart.
    uint32_t spawn_ok(optional<string> shell, optional<string> cwd = nullopt,
                      optional<uint16_t> cols = nullopt, optional<uint16_t> rows = nullopt) {
        auto r = spawn(std::move(shell), std::move(cwd), cols, rows);
        if (!r) {
            ADD_FAILURE() << "spawn failed: " << r.error().text;
            return 0;
        }
        return r->at("id").get<uint32_t>();
    }
    // An ASSERT in a helper leaves just the helper. After a failed write the calling test goes on,
    // with the failure recorded.
    void write(uint32_t id, const string& text) {
        auto r = commands::pty_write(m_table, id, text);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, json(nullptr));
    }
    // Runs `script` in a new terminal and returns all its output.
    string run(optional<string> shell, const string& script, optional<string> cwd = nullopt,
               optional<uint16_t> cols = nullopt, optional<uint16_t> rows = nullopt) {
        const uint32_t id = spawn_ok(std::move(shell), std::move(cwd), cols, rows);
        if (id == 0)
            return {};
        // Script and exit are sent in one write without waiting for a prompt; the terminal keeps
        // the input until the shell reads it. Programs that end without reading can be run this
        // way too.
        write(id, script + "\nexit\n");
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(m_sink->wait_exit(id));
        return m_sink->output(id);
    }
    // Polls the table until the program has been reaped, releasing the lock before each pause. The
    // value is the raw wait status, to be read with WIFEXITED and WEXITSTATUS: exit 3 does not
    // come back as a plain 3.
    std::optional<int> exit_status(uint32_t id) {
        std::optional<int> status;
        eventually([&] {
            auto guard = m_table.lock("busy");
            auto it = (*guard)->entries.find(id);
            // A killed terminal has no entry any more, so polling stops at once and the result is
            // empty.
            if (it == (*guard)->entries.end())
                return true;
            status = it->second.program->exit_status();
            return status.has_value();
        });
        return status;
    }
    string file(const string& name, const string& text, fs::perms mode) {
        const string p = m_tmp + "/" + name;
        // The temporary stream closes at the end of this statement. The file must be closed before
        // it is started as a shell, since Linux refuses to execute a file that is open for
        // writing.
        std::ofstream(p) << text;
        fs::permissions(p, mode);
        return p;
    }

    TerminalTable m_table;
    // A plain pointer, because TearDown deletes it only when no reader thread is left that could
    // still call it.
    RecordingSink* m_sink = new RecordingSink;
    string m_tmp;
    std::optional<string> m_old_home;
};

TEST_F(PtyTest, ShellOutputThenExitThenTheEntryRemainsUntilKilled) {
    const uint32_t id = spawn_ok("/bin/sh");
    ASSERT_EQ(id, 1u);
    // The empty quotes keep the echoed command from matching: the echo shows h''i, while the shell
    // prints "hi". The terminal turns the newline into "\r\n", which is what the search below
    // expects.
    write(id, "echo h''i; exit 3\n");
    ASSERT_TRUE(m_sink->wait_exit(id));

    const std::vector<Event> events = m_sink->events(id);
    ASSERT_GE(events.size(), 2u);
    // Stops one short of the end, since the last event has to be the exit and everything before it
    // data.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "pty-data");
        EXPECT_TRUE(events[i].raw.starts_with("{\"data\":")) << events[i].raw;
    }
    EXPECT_EQ(events.back().name, "pty-exit");
    EXPECT_EQ(events.back().raw, "{\"id\":1}");
    EXPECT_NE(m_sink->output(id).find("hi\r\n"), string::npos) << m_sink->output(id);
    const auto status = exit_status(id);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);

    // Ended, entry remaining: the system still takes writes and sizes.
    EXPECT_EQ(commands::pty_write(m_table, id, "ignored\n").value(), json(nullptr));
    EXPECT_EQ(commands::pty_resize(m_table, id, 0, 0).value(), json(nullptr));
    EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
    // After the kill the entry is gone, so writes and sizes are refused, yet a second kill still
    // succeeds. Killing can therefore be repeated without first asking whether the terminal
    // exists.
    EXPECT_EQ(commands::pty_write(m_table, id, "x").error().text, "no such terminal");
    EXPECT_EQ(commands::pty_resize(m_table, id, 80, 24).error().text, "no such terminal");
    EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
    EXPECT_EQ(m_sink->events(id).size(), events.size()) << "nothing after pty-exit";

    EXPECT_EQ(spawn_ok("/bin/sh"), 2u) << "ids are not reused";
}

TEST_F(PtyTest, SizesEnvironmentAndWorkingDirectory) {
    const string folder = m_tmp + "/work";
    fs::create_directory(folder);
    const string a_file = file("afile", "", fs::perms(0644));
    // The fixture has set HOME to a folder of its own, so this is normally that folder; the
    // account's home and then "/" stand in when it is unset.
    const string home = unicode_env("HOME").value_or(current_account().home.value_or("/"));
    struct Case {
        const char* name;
        string shell;
        optional<string> cwd;
        // Columns come before rows here, but `stty size` prints rows first: 300 and 50 are
        // expected as "<50 300>".
        optional<uint16_t> cols, rows;
        string script, expect;
    };
    const string size = "printf '<%s>\\n' \"$(stty size)\"";
    // A missing size means 100 columns by 30 rows, while a given one is raised to at least 10
    // columns and 2 rows. So 5 by 1 shows as "<2 10>", and 0 columns without rows as "<30 10>":
    // zero counts as too small, not as absent.
    const std::vector<Case> cases = {
        {"bash, default size", "/bin/bash", nullopt, nullopt, nullopt, size, "<30 100>"},
        {"dash, below the minimums", "/bin/dash", nullopt, 5, 1, size, "<2 10>"},
        {"dash, zero columns", "/bin/dash", nullopt, 0, nullopt, size, "<30 10>"},
        {"bash, large", "/bin/bash", nullopt, 300, 50, size, "<50 300>"},
        {"terminal variables", "/bin/dash", nullopt, nullopt, nullopt,
         "printf '<%s|%s|%s>\\n' \"$TERM\" \"$COLORTERM\" \"$TERM_PROGRAM\"",
         "<xterm-256color|truecolor|VeltoTerminal>"},
        {"argument zero is the chosen text", "/bin/dash", nullopt, nullopt, nullopt,
         "printf '<%s>\\n' \"$0\"", "</bin/dash>"},
        {"bash starts as a login shell", "/bin/bash", nullopt, nullopt, nullopt,
         "shopt -q login_shell && printf '<%s>\\n' login", "<login>"},
        {"a folder", "/bin/dash", folder, nullopt, nullopt, "printf '<%s>\\n' \"$(pwd)\"",
         "<" + folder + ">"},
        {"a file means HOME", "/bin/dash", a_file, nullopt, nullopt, "printf '<%s>\\n' \"$(pwd)\"",
         "<" + home + ">"},
        {"a missing folder means HOME", "/bin/bash", m_tmp + "/missing", nullopt, nullopt,
         "printf '<%s>\\n' \"$(pwd)\"", "<" + home + ">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const string out = run(c.shell, c.script, c.cwd, c.cols, c.rows);
        EXPECT_NE(out.find(c.expect + "\r\n"), string::npos) << out;
    }
}

TEST_F(PtyTest, ShellComesFromTheRequestThenShellThenBinBash) {
    {
        ScopedEnv shell("SHELL", "/bin/dash");
        EXPECT_EQ(spawn(nullopt).value().at("shell"), "/bin/dash");
        // An empty shell text is treated like a missing one and falls through to SHELL.
        EXPECT_EQ(spawn("").value().at("shell"), "/bin/dash");
        // The program's SHELL is kept, whichever shell runs.
        const string out = run("/bin/bash", "printf '<%s>\\n' \"$SHELL\"");
        EXPECT_NE(out.find("</bin/dash>\r\n"), string::npos) << out;
    }
    {
        // The previous block has already restored the old value; null now removes the variable, so
        // the choice has to fall to /bin/bash.
        ScopedEnv shell("SHELL", nullptr);
        EXPECT_EQ(spawn(nullopt).value().at("shell"), "/bin/bash");
        // Without SHELL the account's login shell is added when executable.
        const string want = fallback_shell_var(current_account().shell);
        const string out = run("/bin/dash", "printf '<%s>\\n' \"$SHELL\"");
        EXPECT_NE(out.find("<" + want + ">\r\n"), string::npos) << out;
    }
}

TEST_F(PtyTest, LoginFlagOnlyForBashZshAndFish) {
    // Both files hold this same script, which prints its path and arguments, so a difference can
    // come only from the file name. The zsh copy prints "<path -l>"; the ksh copy gets no argument
    // and keeps the blank, "<path >".
    const string script = "#!/bin/sh\nprintf '<%s %s>\\n' \"$0\" \"$*\"\n";
    const string zsh = file("zsh", script, fs::perms(0755));
    const string ksh = file("ksh", script, fs::perms(0755));
    EXPECT_EQ(spawn(zsh).value().at("shell"), zsh);
    std::string out = run(zsh, "");
    EXPECT_NE(out.find("<" + zsh + " -l>"), string::npos) << out;
    out = run(ksh, "");
    EXPECT_NE(out.find("<" + ksh + " >"), string::npos) << out;
}

TEST_F(PtyTest, ResizeIsSeenByTheShell) {
    const uint32_t id = spawn_ok("/bin/dash");
    write(id, "printf '<%s>\\n' \"$(stty size)\"\n");
    // The first size must have been printed before the resize, or the shell might read the new
    // size for the first command as well.
    ASSERT_TRUE(m_sink->wait_output(id, "<30 100>\r\n"));
    // Columns first, then rows, so 120 and 40 appear as "<40 120>". The later 0 by 0 is raised to
    // the minimums and appears as "<2 10>".
    ASSERT_EQ(commands::pty_resize(m_table, id, 120, 40).value(), json(nullptr));
    write(id, "printf '<%s>\\n' \"$(stty size)\"\n");
    ASSERT_TRUE(m_sink->wait_output(id, "<40 120>\r\n"));
    ASSERT_EQ(commands::pty_resize(m_table, id, 0, 0).value(), json(nullptr));
    write(id, "printf '<%s>\\n' \"$(stty size)\"\n");
    EXPECT_TRUE(m_sink->wait_output(id, "<2 10>\r\n")) << m_sink->output(id);
}

TEST_F(PtyTest, KillEndsTheShellEvenWhenItIgnoresHangUp) {
    // In the second round the shell ignores the hang-up signal, so the kill cannot succeed through
    // that signal alone.
    for (const string trap : {"", "trap '' HUP; "}) {
        SCOPED_TRACE(trap.empty() ? "plain shell" : "hang-up ignored");
        const uint32_t id = spawn_ok("/bin/sh");
        write(id, trap + "printf '<%s>\\n' ready\n");
        // Seeing "<ready>" proves that the trap before it has been executed; an earlier kill could
        // meet a shell that does not ignore the signal yet.
        ASSERT_TRUE(m_sink->wait_output(id, "<ready>"));
        pid_t pid;
        {
            // The pid is read now because the kill removes the entry. The guard's scope ends
            // before pty_kill, which needs the table itself.
            auto guard = m_table.lock("busy");
            pid = (*guard)->entries.at(id).program->pid();
        }
        EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
        EXPECT_TRUE(m_sink->wait_exit(id));
        EXPECT_EQ(m_sink->events(id).back().name, "pty-exit");
        EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
        // Reaped by pid: no zombie stays.
        EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) < 0 && errno == ESRCH; }));
    }
}

TEST_F(PtyTest, StartFailuresReachTheReplyAndLeaveNothing) {
    const string garbage = file("garbage", "this is no program\n", fs::perms(0755));
    const string no_interp = file("nointerp", "#!/nonexistent/interp\n", fs::perms(0755));
    struct Case {
        const char* name;
        string shell;
        optional<string> home; // HOME for the start, when set
        string text;
    };
    // The third case gives no folder, so the start uses HOME, which points to a path that does not
    // exist. The last one fails with a text about the chosen path instead of a system error.
    const std::vector<Case> cases = {
        {"exec format error", garbage, nullopt, "Exec format error (os error 8)"},
        {"missing interpreter", no_interp, nullopt, "No such file or directory (os error 2)"},
        {"working directory cannot be entered", "/bin/sh", "/nonexistent/home",
         "No such file or directory (os error 2)"},
        {"lookup text", "/etc", nullopt, "Unable to spawn /etc because it is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round, so HOME is back before the next case starts and before TearDown
        // restores its own value.
        optional<ScopedEnv> home;
        if (c.home)
            home.emplace("HOME", c.home->c_str());
        const auto r = spawn(c.shell);
        ASSERT_FALSE(r) << r->dump();
        EXPECT_EQ(r.error().text, c.text);
        // These checks follow the failed call without any waiting: by the time the error is
        // returned, the child must be reaped and no reader or table entry may remain.
        EXPECT_EQ(running_readers(), 0u);
        EXPECT_EQ(count_children(), 0u);
        EXPECT_EQ(m_table.lock("busy").value()->entries.size(), 0u);
    }
    EXPECT_EQ(spawn_ok("/bin/sh"), 1u) << "failed starts use no id";
}

TEST_F(PtyTest, OpeningFailsWithTheSystemText) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest unused number, so every number below it is taken. If it gives 7, a
    // limit of 7 allows 0 to 6, all in use, and the next open fails.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto r = spawn("/bin/sh");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Asserted after the limit is restored, because a failed assertion leaves the test and would
    // keep the tight limit for those that follow.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "failed to openpty: Too many open files (os error 24)");
}

TEST_F(PtyTest, Utf8SequencesAreNotSplitAcrossEvents) {
    const uint32_t id = spawn_ok("/bin/sh");
    // Without echo and prompt, later events hold just what the printf commands write, so they can
    // be examined one by one from index `seen`.
    write(id, "stty -echo; PS1=''; printf '<%s>\\n' ready\n");
    ASSERT_TRUE(m_sink->wait_output(id, "<ready>"));

    // The first byte of "é" alone, then the second 200 ms later.
    size_t seen = m_sink->events(id).size();
    write(id, "printf '\\303'; sleep 0.2; printf '\\251\\n'\n");
    ASSERT_TRUE(m_sink->wait_output(id, "\xC3\xA9\r\n"));
    std::vector<Event> events = m_sink->events(id);
    bool lone_lead = false, whole_letter = false;
    for (size_t i = seen; i < events.size(); ++i) {
        const string data = events[i].payload.at("data");
        EXPECT_EQ(data.find(kFffd), string::npos);
        // The lead byte is held back, but its arrival still produces an event, with empty data.
        // The letter must then open a later event, once \251 has completed it.
        if (data.empty())
            lone_lead = true;
        if (lone_lead && data.starts_with("\xC3\xA9"))
            whole_letter = true;
    }
    EXPECT_TRUE(lone_lead && whole_letter) << m_sink->output(id);

    // An invalid byte and a lone lead byte: both replaced, in one event.
    seen = m_sink->events(id).size();
    write(id, "printf '\\377\\303'; sleep 0.2; printf '<%s>\\n' next\n");
    ASSERT_TRUE(m_sink->wait_output(id, "<next>"));
    events = m_sink->events(id);
    ASSERT_GT(events.size(), seen);
    // Index `seen` is the first event after the write, and it must already begin with both marks.
    // \377 can occur nowhere in UTF-8, and \303 is followed by '<', which does not continue it.
    EXPECT_TRUE(events[seen].payload.at("data").get<string>().starts_with(kFffd + kFffd))
        << events[seen].raw;

    // An incomplete sequence still held at the end is dropped.
    write(id, "printf 'end\\342\\202'; exit\n");
    ASSERT_TRUE(m_sink->wait_exit(id));
    const string out = m_sink->output(id);
    // \342\202 are the first two bytes of a three-byte letter. With the third missing when the
    // stream ends, neither they nor a replacement mark may follow "end".
    EXPECT_TRUE(out.ends_with("end")) << out;
}

std::atomic<int> g_usr1_elsewhere{0};
// Set before the handler is installed, since count_usr1 compares the running thread with it to
// count the signals taken elsewhere.
pthread_t g_test_thread;
void count_usr1(int) {
    if (!pthread_equal(pthread_self(), g_test_thread))
        g_usr1_elsewhere.fetch_add(1);
}

TEST_F(PtyTest, SignalsInterruptingTheReaderDoNotEndTheStream) {
    const uint32_t id = spawn_ok("/bin/sh");
    write(id, "printf '<%s>\\n' ready\n");
    ASSERT_TRUE(m_sink->wait_output(id, "<ready>"));

    // A handler without SA_RESTART, taken by the reader thread (the test
    // thread blocks the signal), interrupts its wait for output.
    g_test_thread = pthread_self();
    struct sigaction handler {
    }, old{};
    handler.sa_handler = count_usr1;
    ::sigaction(SIGUSR1, &handler, &old);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    // A signal sent to the process goes to a thread that does not block it, which rules out the
    // test thread. The loop ends after 50 counted signals or 200 attempts.
    for (int i = 0; i < 200 && g_usr1_elsewhere < 50; ++i) {
        ::kill(::getpid(), SIGUSR1);
        std::this_thread::sleep_for(1ms);
    }
    // Without this check the test could pass although no signal had reached another thread.
    EXPECT_GT(g_usr1_elsewhere.load(), 0);

    write(id, "printf '<%s>\\n' after\n");
    EXPECT_TRUE(m_sink->wait_output(id, "<after>"));
    for (const auto& e : m_sink->events(id))
        EXPECT_NE(e.name, "pty-exit");
    // Unblocked first, so a signal still pending meets the counting handler.
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(PtyTest, ChildInheritsOnlyItsTerminalAndDefaultSignals) {
    // Things the child must not inherit: a descriptor without close-on-exec,
    // ignored signals and a blocked one.
    UniqueFd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky);
    struct sigaction ignore {
    }, old_pipe{}, old_hup{};
    // An ignored signal stays ignored across exec, and a blocked one stays blocked. Unless the
    // start resets both, the probe's report would show them.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    ::sigaction(SIGHUP, &ignore, &old_hup);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

    // Started while the open descriptor, the ignored signals and the blocked one are all in
    // effect; the test's own settings are restored directly afterwards.
    const uint32_t id = spawn_ok(VELTO_PTY_PROBE);

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);

    // This is the last line the probe prints before it waits for input, so the whole report has
    // been written or is on its way.
    ASSERT_TRUE(m_sink->wait_output(id, "argv="));
    write(id, "bye\n");
    ASSERT_TRUE(m_sink->wait_exit(id));
    const string out = m_sink->output(id);
    std::map<string, string> report;
    std::istringstream lines(out);
    for (string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Splits at the first of either sign, as the status lines use ':' and the probe's own
        // lines '='. In "fds=0:/dev/pts/3" the '=' comes first, so the colons stay in the value.
        // The echoed "bye" has neither and is passed over.
        const size_t sep = line.find_first_of("=:");
        if (sep != string::npos)
            report[line.substr(0, sep)] = line.substr(sep + 1);
    }
    // Exactly 0, 1 and 2, all the terminal's slave side.
    std::istringstream fds(report["fds"]);
    std::vector<string> numbers;
    for (string fd; fds >> fd;) {
        numbers.push_back(fd.substr(0, fd.find(':')));
        EXPECT_TRUE(fd.find(":/dev/pts/") != string::npos) << fd;
    }
    EXPECT_EQ(numbers, (std::vector<string>{"0", "1", "2"})) << out;
    // The tab belongs to the format of the status file. The digits are a hexadecimal mask with one
    // bit for each signal, so zeros mean that none is set.
    EXPECT_EQ(report["SigBlk"], "\t0000000000000000") << out;
    EXPECT_EQ(report["SigIgn"], "\t0000000000000000") << out;
    EXPECT_EQ(report["session_leader"], "1");
    EXPECT_EQ(report["foreground"], "1");
    EXPECT_EQ(report["argv"], string(VELTO_PTY_PROBE) + "|");
    EXPECT_EQ(report["got"], "bye");
}

// Checks a stream of "BEGIN\n", then `pairs` times "y\n", then "END" as it
// arrives, slowly, and notes the largest resident size meanwhile.
class SlowCheckingSink : public EventSink {
  public:
    explicit SlowCheckingSink(uint64_t pairs) : m_pairs(pairs) {}

    // Runs on the reader thread, and the checking state is touched there without a lock; just
    // m_exited is shared under m_mutex. The results may therefore be read once wait_exit() has
    // returned true.
    Result<void> emit(std::string_view name, std::string payload) override {
        const json event = json::parse(payload);
        if (name == "pty-exit") {
            std::lock_guard lock(m_mutex);
            m_exited = true;
            m_changed.notify_all();
            return {};
        }
        feed(event.at("data").get<string>());
        if (++m_events % 16 == 0)
            std::this_thread::sleep_for(1ms); // a page that falls behind
        // Measured on every 64th event, because each reading opens and scans a file in /proc.
        if (m_events % 64 == 0)
            m_max_rss_kib = std::max(m_max_rss_kib, rss_kib());
        return {};
    }

    bool wait_exit() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 300s, [&] { return m_exited; });
    }

    string error() const { return m_error; }
    // True when all pairs have arrived and "END" follows them directly. Whatever the shell prints
    // after it does not matter.
    bool complete() const { return m_phase == Phase::End && m_tail.starts_with("END"); }
    long max_rss_kib() const { return m_max_rss_kib; }

  private:
    enum class Phase { Begin, Body, End };

    // Takes one character at a time and keeps its state between calls, so a marker or a pair may
    // be split over two events. After the first error the rest is ignored, which preserves the
    // position where the stream went wrong.
    void feed(const string& data) {
        for (char c : data) {
            if (!m_error.empty())
                return;
            switch (m_phase) {
            case Phase::Begin:
                m_tail.push_back(c);
                if (m_tail.ends_with("BEGIN\n"))
                    m_phase = Phase::Body;
                // Limits what is kept while the start marker has not come: the 65th character cuts
                // the text to its last 16. The marker is 6 characters long, so a partly received
                // one survives the cut.
                if (m_tail.size() > 64)
                    m_tail.erase(0, m_tail.size() - 16);
                break;
            case Phase::Body: {
                // Even offsets must hold 'y' and odd ones a newline, so a lost, doubled or swapped
                // byte shows up at its own position.
                const char want = m_offset % 2 == 0 ? 'y' : '\n';
                if (c != want) {
                    m_error = "byte " + std::to_string(m_offset) + " is " + std::to_string(int(c));
                    return;
                }
                // With 25,000,000 pairs the body ends after 50,000,000 bytes. m_tail is cleared
                // because it still holds the start marker and now collects the end.
                if (++m_offset == 2 * m_pairs) {
                    m_phase = Phase::End;
                    m_tail.clear();
                }
                break;
            }
            case Phase::End:
                if (m_tail.size() < 8)
                    m_tail.push_back(c);
                break;
            }
        }
    }

    const uint64_t m_pairs;
    Phase m_phase = Phase::Begin;
    // Used twice: for the latest characters while the start marker is awaited, then for up to 8
    // characters after the body.
    string m_tail;
    uint64_t m_offset = 0;
    string m_error;
    uint64_t m_events = 0;
    long m_max_rss_kib = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_exited = false;
};

TEST_F(PtyTest, FastWriterSlowPageEveryByteInOrderMemoryBounded) {
    constexpr uint64_t kBytes = 50'000'000;
    SlowCheckingSink sink(kBytes / 2);
    const long rss_before = rss_kib();
    // Called directly because spawn() passes the fixture's sink, while this terminal has to report
    // to the checking one.
    auto r = commands::pty_spawn(sink, m_table, "/bin/sh", nullopt, nullopt, nullopt);
    ASSERT_TRUE(r) << r.error().text;
    const uint32_t id = r->at("id");
    // The empty quotes keep the echoed command from being taken for the markers. Turning onlcr off
    // leaves newlines as single bytes; otherwise each would arrive as "\r\n" and break the
    // expected pattern.
    write(id, "stty -echo -onlcr; printf 'BE''GIN\\n'; yes | head -c " + std::to_string(kBytes) +
                  "; printf 'E''ND\\n'; exit\n");
    ASSERT_TRUE(sink.wait_exit());
    ASSERT_TRUE(wait_for_no_readers(kPatience)); // `sink` is local
    EXPECT_EQ(sink.error(), "");
    EXPECT_TRUE(sink.complete());
    // The output is 50 MB; nothing on the way may hold more than a few
    // buffers of it.
    EXPECT_LT(sink.max_rss_kib() - rss_before, 32 * 1024)
        << "KiB before " << rss_before << ", largest " << sink.max_rss_kib();
}

// "ok" or the failure text.
template <class T> string outcome(const Result<T>& r) {
    return r ? "ok" : r.error().text;
}

const string kInputFull =
    "the terminal's input queue is full; try again once the program has read some of it";

TEST_F(PtyTest, PastesIntoAProgramThatNeverReadsAreRefusedPastTheBound) {
    const uint32_t id = spawn_ok("/bin/sh");
    // Raw mode passes bytes on without line editing, and exec replaces the shell with sleep, so no
    // process is left that would read the input.
    write(id, "stty raw -echo; printf '<%s>' ready; exec sleep 1000\n");
    ASSERT_TRUE(m_sink->wait_output(id, "<ready>"));
    // Shared ownership keeps the writer usable after the kill has removed its entry, so the test
    // can still ask what became of the queue.
    std::shared_ptr<PtyWriter> writer =
        m_table.lock("busy").value()->entries.at(id).program->writer();

    // 300 pastes of 1 MiB: the first few are taken (the terminal holds a little,
    // the rest waits in the queue), every later one is answered at once with the
    // text and leaves nothing behind.
    const string paste(1 << 20, 'a');
    const long rss_before = rss_kib();
    int accepted = 0;
    std::map<string, int> refusals;
    for (int i = 0; i < 300; ++i) {
        auto r = commands::pty_write(m_table, id, paste);
        if (r)
            ++accepted;
        else
            ++refusals[r.error().text];
    }
    const long rss_after = rss_kib();
    EXPECT_GE(accepted, 3);
    // Comparing the whole map also proves that no other text occurred. If 4 pastes were accepted,
    // it must hold this one text with the count 296.
    EXPECT_EQ(refusals, (std::map<string, int>{{kInputFull, 300 - accepted}}));
    EXPECT_LE(writer->queued_bytes(), PtyWriter::kMaxQueuedBytes);
    EXPECT_LT(rss_after - rss_before, 16 * 1024)
        << "KiB before " << rss_before << ", after " << rss_after;

    // A write larger than the whole bound can never be taken, so it says so.
    EXPECT_EQ(
        outcome(commands::pty_write(m_table, id, string(PtyWriter::kMaxQueuedBytes + 1, 'b'))),
        "a terminal write takes at most 4 MiB; send the text in smaller pieces");

    // Other commands are not held up by the waiting bytes.
    EXPECT_EQ(commands::pty_resize(m_table, id, 90, 20).value(), json(nullptr));
    // A second terminal can start, read and end while the first has a full queue, so waiting input
    // does not block the table or the other readers.
    const uint32_t other = spawn_ok("/bin/sh");
    write(other, "exit\n");
    EXPECT_TRUE(m_sink->wait_exit(other));

    // Killing the terminal ends it at once and drops what was waiting.
    EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
    EXPECT_TRUE(m_sink->wait_exit(id));
    // The kill must empty the queue, and a writer that is still held elsewhere must refuse new
    // text from then on.
    EXPECT_EQ(writer->queued_bytes(), 0u);
    EXPECT_EQ(outcome(writer->write("x")), "no such terminal");
}

TEST_F(PtyTest, AProgramThatReadsLateGetsEveryAcceptedWriteInOrder) {
    const string fifo = m_tmp + "/go";
    const string out = m_tmp + "/received";
    // Opening a FIFO for reading blocks until someone opens it for writing. The shell's `read n <
    // go` thus waits there and takes nothing from the terminal meanwhile.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const uint32_t id = spawn_ok("/bin/sh");
    // The program reads nothing until the test names how many bytes to take.
    write(id, "stty raw -echo; printf '<%s>' ready; read n < " + fifo + "; head -c \"$n\" > " +
                  out + "; printf '<%s>' done\n");
    ASSERT_TRUE(m_sink->wait_output(id, "<ready>"));
    std::shared_ptr<PtyWriter> writer =
        m_table.lock("busy").value()->entries.at(id).program->writer();

    // Pieces of 1 MiB, each of its own letter, until the bound refuses one.
    string expected;
    for (int i = 0;; ++i) {
        // One letter for each piece limits the loop to 26 rounds; a queue that refuses nothing
        // ends the test here instead of filling the memory.
        ASSERT_LT(i, 26) << "the queue took more than 26 MiB";
        const string piece(1 << 20, char('A' + i));
        auto r = commands::pty_write(m_table, id, piece);
        if (!r) {
            EXPECT_EQ(r.error().text, kInputFull);
            break;
        }
        expected += piece;
    }
    EXPECT_FALSE(expected.empty());
    // A refused write queued nothing: once the program has read what was taken,
    // the queue is empty and the next write goes through, after the others.
    const string last = "the last piece";
    // The count includes the 14 bytes of the last piece, so `head` ends exactly after it. With
    // four accepted pieces that is 4,194,304 + 14 = 4,194,318.
    std::ofstream(fifo) << expected.size() + last.size() << "\n";
    // Waits for room first, because the helper treats a refusal as a failure and the queue was
    // full a moment ago.
    ASSERT_TRUE(eventually([&] { return writer->queued_bytes() == 0; }));
    write(id, last);
    ASSERT_TRUE(m_sink->wait_output(id, "<done>"));
    std::ifstream in(out, std::ios::binary);
    const string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Sizes are compared on their own and the contents as a plain truth value, so a failure prints
    // two numbers and not megabytes of letters.
    EXPECT_EQ(received.size(), expected.size() + last.size());
    EXPECT_TRUE(received == expected + last) << "the bytes differ";
}

TEST_F(PtyTest, WritesReachTheShellCompleteAndInCallOrder) {
    constexpr int kChunks = 40;
    // 40 chunks of 100,000 bytes make 4,000,000, less than the 4 MiB (4,194,304) the queue may
    // hold. Every write can be accepted even if the shell has read nothing yet.
    constexpr size_t kChunk = 100'000;
    const string out = m_tmp + "/received";
    const uint32_t id = spawn_ok("/bin/sh");
    write(id, "stty raw -echo; printf '<%s>' ready; head -c " + std::to_string(kChunks * kChunk) +
                  " > " + out + "; printf '<%s>' done\n");
    ASSERT_TRUE(m_sink->wait_output(id, "<ready>"));
    string expected;
    for (int i = 0; i < kChunks; ++i) {
        // Neighbouring chunks have different letters, so an exchange of two of them is noticed;
        // the letters start again at 'A' with the 27th chunk.
        const string chunk(kChunk, char('A' + i % 26));
        expected += chunk;
        write(id, chunk);
    }
    ASSERT_TRUE(m_sink->wait_output(id, "<done>"));
    std::ifstream in(out, std::ios::binary);
    const string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes differ";
}

TEST_F(PtyTest, SpawnKillCyclesLeaveNoDescriptorZombieOrThread) {
    struct Case {
        const char* name;
        const char* shell;
        int cycles;
    };
    const Case cases[] = {
        {"a running shell is killed", "/bin/dash", 500},
        // The kill meets the reader reaping a program that is ending by itself.
        {"the kill races the program's own end", "/bin/true", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A first cycle settles what the C library opens once.
        (void)commands::pty_kill(m_table, spawn_ok(c.shell));
        ASSERT_TRUE(wait_for_no_readers(kPatience));
        // The baseline is taken with no child left, so that one still ending does not distort the
        // counts below.
        ASSERT_TRUE(eventually([] { return count_children() == 0; }));
        const size_t fds = count_dir("/proc/self/fd");
        const size_t tasks = count_dir("/proc/self/task");

        // The cycles do not wait for one another, so many terminals can be closing at the same
        // time.
        for (int i = 0; i < c.cycles; ++i) {
            const uint32_t id = spawn_ok(c.shell);
            ASSERT_NE(id, 0u);
            ASSERT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
        }
        EXPECT_TRUE(wait_for_no_readers(kPatience));
        EXPECT_TRUE(eventually([] { return count_children() == 0; }));
        // Polled, because a thread that no longer counts as a running reader may still be listed
        // by the system for a moment.
        EXPECT_TRUE(eventually([&] { return count_dir("/proc/self/task") == tasks; }))
            << count_dir("/proc/self/task") << " threads, " << tasks << " before";
        // Compared without polling: once the readers have ended, their descriptors must already be
        // closed.
        EXPECT_EQ(count_dir("/proc/self/fd"), fds);
        EXPECT_EQ(m_table.lock("busy").value()->entries.size(), 0u);
    }
}

// How many of this process's descriptors are master sides of pseudo-terminals.
size_t count_masters() {
    size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        // A descriptor whose link cannot be read is left out. The master side can appear under
        // either path, depending on how the device was opened.
        n += !ec && (target == "/dev/ptmx" || target == "/dev/pts/ptmx");
    }
    return n;
}

TEST_F(PtyTest, EndedTerminalsKeepOnlyTheirMasterSideUntilKilled) {
    constexpr size_t kTerminals = 60;
    // Even positions run this script and end with 4, odd ones run /bin/true and end with 0.
    // Statuses mixed up between neighbours would therefore be noticed below.
    const string exits_4 = file("exits-4", "#!/bin/sh\nexit 4\n", fs::perms(0755));
    (void)commands::pty_kill(m_table, spawn_ok("/bin/true"));
    ASSERT_TRUE(wait_for_no_readers(kPatience));
    ASSERT_TRUE(eventually([] { return count_children() == 0; }));
    const size_t fds = count_dir("/proc/self/fd");
    const size_t masters = count_masters();
    const size_t tasks = count_dir("/proc/self/task");

    std::vector<uint32_t> ids;
    for (size_t i = 0; i < kTerminals; ++i)
        ids.push_back(spawn_ok(i % 2 ? "/bin/true" : exits_4));
    for (uint32_t id : ids)
        ASSERT_TRUE(m_sink->wait_exit(id));

    // Reaped, each with its status kept, and everything but the master side let go.
    EXPECT_TRUE(wait_for_no_readers(kPatience));
    EXPECT_TRUE(eventually([] { return count_children() == 0; })) << "zombies stay";
    EXPECT_TRUE(eventually([&] { return count_dir("/proc/self/task") == tasks; }));
    // One more descriptor for each terminal, and the next check shows that the additional ones are
    // master sides. A slave side or other helper descriptor left open would raise this count.
    EXPECT_EQ(count_dir("/proc/self/fd"), fds + kTerminals);
    EXPECT_EQ(count_masters(), masters + kTerminals);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE("terminal " + std::to_string(ids[i]));
        // Locked anew in each round, so the table is free again before the commands below use it.
        auto guard = m_table.lock("busy").value();
        const TerminalEntry& entry = guard->entries.at(ids[i]);
        const auto status = entry.program->exit_status();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), i % 2 ? 0 : 4);
        // The writer is gone once the program has ended, so later writes cannot wait in its queue;
        // the loop below meets the system's own error text instead of kInputFull.
        EXPECT_EQ(entry.program->writer(), nullptr);
    }

    // The master side alone still takes writes and sizes, as the system does.
    for (uint32_t id : {ids.front(), ids.back()}) {
        EXPECT_EQ(commands::pty_write(m_table, id, "after the end\n").value(), json(nullptr));
        EXPECT_EQ(commands::pty_write(m_table, id, "").value(), json(nullptr));
        EXPECT_EQ(commands::pty_resize(m_table, id, 0, 0).value(), json(nullptr));
    }
    // Nobody reads an ended terminal: once its input is full the system says so.
    string refusal;
    // Stops at the first refusal. At 1 KiB each, 1000 attempts are the upper limit, so input that
    // never fills up makes the comparison fail and not hang.
    for (int i = 0; i < 1000 && refusal.empty(); ++i) {
        auto r = commands::pty_write(m_table, ids.front(), string(1024, 'x'));
        if (!r)
            refusal = r.error().text;
    }
    EXPECT_EQ(refusal, "Resource temporarily unavailable (os error 11)");

    for (uint32_t id : ids)
        EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
    EXPECT_EQ(count_dir("/proc/self/fd"), fds);
    EXPECT_EQ(m_table.lock("busy").value()->entries.size(), 0u);
    EXPECT_EQ(m_sink->events(ids.front()).back().name, "pty-exit") << "nothing after pty-exit";
}

// A child of ours under the pid `pid`, which must be free; it waits for a
// signal. -1 with errno when the system refuses (choosing the pid needs
// CAP_SYS_ADMIN).
pid_t start_decoy_with_pid(pid_t pid) {
    clone_args args{};
    // With this exit signal the process is an ordinary child, which waitpid can collect without
    // special flags.
    args.exit_signal = SIGCHLD;
    // The call takes an array of pids, one for each nested pid namespace; the address of a single
    // pid with the size 1 asks for it in the current one.
    args.set_tid = reinterpret_cast<uintptr_t>(&pid);
    args.set_tid_size = 1;
    const long r = ::syscall(SYS_clone3, &args, sizeof args);
    // Without sharing flags the call behaves like fork, so the child continues here as a copy of
    // the test. The loop keeps it from returning and running the test a second time.
    if (r == 0)
        for (;;)
            ::pause();
    return pid_t(r);
}

TEST_F(PtyTest, AShellIsReapedAsSoonAsItExitsWhileItsJobHoldsTheTerminal) {
    // The shell leaves a job on the terminal that outlives it, so the terminal
    // does not hang up when the shell exits.
    const string job_pid = m_tmp + "/job.pid";
    // The ignored hang-up passes on to `sleep`, which therefore survives the end of the shell. The
    // job's pid is written before exit, so the test can find it afterwards.
    const string script = file(
        "leaves-a-job", "#!/bin/sh\ntrap '' HUP\nsleep 1000 &\necho $! > " + job_pid + "\nexit 5\n",
        fs::perms(0755));
    const uint32_t id = spawn_ok(script);
    // The status has to arrive while the terminal is still open; waiting for the end of its output
    // would take as long as the job lives.
    const auto status = exit_status(id);
    ASSERT_TRUE(status) << "the shell was not reaped while its job holds the terminal";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 5);
    // The job does not count: it was a child of the shell and gets another parent when the shell
    // ends.
    EXPECT_TRUE(eventually([] { return count_children() == 0; }));
    pid_t job = 0;
    ASSERT_TRUE(eventually([&] { return bool(std::ifstream(job_pid) >> job); }));
    ASSERT_GT(job, 0);

    // The terminal is still open: its reader runs, and the writer takes input.
    EXPECT_EQ(running_readers(), 1u);
    for (const auto& e : m_sink->events(id))
        EXPECT_NE(e.name, "pty-exit");
    EXPECT_EQ(commands::pty_write(m_table, id, "x").value(), json(nullptr));
    EXPECT_NE(m_table.lock("busy").value()->entries.at(id).program->writer(), nullptr);

    // Closing it leaves the job alone (the shell it would signal is gone);
    // the reader ends with the job.
    EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
    // Signal 0 delivers nothing and just asks whether the process exists.
    EXPECT_EQ(::kill(job, 0), 0) << "the job was signalled";
    EXPECT_EQ(running_readers(), 1u);
    // SIGKILL cannot be ignored. It closes the last holder of the terminal's slave side, and with
    // that the reader's stream can end.
    ASSERT_EQ(::kill(job, SIGKILL), 0);
    EXPECT_TRUE(m_sink->wait_exit(id));
    EXPECT_TRUE(wait_for_no_readers(kPatience));
}

TEST_F(PtyTest, KillingAnEndedTerminalNeverSignalsItsReapedPid) {
    const uint32_t id = spawn_ok("/bin/true");
    // A known status means that the program has been reaped, so its pid is free for reuse. The
    // entry still remembers the number, which is the situation this test needs.
    ASSERT_TRUE(exit_status(id));
    ASSERT_TRUE(wait_for_no_readers(kPatience));
    const pid_t pid = m_table.lock("busy").value()->entries.at(id).program->pid();

    // The system gives the reaped pid to another process of ours.
    const pid_t decoy = start_decoy_with_pid(pid);
    // Choosing a pid needs a privilege and a kernel that knows the call. Without them the test is
    // skipped; other errors, such as a pid already in use, fail it.
    if (decoy < 0 && (errno == EPERM || errno == ENOSYS))
        GTEST_SKIP() << "a pid cannot be chosen here: " << os_error_text(errno);
    ASSERT_EQ(decoy, pid) << os_error_text(errno);

    EXPECT_EQ(commands::pty_kill(m_table, id).value(), json(nullptr));
    // Still ours to end and reap, and it dies of our signal, not of a hang-up
    // meant for the terminal's program.
    ASSERT_EQ(::kill(decoy, SIGKILL), 0);
    int status = 0;
    // waitpid succeeds only if nobody has collected the decoy before, so this shows that the
    // terminal code did not wait for the old pid again.
    ASSERT_EQ(::waitpid(decoy, &status, 0), decoy) << "something else reaped it";
    // The status names the signal that ended the process. A hang-up sent by pty_kill would have
    // ended the paused decoy earlier and would be reported here instead of SIGKILL.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

} // namespace
} // namespace velto::terminal
