// The terminal commands through the real page of velto-terminal: shells on real
// pseudo-terminals, their output and exit as page events, resize, kill, pastes into a
// program that does not read (up to the input queue's bound), and a fast producer
// streamed to the page listener.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app_harness.hpp"

namespace app_pages {
namespace {

// "BEGIN\n", 20,000,000 bytes of "y\n", "END\n", with output post-processing off so the
// bytes arrive as written (no "\n" to "\r\n").
constexpr const char* kFloodScript = "#!/bin/sh\n"
                                     "stty -opost -echo\n"
                                     "printf 'BEGIN\\n'\n"
                                     "yes | head -c 20000000\n"
                                     "printf 'END\\n'\n";
// "BEGIN\n" has 6 bytes and "END\n" has 4; between them come 10,000,000 lines of two bytes each.
constexpr size_t kFloodBytes = 6 + 20000000 + 4;

// Reads everything `script` writes to a pseudo-terminal of our own, in 16 KiB reads, and
// returns bytes per second: the raw rate the page listener's figure is put against.
double raw_pty_rate(const std::string& script, size_t& total) {
    // O_NOCTTY keeps this terminal from becoming the test's own controlling terminal, and
    // O_CLOEXEC keeps the script from inheriting the master side.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave side can be opened only after it has been unlocked, so both calls come before the
    // fork.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal name");
    // The clock starts before the fork, so the raw rate includes the start of the script.
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    // setsid comes first because only a session leader without a terminal can take one with
    // TIOCSCTTY. The slave then becomes standard input, output and error, as it would for a shell
    // in a terminal window.
    if (pid == 0) {
        ::setsid();
        int slave = ::open(name, O_RDWR);
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
        // When the script cannot be run, the child leaves at once, the read loop ends with too few
        // bytes, and the caller's check of the total fails.
        _exit(127);
    }
    std::vector<char> buf(16384);
    total = 0;
    for (;;) {
        // One read may return far less than the buffer holds, so only the sum is meaningful. An
        // interrupted read is repeated and does not end the count.
        ssize_t n = ::read(master, buf.data(), buf.size());
        if (n > 0)
            total += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the script and its pipeline have gone
    }
    // Taken before the close and the wait, so that reaping the child does not count as transfer
    // time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return static_cast<double>(total) / seconds;
}

// Whether /proc still has the process (a zombie counts: it was not reaped).
bool process_exists(long pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

TEST(Terminal, ShellsRunOnRealTerminalsAndStreamToThePage) {
    const fs::path home = rig::env("HOME");
    // The space in the name shows whether the path reaches the shell as one piece.
    const fs::path cwd = home / "work dir";
    fs::create_directories(cwd);
    // The script is executed directly, both here and as the "shell" of the last step, so it needs
    // its execute bits.
    const fs::path flood = rig::dir() / "flood.sh";
    write_text(flood, kFloodScript, fs::perms(0755));

    size_t raw_total = 0;
    // Measured before the app starts, so the two do not compete for the processor. The check of
    // the total also proves that the script writes exactly the bytes the page will be compared
    // against.
    const double raw_rate = raw_pty_rate(flood.string(), raw_total);
    ASSERT_EQ(raw_total, kFloodBytes);

    // The steps share ctx: the recorder in ctx.rec and the first id in ctx.bash. They also share
    // the app's id counter, so adding or moving a step that spawns changes the ids expected below.
    // A terminal echoes what is typed, so each awaited marker must differ from its own command
    // line: the echo holds "<P=$(pwd)>", while only the answer holds "<P=/". Arithmetic such as
    // $((6*7)) serves the same purpose, since 42 is nowhere in the typed text.
    json steps = json::array({
        step("shells", "pty_shells"),
        js_step("record", "ctx.rec = await ap.record(api, ['pty-data', 'pty-exit']); return true;"),
        js_step("bash session", R"JS(
            const r = await api.core.invoke('pty_spawn',
                {shell: '/bin/bash', cwd: ctx.params.cwd, cols: 91, rows: 27});
            ctx.bash = r.id;
            await api.core.invoke('pty_write', {id: r.id, data:
                'echo "<S=$(stty size)>"; echo "<T=$TERM,$COLORTERM,$TERM_PROGRAM>"; echo "<P=$(pwd)>"\n'});
            await ctx.rec.when((rec) => rec.of(r.id).data.includes('<P=/'), 10000, 'the first answers');
            const resized = await ap.outcome(api.core.invoke('pty_resize', {id: r.id, cols: 120, rows: 40}));
            const written = await ap.outcome(api.core.invoke('pty_write',
                {id: r.id, data: 'echo "<R=$(stty size)>"; echo "<H=$((6*7))>"; exit 3\n'}));
            await ctx.rec.when((rec) => rec.of(r.id).exits > 0, 10000, 'pty-exit');
            await ap.sleep(300);  // anything sent after the exit event would have come by now
            const s = ctx.rec.of(r.id);
            return {spawn: r, resized, written, data: s.data, exits: s.exits,
                    dataAfterExit: s.dataAfterExit};
        )JS"),
        js_step("after exit", R"JS(
            const id = ctx.bash;
            const o = (cmd, args) => ap.outcome(api.core.invoke(cmd, args));
            return {
                write: await o('pty_write', {id, data: 'late\n'}),
                resize: await o('pty_resize', {id, cols: 0, rows: 0}),
                kill: await o('pty_kill', {id}),
                write_gone: await o('pty_write', {id, data: 'x'}),
                resize_gone: await o('pty_resize', {id, cols: 80, rows: 24}),
                kill_gone: await o('pty_kill', {id}),
                write_never: await o('pty_write', {id: 4000000000, data: 'x'}),
            };
        )JS"),
        js_step("dash session", R"JS(
            const r = await api.core.invoke('pty_spawn', {shell: '/bin/dash'});
            await api.core.invoke('pty_write', {id: r.id, data: 'echo "<A=$0>" "<D=$((7+1))>"; exit\n'});
            await ctx.rec.when((rec) => rec.of(r.id).exits > 0, 10000, 'pty-exit');
            await ap.sleep(200);
            const s = ctx.rec.of(r.id);
            return {spawn: r, data: s.data, exits: s.exits, dataAfterExit: s.dataAfterExit};
        )JS"),
        step("missing shell", "pty_spawn", {{"shell", "/nonexistent/shell"}}),
        js_step("kill a shell that ignores hang-ups", R"JS(
            const r = await api.core.invoke('pty_spawn', {});
            await api.core.invoke('pty_write', {id: r.id, data: 'trap "" HUP; echo "<K=$$:$(stty size)>"\n'});
            await ctx.rec.when((rec) => /<K=\d+:/.test(rec.of(r.id).data), 10000, 'the shell pid');
            const m = /<K=(\d+):(\d+ \d+)>/.exec(ctx.rec.of(r.id).data);
            const killed = await ap.outcome(api.core.invoke('pty_kill', {id: r.id}));
            await ctx.rec.when((rec) => rec.of(r.id).exits > 0, 10000, 'pty-exit after the kill');
            return {spawn: r, pid: Number(m[1]), size: m[2], killed, exits: ctx.rec.of(r.id).exits};
        )JS"),
        js_step("paste into a program that does not read", R"JS(
            const r = await api.core.invoke('pty_spawn', {shell: '/bin/sh'});
            await api.core.invoke('pty_write', {id: r.id, data: 'echo "<Z=$((1+1))>"; exec sleep 60\n'});
            await ctx.rec.when((rec) => rec.of(r.id).data.includes('<Z=2>'), 10000, 'sleep to start');
            await ap.sleep(100);
            const paste = 'x'.repeat(1 << 20);
            let t0 = performance.now();
            const written = await ap.outcome(api.core.invoke('pty_write', {id: r.id, data: paste}));
            const write_ms = performance.now() - t0;
            t0 = performance.now();
            const other = await ap.outcome(api.core.invoke('pty_shells', {}));
            const other_ms = performance.now() - t0;
            const second = await ap.outcome(api.core.invoke('pty_write', {id: r.id, data: 'more'}));
            const killed = await ap.outcome(api.core.invoke('pty_kill', {id: r.id}));
            await ctx.rec.when((rec) => rec.of(r.id).exits > 0, 10000, 'pty-exit after the kill');
            return {written, second, other_answered: 'ok' in other, killed, write_ms, other_ms};
        )JS"),
        js_step("pastes past the bound", R"JS(
            const r = await api.core.invoke('pty_spawn', {shell: '/bin/sh'});
            await api.core.invoke('pty_write',
                {id: r.id, data: "stty raw -echo; printf '<%s>' ready; exec sleep 1000\n"});
            await ctx.rec.when((rec) => rec.of(r.id).data.includes('<ready>'), 10000, 'sleep to start');
            const paste = 'p'.repeat(1 << 20);
            let accepted = 0, refused = null;
            for (let i = 0; i < 64 && refused === null; i++) {
                const o = await ap.outcome(api.core.invoke('pty_write', {id: r.id, data: paste}));
                if ('ok' in o) accepted++; else refused = o;
            }
            const again = await ap.outcome(api.core.invoke('pty_write', {id: r.id, data: paste}));
            const killed = await ap.outcome(api.core.invoke('pty_kill', {id: r.id}));
            await ctx.rec.when((rec) => rec.of(r.id).exits > 0, 10000, 'pty-exit after the kill');
            return {accepted, refused, again, killed};
        )JS"),
        js_step("fast producer", R"JS(
            await ctx.rec.stop();
            const chunks = [];
            let bytes = 0, events = 0, first = 0, exitAt = 0, exitId = null, lateData = 0;
            const probes = [];
            let probing = null;
            async function probe() {
                for (let i = 0; i < 5; i++) {
                    const t0 = performance.now();
                    const got = await ap.outcome(api.core.invoke('pty_shells', {}));
                    probes.push({ok: 'ok' in got, ms: performance.now() - t0, beforeExit: exitAt === 0});
                }
            }
            let finish;
            const finished = new Promise((resolve) => { finish = resolve; });
            const stopData = await api.event.listen('pty-data', (e) => {
                if (exitAt) lateData++;
                if (!first) { first = performance.now(); probing = probe(); }
                chunks.push(e.payload.id, e.payload.data);
                bytes += e.payload.data.length;
                events++;
            });
            const stopExit = await api.event.listen('pty-exit', (e) => {
                exitAt = performance.now();
                exitId = e.payload.id;
                finish();
            });
            const t0 = performance.now();
            const r = await api.core.invoke('pty_spawn', {shell: ctx.params.flood});
            await finished;
            await probing;
            await ap.sleep(200);
            await stopData();
            await stopExit();
            let otherIds = 0;
            const parts = [];
            for (let i = 0; i < chunks.length; i += 2) {
                if (chunks[i] !== r.id) otherIds++;
                parts.push(chunks[i + 1]);
            }
            const got = parts.join('');
            const want = 'BEGIN\n' + 'y\n'.repeat(10000000) + 'END\n';
            let mismatch = -1;
            if (got !== want) {
                mismatch = 0;
                while (mismatch < got.length && got[mismatch] === want[mismatch]) mismatch++;
            }
            const seconds = (exitAt - first) / 1000;
            return {spawn: r, exitId, bytes, events, otherIds, lateData, same: got === want, mismatch,
                    around: mismatch < 0 ? '' : JSON.stringify(got.slice(Math.max(0, mismatch - 20), mismatch + 20)),
                    seconds, total_seconds: (exitAt - t0) / 1000, rate: bytes / seconds, probes};
        )JS",
                60000),
    });
    // The scripts read these as ctx.params, which spares the paths any quoting inside JavaScript.
    json params = {{"cwd", cwd.string()}, {"flood", flood.string()}};

    std::unique_ptr<App> app;
    // The whole plan has 120 seconds, of which the fast producer alone may use 60.
    Report report = run_plan(app, VELTO_TERMINAL, "terminal", steps, params, 120s);
    ASSERT_TRUE(app->running());

    {
        SCOPED_TRACE("pty_shells");
        const json& shells = report.value("shells")["shells"];
        ASSERT_FALSE(shells.empty());
        const char* env_shell = std::getenv("SHELL");
        // The user's own shell comes first, with /bin/bash in its place when SHELL is not set.
        EXPECT_EQ(shells[0]["path"], env_shell ? env_shell : "/bin/bash");
        bool dash = false;
        // Id and name are both the last part of the path, "dash" for /bin/dash. Entries that only
        // refuse a login must not be offered.
        for (const auto& s : shells) {
            const std::string path = s["path"];
            EXPECT_EQ(s["id"], fs::path(path).filename().string()) << s;
            EXPECT_EQ(s["name"], s["id"]) << s;
            EXPECT_EQ(path.find("nologin"), std::string::npos) << s;
            // The same shell may be listed under either directory, depending on the system's
            // layout.
            dash = dash || path == "/bin/dash" || path == "/usr/bin/dash";
        }
        EXPECT_TRUE(dash) << shells;
    }
    {
        SCOPED_TRACE("bash session: spawn, write, resize, exit");
        const json& v = report.value("bash session");
        // Ids start at 1, and the reply repeats the shell path as it was asked for.
        EXPECT_EQ(v["spawn"], json({{"id", 1}, {"shell", "/bin/bash"}}));
        EXPECT_EQ(v["resized"], json({{"ok", nullptr}}));
        EXPECT_EQ(v["written"], json({{"ok", nullptr}}));
        const std::string data = v["data"];
        // stty prints rows before columns, so 91 columns by 27 rows read "27 91", and the resize
        // to 120 by 40 reads "40 120".
        const auto first_size = data.find("<S=27 91>");
        const auto second_size = data.find("<R=40 120>");
        EXPECT_NE(first_size, std::string::npos) << data;
        EXPECT_NE(second_size, std::string::npos) << data;
        // The second size is asked for after the resize has been answered, so it must also come
        // later in the output.
        EXPECT_LT(first_size, second_size) << data;
        EXPECT_NE(data.find("<T=xterm-256color,truecolor,VeltoTerminal>"), std::string::npos)
            << data;
        EXPECT_NE(data.find("<P=" + cwd.string() + ">"), std::string::npos) << data;
        EXPECT_NE(data.find("<H=42>"), std::string::npos) << data;
        EXPECT_EQ(v["exits"], 1);
        // The script waits another 300 ms after the exit event before it takes this count, which
        // gives late output time to show up.
        EXPECT_EQ(v["dataAfterExit"], 0) << "pty-data came after pty-exit";
    }
    {
        SCOPED_TRACE("an exited shell until pty_kill, then gone");
        const json& v = report.value("after exit");
        // An exited terminal keeps its id until pty_kill, and until then writes and resizes are
        // answered with null, even a resize to 0 by 0. After that they fail with an error.
        const json null_reply = {{"ok", nullptr}};
        const json gone = {{"error", "no such terminal"}};
        EXPECT_EQ(v["write"], null_reply);
        EXPECT_EQ(v["resize"], null_reply);
        EXPECT_EQ(v["kill"], null_reply);
        EXPECT_EQ(v["write_gone"], gone);
        EXPECT_EQ(v["resize_gone"], gone);
        // Killing an unknown id is not an error, so a page may close a terminal twice.
        EXPECT_EQ(v["kill_gone"], null_reply);
        // 4000000000 was not handed out by any spawn. It is beyond the signed 32-bit range but
        // fits an unsigned one, so the answer has to come from the lookup and not from reading the
        // argument.
        EXPECT_EQ(v["write_never"], gone);
    }
    {
        SCOPED_TRACE("dash: no login flag, argv0 is the shell text, ids not reused");
        const json& v = report.value("dash session");
        // The first terminal was killed before this spawn, yet its id 1 is not given out again.
        EXPECT_EQ(v["spawn"], json({{"id", 2}, {"shell", "/bin/dash"}}));
        const std::string data = v["data"];
        // $0 shows the argument the shell was started with. A login shell would usually have a
        // leading dash there. echo joins its two arguments with one space, and 7 + 1 gives the 8.
        EXPECT_NE(data.find("<A=/bin/dash> <D=8>"), std::string::npos) << data;
        EXPECT_EQ(v["exits"], 1);
        EXPECT_EQ(v["dataAfterExit"], 0);
    }
    // A bad path fails the spawn itself; it does not open a terminal that exits at once.
    EXPECT_EQ(report.outcome("missing shell"),
              "Unable to spawn /nonexistent/shell because it doesn't exist on the filesystem "
              "(ENOENT: No such file or directory)");
    {
        SCOPED_TRACE("pty_kill of a shell that ignores SIGHUP");
        const json& v = report.value("kill a shell that ignores hang-ups");
        // Bash took 1 and dash took 2, and the missing shell in between used up no number.
        EXPECT_EQ(v["spawn"]["id"], 3) << "a failed spawn takes no id";
        // This spawn gave no size, so the shell sees the default of 100 columns by 30 rows.
        EXPECT_EQ(v["size"], "30 100") << "the default size";
        EXPECT_EQ(v["killed"], json({{"ok", nullptr}}));
        EXPECT_EQ(v["exits"], 1);
        // The shell printed its own pid through $$ once the trap was set, so the kill meets a
        // shell that already ignores the hang-up.
        const long pid = v["pid"];
        // A zombie still counts as existing, so the app must both end the shell with something
        // stronger than SIGHUP and reap it. The wait allows for the entry in /proc going away a
        // little after the exit event.
        EXPECT_TRUE(rig::wait_until([&] { return !process_exists(pid); }, 5s))
            << "shell " << pid << " is still there (killed and reaped?)";
    }
    {
        SCOPED_TRACE("1 MiB pasted into sleep");
        // The shell has replaced itself with sleep, which reads nothing, and 1 MiB is far more
        // than the kernel holds for a terminal. The app must therefore accept the paste without
        // waiting for the program to take it.
        const json& v = report.value("paste into a program that does not read");
        EXPECT_EQ(v["written"], json({{"ok", nullptr}}));
        EXPECT_EQ(v["second"], json({{"ok", nullptr}}));
        // A write that blocked the app would hold up this unrelated command as well.
        EXPECT_TRUE(v["other_answered"].get<bool>());
        EXPECT_EQ(v["killed"], json({{"ok", nullptr}}));
        // The times depend on the machine, so they are printed and not checked.
        std::cout << "[ figure ] paste: pty_write answered in " << v["write_ms"]
                  << " ms, the next command in " << v["other_ms"] << " ms\n";
    }
    {
        SCOPED_TRACE("1 MiB pastes into sleep until the input queue is full");
        const json& v = report.value("pastes past the bound");
        // The script sets raw mode first. In line mode Linux discards input past 4095 bytes
        // without a newline, so the pastes would drain away and the queue might not fill.
        const json full = {{"error", "the terminal's input queue is full; try again once the "
                                     "program has read some of it"}};
        // At least 3 MiB must be taken before the first refusal. The script gives up after 64
        // pastes, and then `refused` stays null and the next check fails.
        EXPECT_GE(v["accepted"], 3);
        EXPECT_EQ(v["refused"], full);
        // sleep reads nothing between the two attempts, so the queue cannot have drained, and a
        // paste of the same size must meet the same answer.
        EXPECT_EQ(v["again"], full) << "a refused write left room for the next";
        EXPECT_EQ(v["killed"], json({{"ok", nullptr}}));
    }
    {
        SCOPED_TRACE("yes | head -c 20000000 to the page listener");
        // The recorder is stopped before this step, so the page's own listeners are what gathers
        // the 20 MB. They store id and text in turn and compare only after the exit, which keeps
        // the work for each event small.
        const json& v = report.value("fast producer");
        // The page compares the whole text, so lost, repeated or reordered chunks all show. On a
        // difference it reports the first index that differs, with up to 20 characters on either
        // side.
        EXPECT_TRUE(v["same"].get<bool>()) << "first difference at " << v["mismatch"] << ": "
                                           << v["around"] << " (" << v["bytes"] << " bytes)";
        // The page counts string length, which equals the byte count here because the output is
        // plain ASCII and the script has turned off the added carriage returns.
        EXPECT_EQ(v["bytes"], kFloodBytes);
        EXPECT_EQ(v["otherIds"], 0);
        // The exit event must carry the id that the spawn returned, even though output may reach
        // the page before that reply does.
        EXPECT_EQ(v["exitId"], v["spawn"]["id"]);
        EXPECT_EQ(v["lateData"], 0) << "pty-data came after pty-exit";
        // The first output event starts five commands, each sent after the previous answer. Every
        // one has to be answered before pty-exit, so a stream that starved other commands would
        // fail here.
        ASSERT_EQ(v["probes"].size(), 5u);
        for (const auto& p : v["probes"]) {
            EXPECT_TRUE(p["ok"].get<bool>()) << p;
            EXPECT_TRUE(p["beforeExit"].get<bool>())
                << "a command was not answered while the output streamed: " << p;
        }
        // The page's clock runs from the first output event to pty-exit, while the raw rate also
        // counts the start of its script, so the ratio is a rough guide and not a limit.
        const double page_rate = v["rate"];
        std::cout << "[ figure ] page listener: " << v["bytes"] << " bytes in " << v["events"]
                  << " events, " << v["seconds"]
                  << " s from the first event to pty-exit = " << page_rate / 1e6
                  << " MB/s; raw pty read of the same output: " << raw_rate / 1e6 << " MB/s; ratio "
                  << page_rate / raw_rate << "\n";
        std::cout << "[ figure ] commands answered during the stream (ms):";
        for (const auto& p : v["probes"])
            std::cout << " " << p["ms"];
        std::cout << "\n";
        ::testing::Test::RecordProperty("page_listener_bytes_per_second",
                                        std::to_string(page_rate));
        ::testing::Test::RecordProperty("raw_pty_bytes_per_second", std::to_string(raw_rate));
    }
    // The app must outlive its terminals, including the killed ones.
    EXPECT_TRUE(app->running());
}

// The children of `pid` that exited and were not reaped.
size_t zombie_children(pid_t pid) {
    // Scans the whole process table, because an unreaped child shows up only there, as an entry in
    // state Z that names its parent.
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // /proc also holds entries such as "self" and "meminfo"; only names made of digits are
        // processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        // A process can vanish between the listing and this read. The line is then empty and the
        // entry is skipped.
        if (close == std::string::npos)
            continue;
        // Skips the ')' and the space after it, so the first word is the state and the second the
        // parent's pid.
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        // The condition counts as 1 or 0.
        n += state == "Z" && ppid == pid;
    }
    return n;
}

struct Descriptors {
    // Includes the master sides, which are counted once more on their own below.
    size_t all = 0;
    size_t masters = 0; // master sides of pseudo-terminals
};
// Takes one sample of a running process, whose descriptors may change during the scan. A directory
// that cannot be read ends the loop without an exception, so a process that is gone gives zeros.
Descriptors descriptors_of(pid_t pid) {
    Descriptors d;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++d.all;
        // Kept apart from `ec`, so a descriptor that closes between the listing and this call does
        // not end the scan. It still counts in `all`, but not as a master side.
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        // The multiplexer can appear under either path, depending on how the system sets up /dev.
        d.masters += !link_ec && (target == "/dev/ptmx" || target == "/dev/pts/ptmx");
    }
    return d;
}

