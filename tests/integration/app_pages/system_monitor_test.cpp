// The system-monitor commands through the real page of velto-system-monitor: the snapshot
// and process list of this machine, ending processes the test started (and the guards),
// priorities, services through the systemctl stand-in, start-up entries in HOME, graphics
// adapters through the nvidia-smi stand-in, application windows through the real wmctrl
// under the window manager, and running a command line.

#include <pwd.h>
#include <sys/utsname.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_harness.hpp"

namespace app_pages {
namespace {

// Forks and runs argv without waiting for it, so the returned pid may still be the copied test
// process for a moment. Whoever needs the new program in place has to poll for it, and the caller
// also has to reap the child.
pid_t start(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        // execvp wants a null pointer after the last argument. The other pointers borrow the
        // strings of argv, which stay valid in the child's copy of memory until the new program
        // replaces it.
        a.push_back(nullptr);
        ::execvp(a[0], a.data());
        // Reached only when execvp fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the test process.
        _exit(127);
    }
    return pid;
}

// Children that outlive a failed test are ended with it.
struct Children {
    std::vector<pid_t> pids;
    // Hands the pid back so that a call can wrap start() directly.
    pid_t add(pid_t p) {
        pids.push_back(p);
        return p;
    }
    // kill() also succeeds on a zombie, so a child that ended by itself is still reaped here. For
    // a pid the test has already waited for it fails, and the wait is skipped.
    ~Children() {
        for (pid_t p : pids)
            if (::kill(p, SIGKILL) == 0)
                ::waitpid(p, nullptr, 0);
    }
};

// The fields of /proc/<pid>/stat after the command name (field 3 onwards), or empty.
std::vector<std::string> stat_fields(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts after the last one. Index 0 is then field 3, and field N is at index N - 3.
    auto close = text.rfind(')');
    // A process that is gone leaves the text empty, which ends here as well.
    if (close == std::string::npos)
        return {};
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> out;
    for (std::string f; rest >> f;)
        out.push_back(f);
    return out;
}
int nice_of(long pid) {
    auto f = stat_fields(pid);
    // 19 - 3 = 16 is the index of the nice value. 999 lies outside the range -20 to 19, so a
    // missing process cannot match an expected priority.
    return f.size() > 16 ? std::stoi(f[16]) : 999; // field 19
}
// Gone, or a zombie nobody reaps yet: no longer running either way.
bool ended(long pid) {
    // Index 0 is the state letter, and no fields at all means that /proc has no such process.
    auto f = stat_fields(pid);
    return f.empty() || f[0] == "Z" || f[0] == "X";
}
// Lists the direct children started by the main thread, which is all of them for a single-threaded
// shell. The result is empty once the process is gone.
std::vector<long> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<long> out;
    for (long c; in >> c;)
        out.push_back(c);
    return out;
}
uint64_t mem_total_bytes() {
    std::ifstream in("/proc/meminfo");
    for (std::string key; in >> key;) {
        uint64_t kib = 0;
        in >> kib;
        // The file counts in units of 1024 bytes: "MemTotal: 16384 kB" gives 16777216.
        if (key == "MemTotal:")
            return kib * 1024;
        // Drops the unit and the line end, so that the next read starts at a key; lines without a
        // unit work too.
        in.ignore(1 << 10, '\n');
    }
    return 0;
}
// The pointer leads into `processes` and is valid only as long as that value is; null means the
// pid is not listed.
const json* find_pid(const json& processes, long pid) {
    for (const auto& p : processes)
        if (p["pid"] == pid)
            return &p;
    return nullptr;
}

// One row in the column order of the query checked further down: 1024 and 8192 are the used and
// total memory in MiB, 3 and 4 the encoder and decoder load.
constexpr const char* kNvidiaQuery =
    "0, Test GPU, 37, 1024, 8192, 55, 550.1, 00000000:01:00.0, 3, 4\n";
// Process 4242 has two rows, with 17 and 25 percent, and 5151 has dashes for numbers. The expected
// result keeps the larger figure for the first and leaves out the second.
constexpr const char* kNvidiaPmon =
    "# gpu         pid   type     sm    mem    enc    dec    command\n"
    "# Idx           #    C/G      %      %      %      %    name\n"
    "    0       4242     C     17      3      -      -    python\n"
    "    0       4242     G     25      1      -      -    python\n"
    "    0       5151     C      -      -      -      -    idle\n";

