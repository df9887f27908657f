// Process records, the kill guard and tree walk, and priorities, on synthetic
// entries and on processes the tests start themselves.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "system_monitor/commands.hpp"
#include "system_monitor/json_reply.hpp"
#include "system_monitor/process_control.hpp"
#include "system_monitor/processes.hpp"
#include "test_support.hpp"

namespace velto::system_monitor {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds an entry with just enough set for the tree walk: pid, parent, a name such as "p17" and
// the state of a sleeper. An empty ppid means that no parent is known.
ProcessEntry entry(uint32_t pid, std::optional<uint32_t> ppid) {
    ProcessEntry e;
    e.pid = pid;
    e.ppid = ppid;
    e.name = "p" + std::to_string(pid);
    e.state = 'S';
    return e;
}

TEST(ProcessRecord, FieldsFromASyntheticEntry) {
    // Two names share uid 1000; the record must show the first, "alice".
    const std::vector<UserEntry> users = {
        {"root", 0, 0}, {"alice", 1000, 1000}, {"alias", 1000, 1000}};
    ProcessEntry base = entry(4321, 1);
    base.name = "editor";
    base.exe = "/usr/bin/editor";
    base.cmd = {"editor", "--new-window", "a b.txt"};
    base.memory = 4096;
    base.virtual_memory = 8192;
    base.start_time = 1700000000;
    base.run_time = 42;
    base.uid = 1000;
    base.cpu_usage = 100;
    base.io = {5000, 100};
    base.previous_io = {1000, 300}; // the write counter went backwards

    // The third argument is the number of processors, which divides the use: 100 / 8 = 12.5.
    // Storage figures are differences to the previous counters: 5000 - 1000 = 4000 read, and 100 -
    // 300 is held at 0.
    auto r = process_record(base, users, 8);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(process_record_json(*r), json({{"pid", 4321},
                                             {"ppid", 1},
                                             {"name", "editor"},
                                             {"cpu", 12.5},
                                             {"mem", 4096},
                                             {"vmem", 8192},
                                             {"status", "sleeping"},
                                             {"start", 1700000000},
                                             {"run", 42},
                                             {"user", "alice"},
                                             {"exe", "/usr/bin/editor"},
                                             {"cmd", "editor --new-window a b.txt"},
                                             {"read", 4000},
                                             {"written", 0}}));

    // The kernel keeps at most 15 bytes of a name, so only a name of exactly that length may have
    // been cut. It is then completed from the executable if that file's name starts with it.
    // "python3" also starts its executable's name but has 7 bytes, so it stays.
    struct Case {
        const char* name;
        std::string kernel_name;
        std::optional<std::string> exe;
        std::string shown;
    } names[] = {
        {"cut name completed from the executable", "gnome-shell-cal",
         "/usr/libexec/gnome-shell-calendar-server", "gnome-shell-calendar-server"},
        {"15 bytes, other executable", "long-process-nm", "/usr/bin/other", "long-process-nm"},
        {"short name is kept", "python3", "/usr/bin/python3.11", "python3"},
        {"15 bytes, no executable", "kworker/u30:2-e", std::nullopt, "kworker/u30:2-e"},
        {"invalid UTF-8 replaced", "a\xff", std::nullopt, "a\xef\xbf\xbd"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        ProcessEntry e = base;
        e.name = c.kernel_name;
        e.exe = c.exe;
        EXPECT_EQ(process_record(e, users, 1)->name, c.shown);
    }

    ProcessEntry odd = base;
    odd.ppid.reset();
    // No user in the list has this id, so "user" is null, the same as for an entry without any id
    // further down.
    odd.uid = 55;
    odd.exe.reset();
    odd.cmd.clear();
    odd.cpu_usage = std::numeric_limits<float>::quiet_NaN();
    json j = process_record_json(*process_record(odd, users, 1));
    EXPECT_EQ(j["ppid"], nullptr);
    EXPECT_EQ(j["user"], nullptr);
    EXPECT_EQ(j["exe"], nullptr);
    // An empty command line is an empty string, unlike the other absent values, which are null.
    EXPECT_EQ(j["cmd"], "");
    EXPECT_EQ(j["cpu"], nullptr);
    odd.uid.reset();
    odd.cpu_usage = 45.1f;
    j = process_record_json(*process_record(odd, users, 1));
    EXPECT_EQ(j["user"], nullptr);
    // The float 45.1f is widened to double before it is written, which brings out its exact value.
    // The comma in the searched text makes sure that no further digits follow.
    EXPECT_NE(j.dump().find("\"cpu\":45.099998474121094,"), std::string::npos) << j.dump();

    ProcessEntry thread = base;
    thread.is_thread = true;
    // Threads yield no record at all, which keeps them out of a process list.
    EXPECT_EQ(process_record(thread, users, 1), std::nullopt);
}

// The case of the letter matters: 'T' is stopped, but 't', a stop under a tracer, is "other". Only
// 'X' and 'x' share a result.
TEST(ProcessRecord, StatusLetters) {
    std::map<char, std::string> expected = {{'R', "running"}, {'S', "sleeping"}, {'I', "sleeping"},
                                            {'T', "stopped"}, {'Z', "zombie"},   {'X', "dead"},
                                            {'x', "dead"},    {'D', "other"},    {'t', "other"},
                                            {'K', "other"},   {'W', "other"},    {'P', "other"}};
    for (const auto& [letter, status] : expected) {
        SCOPED_TRACE(std::string(1, letter));
        EXPECT_EQ(process_status(letter), status);
    }
}

// Allowed are 1 up to and including the given largest pid, here fixed at 32768 so that the
// machine's own limit plays no part. Pid 1 passes this check; end_processes refuses it by a rule
// of its own.
TEST(KillGuard, ValuesThatKillMustNeverSee) {
    struct Case {
        const char* name;
        uint32_t pid;
        bool allowed;
    } cases[] = {
        {"zero is our own process group", 0, false},
        {"one", 1, true},
        {"the largest pid", 32768, true},
        {"above the largest pid", 32769, false},
        {"2^31 is negative as pid_t", 0x80000000u, false},
        {"4294967295 is -1 as pid_t: every process", 4294967295u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_signallable_pid(c.pid, 32768), c.allowed);
    }
}

// Takes the place of the real signal sender: it notes each call and answers with `deliver`, so no
// process is touched. The function it hands out points back to this object, which must therefore
// stay alive and in place while the function is in use.
struct Recorder {
    std::vector<std::pair<pid_t, int>> calls;
    bool deliver = true;
    Signaller signaller() {
        return [this](pid_t p, int s) {
            calls.emplace_back(p, s);
            return deliver;
        };
    }
};

TEST(KillGuard, RefusedAndUnknownTargetsSendNoSignal) {
    // This process (a child of the test runner) in a table read for real.
    uint32_t self = static_cast<uint32_t>(::getpid());
    uint32_t parent = static_cast<uint32_t>(::getppid());
    ProcessTable table;
    table.refresh({}, ProcessClock{});
    ASSERT_NE(table.find(self), nullptr);
    uint32_t pid_max = read_pid_max({});
    // Counts down from the largest pid to one the table does not hold, so this row fails for its
    // absence and not for its range.
    uint32_t absent = pid_max;
    while (table.find(absent))
        --absent;

    // There are two outcomes without a signal: protected pids give an error text, while pids that
    // are out of range or unknown count as one asked and none ended.
    struct Case {
        const char* name;
        uint32_t pid;
        bool tree;
        std::string expected; // the failure text, or the counts
    } cases[] = {
        {"pid 0", 0, false, "this process cannot be ended"},
        {"pid 1", 1, true, "this process cannot be ended"},
        {"pid 4", 4, false, "this process cannot be ended"},
        {"ourselves", self, false, "this process cannot be ended"},
        {"our parent", parent, true, "this process cannot be ended"},
        {"4294967295 (-1 as a pid)", 4294967295u, true, "ended 0 asked 1"},
        {"above pid_max", pid_max + 1, false, "ended 0 asked 1"},
        {"not in the table", absent, true, "ended 0 asked 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        auto r = end_processes(table, c.pid, c.tree, self, pid_max, rec.signaller());
        // Folds success and failure into one text, so that a single column of the table covers
        // both.
        std::string got =
            r ? "ended " + std::to_string(r->ended) + " asked " + std::to_string(r->asked)
              : r.error().text;
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(rec.calls.empty());
    }
}

TEST(KillTargets, BreadthFirstSkippingOurselves) {
    // 10 ─┬─ 11 ── 13 ── 15
    //     ├─ 12 ── 14 (self) ── 16
    //     └─ 17
    std::vector<ProcessEntry> entries = {entry(17, 10), entry(13, 11), entry(10, 1),
                                         entry(11, 10), entry(12, 10), entry(14, 12),
                                         entry(15, 13), entry(16, 14)};
    auto table = ProcessTable::with_entries(entries);
    // The walk goes level by level: 10, then 17, 11 and 12, then 13, then 15. Pid 14 is the caller
    // itself, so it is left out, and so is 16, which can be reached only through it.
    EXPECT_EQ(kill_targets(table, 10, true, 14), (std::vector<uint32_t>{10, 17, 11, 12, 13, 15}));
    EXPECT_EQ(kill_targets(table, 10, false, 14), (std::vector<uint32_t>{10}));

    // Our parent (12) lies below 10: it is signalled, last to first, and we are not.
    Recorder rec;
    auto r = end_processes(table, 10, true, 14, 32768, rec.signaller());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->asked, 6u);
    EXPECT_EQ(r->ended, 6u);
    std::vector<pid_t> order;
    for (auto [p, s] : rec.calls) {
        EXPECT_EQ(s, SIGTERM);
        order.push_back(p);
    }
    // Signals go out in the reverse of the walk, so each process is signalled after its
    // descendants.
    EXPECT_EQ(order, (std::vector<pid_t>{15, 13, 12, 11, 17, 10}));

    // Even a table that listed them (a corrupt read) never hands kill() a pid that it
    // would take as a process group or as "every process".
    auto corrupt = ProcessTable::with_entries(
        {entry(4294967295u, 1), entry(0x80000000u, 4294967295u), entry(40000, 4294967295u)});
    Recorder guarded;
    auto none_signalled = end_processes(corrupt, 4294967295u, true, 14, 32768, guarded.signaller());
    ASSERT_TRUE(none_signalled.has_value());
    // All three count as asked because the walk found them, but each lies above the limit of
    // 32768, so none reaches the signaller.
    EXPECT_EQ(none_signalled->asked, 3u);
    EXPECT_EQ(none_signalled->ended, 0u);
    EXPECT_TRUE(guarded.calls.empty());

    // SIGKILL where SIGTERM fails; a target that takes neither is not counted.
    Recorder failing;
    failing.deliver = false;
    auto none = end_processes(table, 11, false, 14, 32768, failing.signaller());
    EXPECT_EQ(none->ended, 0u);
    // SIGKILL follows only because the recorder reported SIGTERM as not delivered.
    EXPECT_EQ(failing.calls, (std::vector<std::pair<pid_t, int>>{{11, SIGTERM}, {11, SIGKILL}}));
}

// A process tree the test starts: a parent with two children, the first of which has
// a child. Each reports "<role> <pid>\n" once its SIGTERM handler is in place and,
// on SIGTERM, writes "<role>\n" and exits. Only async-signal-safe calls after fork.
class ProcessTree {
  public:
    ProcessTree() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1); // the orphans come back to us for reaping
        // Both pipes must exist before the first fork, since all four processes write to them
        // through the ends they inherit.
        if (::pipe2(m_report, O_CLOEXEC) != 0 || ::pipe2(m_log, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe";
        // The first child becomes P. It starts A, which starts G, and then starts B itself.
        // serve() never returns, so no child runs on into the code of the test below.
        pid_t p = ::fork();
        if (p == 0) {
            if (::fork() == 0) {
                if (::fork() == 0)
                    serve('G');
                serve('A');
            }
            if (::fork() == 0)
                serve('B');
            serve('P');
        }
        ::close(m_report[1]);
        ::close(m_log[1]);
        std::string text;
        char buf[256];
        // Stops early on a failed read or at the end of the pipe; the map then holds fewer than
        // four roles, which callers can detect through size().
        while (m_pids.size() < 4) {
            ssize_t n = ::read(m_report[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
            size_t nl;
            // One read may bring half a line or several, so text is collected and only whole lines
            // are taken. For "G 1234\n" the line feed is at 6, and the 4 characters from position
            // 2 are the pid.
            while ((nl = text.find('\n')) != std::string::npos) {
                m_pids[text[0]] = static_cast<pid_t>(std::stol(text.substr(2, nl - 2)));
                text.erase(0, nl + 1);
            }
        }
        ::close(m_report[0]);
    }
    ~ProcessTree() {
        // The map holds only processes not yet reaped, as reap() removes the others. A pid that
        // has been reaped may already belong to a stranger and must not be signalled.
        for (auto [role, pid] : m_pids)
            ::kill(pid, SIGKILL);
        // Has to come before the subreaper setting is taken back, or orphans would go to another
        // process and could not be waited for here.
        reap();
        ::close(m_log[0]);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Throws once the role has been reaped, so pids have to be fetched before reap().
    pid_t pid(char role) const { return m_pids.at(role); }
    size_t size() const { return m_pids.size(); }

    // The roles that handled SIGTERM, once all four have exited.
    std::string terminated() {
        std::string out;
        char buf[64];
        ssize_t n;
        ::fcntl(m_log[0], F_SETFL, O_NONBLOCK);
        // The pipe is non-blocking at this point, so an empty one ends the loop instead of hanging
        // it. That is why this may be called only after reap(): a message still on its way would
        // be missed.
        while ((n = ::read(m_log[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

    // Reaps all four by their pids. Until its parent exits, an orphan is not yet
    // ours (ECHILD), so each is retried until it has come to us and ended.
    std::map<char, int> reap() {
        std::map<char, int> statuses;
        auto until = std::chrono::steady_clock::now() + 60s;
        // The time limit keeps a process that never ends from hanging the test; the result then
        // has fewer than four statuses.
        while (statuses.size() < m_pids.size() && std::chrono::steady_clock::now() < until) {
            for (auto [role, pid] : m_pids) {
                int status;
                if (!statuses.count(role) && ::waitpid(pid, &status, WNOHANG) == pid)
                    statuses[role] = status;
            }
            std::this_thread::sleep_for(2ms);
        }
        // Erased after the loop, because removing an element while the loop above walks the map
        // would invalidate its iterator.
        for (auto [role, status] : statuses)
            m_pids.erase(role);
        return statuses;
    }

  private:
    [[noreturn]] void serve(char role) {
        // The handler is a lambda without captures, as sigaction needs a plain function pointer,
        // so it can reach its data only through statics. After the fork each process has its own
        // copy of them.
        static int log_fd;
        static char me;
        // Both statics are set before the handler is installed, because a signal may arrive
        // immediately afterwards.
        log_fd = m_log[1];
        me = role;
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            // Written in one call: a pipe does not mix such short writes, so the lines of the four
            // processes stay whole.
            char line[2] = {me, '\n'};
            ssize_t ignored = ::write(log_fd, line, 2);
            (void)ignored;
            ::_exit(0);
        };
        ::sigaction(SIGTERM, &sa, nullptr);
        char line[32];
        int len = 0;
        line[len++] = role;
        line[len++] = ' ';
        char digits[16];
        int nd = 0;
        // The number is formatted by hand because printf and its relatives are not
        // async-signal-safe. The digits come out lowest first, 1234 as "4321", and are copied
        // backwards below.
        for (pid_t v = ::getpid(); v > 0; v /= 10)
            digits[nd++] = static_cast<char>('0' + v % 10);
        while (nd > 0)
            line[len++] = digits[--nd];
        line[len++] = '\n';
        // Sent only after sigaction, so whoever reads this pid knows that SIGTERM will be handled.
        ssize_t ignored = ::write(m_report[1], line, static_cast<size_t>(len));
        (void)ignored;
        while (true)
            ::pause();
    }

    int m_report[2] = {-1, -1};
    int m_log[2] = {-1, -1};
    std::map<char, pid_t> m_pids;
};

TEST(KillTree, ChildrenAndGrandchildBeforeTheParent) {
    ProcessTree tree;
    ASSERT_EQ(tree.size(), 4u);
    // Read after the tree has reported all its pids, so the snapshot is sure to contain all four.
    ProcessTable table;
    table.refresh({}, ProcessClock{});

    std::vector<pid_t> order;
    // Notes the order and still sends the real signal, so the test sees both the calls and their
    // effect.
    Signaller recording = [&](pid_t p, int s) {
        order.push_back(p);
        return send_signal(p, s);
    };
    auto r = end_processes(table, static_cast<uint32_t>(tree.pid('P')), true,
                           static_cast<uint32_t>(::getpid()), read_pid_max({}), recording);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->asked, 4u);
    EXPECT_EQ(r->ended, 4u);
    ASSERT_EQ(order.size(), 4u);
    // Only the two ends are checked, since A and B are siblings and their order follows the table.
    EXPECT_EQ(order.front(), tree.pid('G')); // the grandchild first
    EXPECT_EQ(order.back(), tree.pid('P'));  // the named process last
    auto statuses = tree.reap();
    ASSERT_EQ(statuses.size(), 4u);
    for (auto [role, status] : statuses) {
        SCOPED_TRACE(std::string(1, role));
        // A process killed by a signal would not count as exited, so this also shows that no
        // SIGKILL was needed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0); // by its SIGTERM handler
    }
    std::string log = tree.terminated();
    // Four processes with two bytes each, the role and a line feed. A second message from any of
    // them would show up here.
    EXPECT_EQ(log.size(), 8u);
    for (char role : {'P', 'A', 'B', 'G'})
        EXPECT_NE(log.find(role), std::string::npos) << log;
}

// Starts a real process that does nothing and returns its pid; the caller has to end and reap it.
// If the exec fails, _exit ends the child without running the exit handlers it inherited from the
// test.
pid_t start_sleeper() {
    pid_t p = ::fork();
    if (p == 0) {
        ::execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return p;
}

// Returns an empty string for a process that is gone, so callers see a failed search or parse
// instead of an error.
std::string stat_field_of(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
}

TEST(KillCommand, EndsOneProcessAndCountsAMissingOne) {
    auto cell = make_initial_state();
    pid_t child = start_sleeper();
    // Until the exec has happened the table may still show the forked test binary;
    // either way the pid is in it.
    auto r = commands::sysmon_kill(*cell, static_cast<uint32_t>(child), false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, json({{"ended", 1}, {"asked", 1}}));
    int status;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The status names the signal that ended the child: SIGTERM was enough and the harder signal
    // was not used.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    // The reaped pid is no longer in the table.
    auto gone = commands::sysmon_kill(*cell, static_cast<uint32_t>(child), true);
    // The waitpid above is what makes the pid disappear; an unreaped child would still be listed
    // as a zombie.
    EXPECT_EQ(*gone, json({{"ended", 0}, {"asked", 1}}));
    auto self = commands::sysmon_kill(*cell, static_cast<uint32_t>(::getpid()), std::nullopt);
    EXPECT_EQ(self.error().text, "this process cannot be ended");
}

TEST(Priority, LevelWords) {
    struct Case {
        const char* level;
        const char* niceness;
    } cases[] = {{"high", "-10"},      {"above", "-5"}, {"below", "5"}, {"low", "15"},
                 {"efficiency", "15"}, {"normal", "0"}, {"High", "0"},  {"", "0"},
                 {" low", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Words are matched exactly, without trimming or folding case, and whatever is unknown
        // means normal, "0".
        EXPECT_EQ(niceness_for(c.level), c.niceness);
    }
}

int64_t nice_of(pid_t pid) {
    auto st = parse_pid_stat(stat_field_of(pid));
    // 99 lies outside the range of niceness, -20 to 19, so a missing process cannot match an
    // expected value.
    return st ? st->nice : 99;
}

TEST(Priority, RenicesAProcessAndRefusesProtectedOnes) {
    pid_t child = start_sleeper();
    auto low = commands::sysmon_priority(static_cast<uint32_t>(child), "low");
    ASSERT_TRUE(low.has_value()) << low.error().text;
    EXPECT_EQ(*low, nullptr);
    EXPECT_EQ(nice_of(child), 15);
    // CI runs as root, so raising the priority works here too.
    if (::geteuid() == 0) {
        // Lowering the number again needs rights that ordinary users lack, hence the check for
        // root.
        ASSERT_TRUE(commands::sysmon_priority(static_cast<uint32_t>(child), "high").has_value());
        EXPECT_EQ(nice_of(child), -10);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // Protected pids are refused with "not allowed"; the last two rows pass that check and fail
    // because no such process exists.
    struct Case {
        const char* name;
        uint32_t pid;
        std::string text;
    } cases[] = {
        {"pid 4", 4, "not allowed"},
        {"pid 0", 0, "not allowed"},
        {"ourselves", static_cast<uint32_t>(::getpid()), "not allowed"},
        {"no such process", read_pid_max({}) + 1,
         "could not change the priority (more rights needed)"},
        {"the reaped child", static_cast<uint32_t>(child),
         "could not change the priority (more rights needed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = commands::sysmon_priority(c.pid, "below");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text, c.text);
    }
}

json record_of(const json& reply, pid_t pid) {
    for (const auto& p : reply["processes"])
        if (p["pid"] == pid)
            return p;
    // A null value, which is not an object, tells the caller that the pid is not listed.
    return json();
}

TEST(ProcessesCommand, RecordsOfRealProcesses) {
    auto cell = make_initial_state();
    pid_t sleeper = start_sleeper();
    pid_t stopped = start_sleeper();
    ::kill(stopped, SIGSTOP);
    // This child exits at once and is deliberately not waited for, which leaves it as a zombie.
    pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    // Wait (without reaping) until the states have settled.
    siginfo_t info;
    ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);
    ::waitid(P_PID, static_cast<id_t>(stopped), &info, WSTOPPED | WNOWAIT);
    // Waits at most 1000 * 5 ms. The name in parentheses changes to "sleep" only with the exec, so
    // this confirms both the new program and its sleeping state.
    for (int i = 0; i < 1000 && stat_field_of(sleeper).find("(sleep) S") == std::string::npos; ++i)
        std::this_thread::sleep_for(5ms);

    auto r = commands::sysmon_processes(*cell);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["self"], ::getpid());

    json me = record_of(*r, ::getpid());
    ASSERT_TRUE(me.is_object());
    // The kernel cuts "system_monitor_test" to 15 bytes; the executable completes it.
    EXPECT_EQ(me["name"], "system_monitor_test");
    EXPECT_EQ(me["ppid"], ::getppid());
    // The process reads its own state while it is on a processor, so it must find itself running.
    EXPECT_EQ(me["status"], "running");
    EXPECT_EQ(me["exe"], std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_NE(me["cmd"].get<std::string>().find("system_monitor_test"), std::string::npos)
        << me["cmd"];
    if (::getuid() == 0) {
        EXPECT_EQ(me["user"], "root");
    }
    EXPECT_GT(me["mem"].get<uint64_t>(), 0u);
    EXPECT_GT(me["vmem"].get<uint64_t>(), me["mem"].get<uint64_t>());

    EXPECT_EQ(record_of(*r, sleeper)["status"], "sleeping");
    EXPECT_EQ(record_of(*r, sleeper)["cmd"], "sleep 1000");
    // Only the status is checked, since the stop may have hit the child before its exec, when it
    // still showed the test's command line.
    EXPECT_EQ(record_of(*r, stopped)["status"], "stopped");
    EXPECT_EQ(record_of(*r, zombie)["status"], "zombie");
    EXPECT_EQ(record_of(*r, zombie)["exe"], nullptr); // a zombie has no executable left

    // Kernel threads are processes here and are listed.
    json kthreadd = record_of(*r, 2);
    // Pid 2 is the parent of the kernel threads only where those are visible; in a container it
    // may be missing or an ordinary process, so its name is checked first.
    if (kthreadd.is_object() && kthreadd["name"] == "kthreadd") {
        EXPECT_EQ(kthreadd["ppid"], nullptr);
        EXPECT_EQ(kthreadd["exe"], nullptr);
    }

    // SIGKILL ends a stopped process too, without a SIGCONT first. The zombie has ended already
    // and only needs the waitpid below.
    for (pid_t p : {sleeper, stopped})
        ::kill(p, SIGKILL);
    for (pid_t p : {sleeper, stopped, zombie})
        ::waitpid(p, nullptr, 0);
}

TEST(ProcessesCommand, StorageWritesBetweenTwoRefreshes) {
    test::TempTree tree;
    // `go` tells the child to start writing and `done` tells the test that it has finished, so
    // each refresh falls on a known side of the write.
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::string file = tree.path("written");
    pid_t writer = ::fork();
    if (writer == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1)
            ::_exit(1);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Static, to keep a block of 1 MiB off the stack.
        static char block[1 << 20];
        ssize_t ignored = ::write(fd, block, sizeof block);
        ::fsync(fd);
        // Sent after the fsync, so the second refresh cannot come before the write is complete.
        ignored = ::write(done[1], "x", 1);
        (void)ignored;
        ::pause();
        ::_exit(0);
    }
    auto cell = make_initial_state();
    json before = record_of(*commands::sysmon_processes(*cell), writer);
    // The child still waits for `go` at this refresh and has written nothing.
    EXPECT_EQ(before["written"], 0);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    char c;
    ASSERT_EQ(::read(done[0], &c, 1), 1);
    // Must use the same cell as the first call: the figure is the growth since that cell's
    // previous refresh.
    json after = record_of(*commands::sysmon_processes(*cell), writer);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    for (int fd : {go[0], go[1], done[0], done[1]})
        ::close(fd);
    // A lower bound of 1048576 bytes, because the kernel may charge the process with more than the
    // data itself.
    EXPECT_GE(after["written"].get<uint64_t>(), 1u << 20);
}

} // namespace
} // namespace velto::system_monitor