// The page waits at each of these marks until the test has looked at the app and lets it go
// on; the test sees the page arrive by the request it makes.
constexpr const char* kMarkJs = R"JS(
    const mark = async (name) => {
        await fetch('/rig/ended/' + name + '-reached', {cache: 'no-store'});
        await ap.poll(() => fetch('/rig/ended/' + name + '-go', {cache: 'no-store'}).then((r) => r.ok),
                      (ok) => ok, 60000, 'the test at ' + name);
    };
)JS";

// The assertion returns only from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop the test as well.
void wait_at_mark(const std::string& name) {
    ASSERT_EQ(rig::wait_for_requests("/rig/ended/" + name + "-reached", 1, 60s).size(), 1u)
        << "the page did not reach " << name;
}
// From here on the page's repeated request for the -go address succeeds and its script moves on. A
// mark that is not released makes the waiting step fail after 60 seconds.
void release_mark(const std::string& name) {
    rig::write_route("ended-" + name, {{"path", "/rig/ended/" + name + "-go"}, {"json", true}});
}

// A page that starts many short programs and never closes them must not fill the process
// table or the app's descriptor table: each ended terminal keeps only its master side until
// pty_kill.
TEST(EndedTerminals, AreReapedAndKeepOneDescriptorEachUntilKilled) {
    // With this many, one extra descriptor per terminal would add 150 to the count, well clear of
    // the small changes the web engine makes by itself.
    constexpr int kTerminals = 150;
    const std::string mark = kMarkJs;
    // The warm-up opens and closes one terminal before the baseline is taken, so whatever the app
    // opens once for its first terminal is already counted. Each step's limit has to cover its
    // waits: 10 s for the first exit plus 60 s at the mark make the 70000, and two waits of 60 s
    // fit into the 130000.
    json steps = json::array({
        js_step("warm up", mark + R"JS(
            ctx.rec = await ap.record(api, ['pty-data', 'pty-exit']);
            const r = await api.core.invoke('pty_spawn', {shell: '/bin/true'});
            await ctx.rec.when((rec) => rec.of(r.id).exits > 0, 10000, 'the first exit');
            await api.core.invoke('pty_kill', {id: r.id});
            await mark('before');
            return r.id;
        )JS",
                70000),
        js_step("terminals", mark + R"JS(
            const ids = [];
            for (let i = 0; i < ctx.params.count; i++)
                ids.push((await api.core.invoke('pty_spawn', {shell: '/bin/true'})).id);
            await ctx.rec.when((rec) => ids.every((id) => rec.of(id).exits === 1), 60000,
                               'every pty-exit');
            ctx.ids = ids;
            const o = (cmd, args) => ap.outcome(api.core.invoke(cmd, args));
            const answers = {
                write: await o('pty_write', {id: ids[0], data: 'after the end\n'}),
                resize: await o('pty_resize', {id: ids[ids.length - 1], cols: 90, rows: 20}),
            };
            await mark('ended');
            return {ids, answers};
        )JS",
                130000),
        js_step("kill them", R"JS(
            const o = (cmd, args) => ap.outcome(api.core.invoke(cmd, args));
            const kills = [];
            for (const id of ctx.ids) kills.push(await o('pty_kill', {id}));
            const nulls = kills.filter((k) => 'ok' in k && k.ok === null).length;
            return {nulls, others: kills.filter((k) => !('ok' in k && k.ok === null)),
                    write_gone: await o('pty_write', {id: ctx.ids[0], data: 'x'}),
                    kill_again: await o('pty_kill', {id: ctx.ids[0]})};
        )JS",
                60000),
    });
    // The page and the plan are set up by hand because the test has to act while the steps run.
    // Both must be in place before the app starts and loads them.
    serve_driver_page("terminal");
    rig::write_plan("terminal", {{"steps", steps},
                                 {"params", {{"count", kTerminals}}},
                                 {"options", {{"name", "terminal"}, {"timeout_ms", 15000}}}});
    // Taken before the app starts, so that the wait further down is for this app's report and not
    // for an earlier one.
    const int n = reports_so_far() + 1;
    App app(VELTO_TERMINAL, "ended-terminals");

    ASSERT_NO_FATAL_FAILURE(wait_at_mark("before"));
    // The page is held at the mark meanwhile, so no terminal opens while the baseline is read.
    const Descriptors before = descriptors_of(app.pid());
    const size_t zombies_before = zombie_children(app.pid());
    release_mark("before");

    ASSERT_NO_FATAL_FAILURE(wait_at_mark("ended"));
    // pty-exit comes when the terminal hangs up; the reaping and the release follow at once.
    // The web engine's own descriptors come and go a little meanwhile.
    Descriptors ended;
    size_t zombies_ended = 0;
    // The samples are stored outside the lambda, so the last one is there for the figures and
    // checks even when the time runs out. The limit allows one more descriptor per terminal, 150
    // above the baseline.
    const bool settled = rig::wait_until(
        [&] {
            ended = descriptors_of(app.pid());
            zombies_ended = zombie_children(app.pid());
            return zombies_ended == 0 && ended.all <= before.all + kTerminals;
        },
        30s);
    // Released even if the counts did not settle, so that the page can finish and report; the
    // result is checked only after that.
    release_mark("ended");

    const auto got = rig::wait_for_report(n, 120s);
    ASSERT_TRUE(got) << "no report; the app's standard error:\n" << app.stderr_text();
    Descriptors killed;
    // The result is not needed: `killed` keeps the last sample, and the checks below judge it.
    rig::wait_until([&] { return (killed = descriptors_of(app.pid())).all <= before.all; }, 30s);
    std::cout << "[ figure ] " << kTerminals << " ended terminals: descriptors " << before.all
              << " before, " << ended.all << " while they remain (" << ended.masters
              << " master sides), " << killed.all << " after pty_kill; zombies " << zombies_before
              << " before, " << zombies_ended << " after\n";

    EXPECT_TRUE(settled);
    EXPECT_EQ(zombies_before, 0u);
    EXPECT_EQ(zombies_ended, 0u) << "ended programs were not reaped";
    EXPECT_LE(ended.all, before.all + kTerminals) << "more than the master side per terminal";
    // The total may drift with the web engine, but master sides belong to terminals, so this count
    // must be exact. Fewer would mean that a terminal was released before pty_kill.
    EXPECT_EQ(ended.masters, before.masters + kTerminals);
    EXPECT_LE(killed.all, before.all) << "pty_kill left descriptors behind";
    EXPECT_EQ(killed.masters, before.masters);
    ASSERT_TRUE(app.running());

    // Keyed by step name, so the checks do not depend on positions in the report.
    std::map<std::string, json> results;
    for (const auto& r : got->value("results", json::array()))
        results[r.value("name", "")] = r;
    for (const char* name : {"warm up", "terminals", "kill them"})
        ASSERT_TRUE(results[name].value("ok", false)) << name << ": " << results[name].dump();
    const json& terminals = results["terminals"]["value"];
    ASSERT_EQ(terminals["ids"].size(), size_t(kTerminals));
    // The warm-up terminal took id 1 and its kill did not free the number.
    EXPECT_EQ(terminals["ids"][0], 2) << "ids count on from the warm-up terminal";
    const json null_reply = {{"ok", nullptr}};
    // The write went to the first ended terminal and the resize to the last, and both were
    // answered while the terminals still waited for pty_kill.
    EXPECT_EQ(terminals["answers"]["write"], null_reply);
    EXPECT_EQ(terminals["answers"]["resize"], null_reply);
    const json& kills = results["kill them"]["value"];
    // Every kill must answer null; any other answer is printed with the failure.
    EXPECT_EQ(kills["nulls"], kTerminals) << kills["others"];
    EXPECT_EQ(kills["write_gone"], json({{"error", "no such terminal"}}));
    // A second kill of the same id is answered like the first, while a write to it is an error.
    EXPECT_EQ(kills["kill_again"], null_reply);
}

} // namespace
} // namespace app_pages
