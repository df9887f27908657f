// The system monitor against real system parts: a window manager with real X
// clients for the application-window list, and an unprivileged user for the
// priority and kill rights failures. Runs inside the rig (tests/rig/run-in-rig).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "system_monitor/commands.hpp"
#include "system_monitor/gate.hpp"

namespace velto::system_monitor {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Client {
    Child child;
    explicit Client(const char* program) {
        auto c = spawn(SpawnOptions{{program}, Stdio::Null, Stdio::Null, Stdio::Null});
        if (!c)
            ADD_FAILURE() << program << ": " << c.error().text;
        else
            child = std::move(*c);
    }
    ~Client() {
        if (child.pid() > 0) {
            ::kill(child.pid(), SIGKILL);
            (void)child.wait();
        }
    }
};

// The id of the first window of `wm_class` once the window manager lists it in its
// client list (what wmctrl reads).
std::string wait_for_window(const char* wm_class) {
    for (int i = 0; i < 500; ++i) {
        std::string ids = run_and_capture("xdotool", {"search", "--class", wm_class});
        if (!ids.empty()) {
            std::string id = ids.substr(0, ids.find('\n'));
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%08lx", std::stoul(id));
            if (run_and_capture("wmctrl", {"-lp"}).find(hex) != std::string::npos)
                return id;
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

std::set<uint32_t> pids_of(const json& reply) {
    std::set<uint32_t> out;
    for (const auto& p : reply["pids"])
        out.insert(p.get<uint32_t>());
    return out;
}

TEST(AppWindows, RealWmctrlUnderAWindowManager) {
    ASSERT_NE(::getenv("DISPLAY"), nullptr) << "run inside the rig with its window manager";
    Client clock("xclock"); // sets _NET_WM_PID itself
    Client eyes("xeyes");   // does not: wmctrl shows 0 for it
    std::string clock_window = wait_for_window("XClock");
    std::string eyes_window = wait_for_window("XEyes");
    ASSERT_FALSE(clock_window.empty());
    ASSERT_FALSE(eyes_window.empty());

    auto r = commands::sysmon_app_windows();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(pids_of(*r), (std::set<uint32_t>{static_cast<uint32_t>(clock.child.pid())}))
        << r->dump();

    // Two windows of one process: the process is listed once.
    std::string pid = std::to_string(clock.child.pid());
    run_and_capture("xprop",
                    {"-id", eyes_window, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", pid});
    r = commands::sysmon_app_windows();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["pids"], json::array({clock.child.pid()})) << r->dump();

    run_and_capture(
        "xprop", {"-id", eyes_window, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", "4242"});
    r = commands::sysmon_app_windows();
    EXPECT_EQ(pids_of(*r), (std::set<uint32_t>{static_cast<uint32_t>(clock.child.pid()), 4242}))
        << r->dump();

    // A wmctrl earlier on PATH whose "#!" interpreter is missing is passed over, as
    // the system's lookup does, for the real one further on.
    char dir[] = "/tmp/velto-sysmon-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string broken = std::string(dir) + "/wmctrl";
    std::ofstream(broken) << "#!/nonexistent/interp\n";
    ::chmod(broken.c_str(), 0755);
    const std::string saved = ::getenv("PATH");
    ::setenv("PATH", (std::string(dir) + ":" + saved).c_str(), 1);
    r = commands::sysmon_app_windows();
    ::setenv("PATH", saved.c_str(), 1);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(pids_of(*r), (std::set<uint32_t>{static_cast<uint32_t>(clock.child.pid()), 4242}))
        << r->dump();
}

TEST(Rights, PriorityAndKillAsAnUnprivilegedUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    auto c = spawn(SpawnOptions{{"sleep", "600"}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(c.has_value());
    Child root_sleeper = std::move(*c);
    std::string out =
        run_and_capture("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    VELTO_RIGHTS_PROBE, std::to_string(root_sleeper.pid())});
    ::kill(root_sleeper.pid(), SIGKILL);
    (void)root_sleeper.wait();
    // renice writes to the probe's own standard output too; the reply is the last line.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    json got = json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
    ASSERT_TRUE(got.is_object()) << out;
    EXPECT_EQ(got["uid"], 65534);
    const json rights = {{"error", "could not change the priority (more rights needed)"}};
    EXPECT_EQ(got["high_own"], rights);  // raising a priority needs CAP_SYS_NICE
    EXPECT_EQ(got["low_own"], nullptr);  // lowering one's own is allowed
    EXPECT_EQ(got["low_other"], rights); // another user's process
    EXPECT_EQ(got["kill_other"], json({{"ended", 0}, {"asked", 1}}));
    EXPECT_EQ(got["kill_own"], json({{"ended", 1}, {"asked", 1}}));
    EXPECT_EQ(got["own_ended_by_term"], true);
}

} // namespace
} // namespace velto::system_monitor