TEST(SystemMonitor, CommandsSeeThisMachineThroughThePage) {
    const fs::path home = rig::env("HOME");
    Children kids;
    // This one is ended alone, the tree is ended as a whole, and the two below must survive every
    // kill step because their priorities are read afterwards.
    const pid_t lone = kids.add(start({"sleep", "1000"}));
    // The children are signalled before their parent, so the parent must not end on its own
    // when its wait returns: it becomes a sleep of its own and still meets its signal.
    const pid_t tree =
        kids.add(start({"sh", "-c", "sleep 1000 & sleep 1000 & wait; exec sleep 1000"}));
    const pid_t sentinel = kids.add(start({"sleep", "1001"}));
    const pid_t raised = kids.add(start({"sleep", "1002"}));
    // The shell forks its sleeps some time after start() returns. Without this wait the tree kill
    // could meet fewer than the three processes it is checked against.
    ASSERT_TRUE(rig::wait_until([&] { return children_of(tree).size() == 2; }, 5s));
    // Taken now because the parent's list of children disappears with the parent.
    const std::vector<long> grandchildren = children_of(tree);

    // Three shapes of row: a full one ending in a carriage return, one with too few columns, and
    // one without a description.
    rig::script_standin(
        "systemctl",
        {0,
         "cron.service loaded active running Regular background program processing daemon\r\n"
         "short.service loaded active\n"
         "foo.service masked inactive dead\n",
         "", 0});
    // call % 2 is 1 for calls 1, 3 and 5, which get the adapter row; calls 2, 4 and 6 get the
    // process table. This fits an app that asks for the adapters first and the processes second.
    for (int call = 1; call <= 6; ++call)
        rig::script_standin("nvidia-smi", {0, call % 2 ? kNvidiaQuery : kNvidiaPmon, "", 0}, call);
    rig::script_standin("nvidia-smi", {0, kNvidiaQuery, "", 0});
    // The entries cover a hidden one, one with carriage returns and only a translated name, and a
    // file without the .desktop ending, which must not be listed.
    const fs::path autostart = home / ".config/autostart";
    write_text(autostart / "b-app.desktop",
               "[Desktop Entry]\nName=Bee\nExec=bee --start\nHidden=true\n");
    write_text(autostart / "a-app.desktop", "[Desktop Entry]\r\nExec=aye\r\nName[de]=Ja\r\n");
    write_text(autostart / "notes.txt", "Name=Not an entry\n");
    const fs::path ran = home / "ran.txt";

    // The steps are built before the app exists, so its pid has to be asked for inside the page.
    // The parentheses let the expression stand as an argument in the scripts below.
    const std::string self_js = "(await api.core.invoke('sysmon_processes', {})).self";
    // Order matters: the process list is taken while `lone` still runs, and the kills come after
    // it. In the run step the shell splits its own stat line into words, so $6 is its session id,
    // written beside its pid $$.
    json steps = json::array({
        step("snapshot", "sysmon_snapshot"),
        step("processes", "sysmon_processes"),
        step("kill one", "sysmon_kill", {{"pid", lone}}),
        step("kill a tree", "sysmon_kill", {{"pid", tree}, {"tree", true}}),
        step("kill -1 as u32", "sysmon_kill", {{"pid", 4294967295u}}),
        step("kill the app's parent", "sysmon_kill", {{"pid", ::getpid()}}),
        step("kill pid 1", "sysmon_kill", {{"pid", 1}}),
        js_step("kill self",
                "return await api.core.invoke('sysmon_kill', {pid: " + self_js + "});"),
        step("priority low", "sysmon_priority", {{"pid", sentinel}, {"level", "low"}}),
        step("priority high", "sysmon_priority", {{"pid", raised}, {"level", "high"}}),
        js_step("priority of self", "return await api.core.invoke('sysmon_priority', {pid: " +
                                        self_js + ", level: 'low'});"),
        step("priority of no process", "sysmon_priority", {{"pid", 4000000}, {"level", "low"}}),
        step("services", "sysmon_services"),
        step("startup", "sysmon_startup"),
        js_step("gpus", R"JS(
            return await ap.poll(() => api.core.invoke('sysmon_gpus', {}), (v) => v.gpus.length > 0,
                                 10000, 'a graphics sample');
        )JS"),
        js_step("app windows", R"JS(
            const self = )JS" + self_js +
                                   R"JS(;
            const v = await ap.poll(() => api.core.invoke('sysmon_app_windows', {}),
                                    (v) => v.pids.includes(self), 10000, 'the app window');
            return {self, pids: v.pids};
        )JS"),
        step("run", "sysmon_run",
             {{"cmd", "  set -- $(cat /proc/$$/stat); echo \"$$ $6\" > \"$HOME/ran.txt\"  "}}),
        step("run blank", "sysmon_run", {{"cmd", " \t "}}),
    });

    // Kept outside run_plan so that the app is still alive for the /proc checks below.
    std::unique_ptr<App> app;
    Report report = run_plan(app, VELTO_SYSTEM_MONITOR, "system-monitor", steps);
    ASSERT_TRUE(app->running());
    const long app_pid = app->pid();

    {
        SCOPED_TRACE("sysmon_snapshot");
        const json& v = report.value("snapshot");
        EXPECT_EQ(v["memory"]["total"], mem_total_bytes());
        // Counts the processors that are online, not those merely configured.
        const long ncpu = ::sysconf(_SC_NPROCESSORS_ONLN);
        EXPECT_EQ(v["cpu"]["logical"], ncpu);
        EXPECT_EQ(v["cpu"]["cores"].size(), static_cast<size_t>(ncpu));
        struct utsname u {};
        ::uname(&u);
        EXPECT_EQ(v["os"]["kernel"], u.release);
        EXPECT_EQ(v["load"].size(), 3u);
        EXPECT_GT(v["processes"].get<long>(), 0);
        bool root = false;
        for (const auto& d : v["disks"])
            root = root || d["mount"] == "/";
        EXPECT_TRUE(root) << v["disks"];
        for (const char* key :
             {"cpu", "disks", "load", "memory", "networks", "os", "processes", "temps"})
            EXPECT_TRUE(v.contains(key)) << key;
    }
    {
        SCOPED_TRACE("sysmon_processes");
        const json& v = report.value("processes");
        EXPECT_EQ(v["self"], app_pid);
        const json* me = find_pid(v["processes"], app_pid);
        ASSERT_NE(me, nullptr);
        EXPECT_EQ((*me)["ppid"], ::getpid());
        // The kernel's own name would be cut to "velto-system-mo", as the full name has 20
        // characters.
        EXPECT_EQ((*me)["name"], "velto-system-monitor")
            << "a 15-byte kernel name takes the file name";
        const json* s = find_pid(v["processes"], lone);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ((*s)["name"], "sleep");
        EXPECT_EQ((*s)["cmd"], "sleep 1000");
        EXPECT_EQ((*s)["ppid"], ::getpid());
        EXPECT_EQ((*s)["status"], "sleeping");
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ((*s)["user"], pw->pw_name);
    }
    {
        SCOPED_TRACE("sysmon_kill");
        EXPECT_EQ(report.value("kill one"), json({{"ended", 1}, {"asked", 1}}));
        int status = 0;
        // The test is the parent, so the ended process stays a zombie until this call collects it.
        // The status then shows that SIGTERM ended it, not SIGKILL.
        ASSERT_EQ(::waitpid(lone, &status, 0), lone);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        // Three are the shell and its two sleeps.
        EXPECT_EQ(report.value("kill a tree"), json({{"ended", 3}, {"asked", 3}}));
        ASSERT_EQ(::waitpid(tree, &status, 0), tree);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        // The test cannot wait for processes that are not its own children, so it polls /proc,
        // where an unreaped zombie also counts as ended.
        for (long g : grandchildren)
            EXPECT_TRUE(rig::wait_until([&] { return ended(g); }, 5s))
                << "grandchild " << g << " still runs";
        // Read as a pid, 4294967295 is -1, and kill(-1) would end every process of the user.
        EXPECT_EQ(report.value("kill -1 as u32"), json({{"ended", 0}, {"asked", 1}}));
        EXPECT_FALSE(ended(sentinel));
        EXPECT_FALSE(ended(raised));
        // The app's parent is this test, so without the guard the step would end the test run
        // itself.
        for (const char* name : {"kill the app's parent", "kill pid 1", "kill self"})
            EXPECT_EQ(report.outcome(name), "this process cannot be ended") << name;
    }
    {
        SCOPED_TRACE("sysmon_priority");
        EXPECT_EQ(report.outcome("priority low"), "ok null");
        EXPECT_EQ(nice_of(sentinel), 15);
        EXPECT_EQ(report.outcome("priority high"), "ok null");
        // Going below nice 0 needs extra rights on Linux, so this holds only where the tests run
        // with them.
        EXPECT_EQ(nice_of(raised), -10);
        EXPECT_EQ(report.outcome("priority of self"), "not allowed");
        EXPECT_EQ(nice_of(app_pid), 0);
        EXPECT_EQ(report.outcome("priority of no process"),
                  "could not change the priority (more rights needed)");
    }
    {
        SCOPED_TRACE("sysmon_services through systemctl");
        // The status joins two columns with a slash, a missing description becomes an empty
        // string, and short.service is dropped for its missing column.
        EXPECT_EQ(report.value("services"), json::parse(R"({"services": [
                      {"Name": "cron.service", "StartType": "loaded", "Status": "active/running",
                       "DisplayName": "Regular background program processing daemon"},
                      {"Name": "foo.service", "StartType": "masked", "Status": "inactive/dead", "DisplayName": ""}]})"));
        auto calls = rig::standin_calls("systemctl");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["argv"], json({"systemctl", "list-units", "--type=service", "--all",
                                          "--no-legend", "--plain", "--no-pager"}));
    }
    {
        SCOPED_TRACE("sysmon_startup");
        const json& all = report.value("startup")["startup"];
        // The count is open-ended because the machine's own start-up entries follow the two from
        // HOME.
        ASSERT_GE(all.size(), 2u);
        const std::string user = (home / ".config/autostart").string();
        // A set makes the order of the two user entries irrelevant, but they must still come
        // before the system ones.
        std::set<json> first(all.begin(), all.begin() + 2);
        EXPECT_EQ(
            first,
            (std::set<json>{
                {{"Name", "Bee"},
                 {"Command", "bee --start"},
                 {"Location", user},
                 {"Enabled", false}},
                {{"Name", "a-app"}, {"Command", "aye"}, {"Location", user}, {"Enabled", true}},
            }));
        for (size_t i = 2; i < all.size(); ++i)
            EXPECT_EQ(all[i]["Location"], "/etc/xdg/autostart") << all[i];
    }
    {
        SCOPED_TRACE("sysmon_gpus through nvidia-smi");
        const json& v = report.value("gpus");
        ASSERT_EQ(v["gpus"].size(), 1u) << v;
        // Memory is converted from MiB to bytes: 1024 * 1048576 = 1073741824. The overall load of
        // 37 appears again as the 3D engine.
        EXPECT_EQ(v["gpus"][0],
                  json::parse(R"({"id": "nv0", "vendor": "nvidia", "name": "Test GPU", "util": 37,
            "engines": {"3D": 37, "VideoEncode": 3, "VideoDecode": 4},
            "ded_used": 1073741824, "ded_total": 8589934592, "temp": 55,
            "driver": "550.1", "location": "00000000:01:00.0"})"));
        // 25 is the larger of the two rows for 4242, not their sum of 42.
        EXPECT_EQ(v["procs"], json({{"4242", 25}}));
        EXPECT_TRUE(v["t"].is_number()) << v;
        auto calls = rig::standin_calls("nvidia-smi");
        // The page polls until a sample arrives, so there may be further calls; only the first two
        // are fixed.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(
            calls[0]["argv"],
            json({"nvidia-smi",
                  "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,"
                  "driver_version,pci.bus_id,utilization.encoder,utilization.decoder",
                  "--format=csv,noheader,nounits"}));
        EXPECT_EQ(calls[1]["argv"], json({"nvidia-smi", "pmon", "-c", "1", "-s", "u"}));
    }
    {
        SCOPED_TRACE("sysmon_app_windows through wmctrl");
        const json& v = report.value("app windows");
        EXPECT_EQ(v["self"], app_pid);
        std::set<long> pids;
        for (const auto& p : v["pids"])
            EXPECT_TRUE(pids.insert(p.get<long>()).second) << "listed twice: " << p;
    }
    {
        SCOPED_TRACE("sysmon_run");
        EXPECT_EQ(report.outcome("run"), "ok null");
        // The reply does not wait for the command to finish. The size is checked too, because the
        // shell creates the file before echo writes to it.
        ASSERT_TRUE(
            rig::wait_until([&] { return fs::exists(ran) && fs::file_size(ran) > 0; }, 10s));
        std::istringstream in(rig::read_file(ran));
        // Different start values keep an unreadable file from passing as a session leader.
        long pid = 0, session = -1;
        in >> pid >> session;
        EXPECT_GT(pid, 0);
        EXPECT_EQ(pid, session) << "the command runs as the leader of a new session";
        EXPECT_EQ(report.outcome("run blank"), "empty");
    }
    EXPECT_TRUE(app->running());
}

} // namespace
} // namespace app_pages
