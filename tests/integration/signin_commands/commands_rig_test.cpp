// The sign-in commands and the signed-out-elsewhere watcher of the real program:
// velto-work runs inside the rig with a real keyring and the platform stand-in;
// a step probe page in its windows calls the commands through the page API, and
// the test signs out from another process, moves the focus and closes windows.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "rig.hpp"
#include "rig_support.hpp"
#include "shared_signin/device_lock.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/runtime_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace rig = velto::rig;
namespace st = velto::signin::test;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kHost = "web.velto.example";
const std::string kStart = "https://" + kHost + "/app/work?standalone=1&sv=9.11.0.11";

const std::string kRefresh = std::string("rt-") + st::kLeakMark + "-commands-0123";
const std::string kNewRefresh = std::string("rt-") + st::kLeakMark + "-rotated-4567";
const std::string kTicket = std::string("tk-") + st::kLeakMark + "-0123456789";
const std::string kAccess = std::string("at-") + st::kLeakMark + "-page";
const std::string kRecord = velto::signin::SharedRecord{1, "user-a", kRefresh, 1}.to_json();

const std::string kElsewhere = "[velto-signin] signed out elsewhere: clearing this app's cookies "
                               "and showing the sign-in wall";
const std::string kForgetHere = "[velto-signin] forget: this app clears its cookies now";

// Long enough for the watcher (one check every 1.5 s) to have looked twice.
constexpr auto kTwoChecks = 3500ms;
// How long the test waits for something that should come within a few seconds.
constexpr auto kSoon = 15s;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t count_lines(const std::string& text, const std::string& line) {
    size_t n = 0;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (l == line)
            ++n;
    return n;
}

// The real program, its standard error kept in a file of the rig.
class App {
  public:
    using Env = std::vector<std::pair<std::string, std::string>>;
    explicit App(Env env = {}) {
        static int runs = 0;
        m_log = rig::dir() / ("app-" + std::to_string(++runs) + ".log");
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            FILE* f = std::freopen(m_log.c_str(), "w", stderr);
            (void)f;
            execl(VELTO_WORK, VELTO_WORK, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~App() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    std::string log() const { return read_text(m_log); }
    size_t log_count(const std::string& line) const { return count_lines(log(), line); }

    // The exit status once it has ended, waiting at most `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        rig::wait_until(
            [&] {
                int status = 0;
                if (!m_status && waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status.has_value();
            },
            timeout);
        return m_status;
    }
    bool running() { return !wait_exit(0ms); }

    // The unnamed threads asleep in (clock_)nanosleep: once the splash closer has
    // ended, the watcher is the one such thread of the program. (WebKit's threads
    // carry names of their own, and one of them sleeps that way too.)
    std::vector<pid_t> sleeping_threads() const {
        std::vector<pid_t> out;
        std::error_code ec;
        for (const auto& t :
             fs::directory_iterator("/proc/" + std::to_string(m_pid) + "/task", ec)) {
            if (read_text(t.path() / "comm") != "velto-work\n")
                continue;
            std::string call = read_text(t.path() / "syscall");
            std::string nr = call.substr(0, call.find(' '));
            if (nr == "230" || nr == "35") // x86-64 clock_nanosleep, nanosleep
                out.push_back(std::stoi(t.path().filename().string()));
        }
        return out;
    }
    // Every thread seen in sleeping_threads() while sampling for `span`.
    std::set<pid_t> sleeping_over(std::chrono::milliseconds span) const {
        std::set<pid_t> seen;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            for (pid_t t : sleeping_threads())
                seen.insert(t);
            std::this_thread::sleep_for(100ms);
        }
        return seen;
    }

  private:
    pid_t m_pid = -1;
    fs::path m_log;
    std::optional<int> m_status;
};

// Stops one thread of the program (ptrace) while the others run on.
class FrozenThread {
  public:
    explicit FrozenThread(pid_t tid) : m_tid(tid) {
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0 ||
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "cannot stop thread " << tid << ": " << errno;
            m_tid = -1;
            return;
        }
        int status = 0;
        waitpid(tid, &status, __WALL);
    }
    ~FrozenThread() {
        if (m_tid > 0)
            ptrace(PTRACE_DETACH, m_tid, nullptr, nullptr);
    }
    bool frozen() const { return m_tid > 0; }

  private:
    pid_t m_tid;
};

// What the step probe pages reported, in order.
std::vector<json> reports() {
    std::vector<json> out;
    for (int n = 1;; ++n) {
        auto p = rig::report_path(n);
        if (!fs::exists(p))
            return out;
        out.push_back(json::parse(read_text(p), nullptr, false));
    }
}

class SigninCommandsRig : public ::testing::Test {
  protected:
    void SetUp() override {
        st::clear_routes();
        st::clear_secrets();
        m_dir = velto::signin::signin_dir();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        m_first_report = reports().size();
        m_first_request = st::request_count();
        std::string page = read_text(STEP_PROBE_HTML);
        rig::write_page("app/work.html", page);
        rig::write_page("signin-probe/page.html", page);
        st::route_post("logout", "/api/auth/logout", {{"status", 204}});
        st::route_post("ticket", "/api/sso/ticket", {{"json", {{"ticket", kTicket}}}});
        st::route_post("session", "/api/sso/client-session",
                       {{"json",
                         {{"user", {{"id", "user-s"}}},
                          {"token", "at-LEAKx-unused"},
                          {"refreshToken", kNewRefresh}}}});
    }
    void TearDown() override {
        st::clear_routes();
        st::clear_secrets();
    }

    // The steps a window's page runs, in order, across its loads; then it idles.
    void steps(const std::string& window, json list) {
        list.push_back({{"idle", true}});
        json replies = json::array();
        for (auto& s : list)
            replies.push_back({{"json", s}});
        st::set_route(route_prefix() + "step-" + window, {{"method", "GET"},
                                                          {"path", "/signin-probe/step"},
                                                          {"query", "w=" + window},
                                                          {"replies", replies}});
    }
    void open_gate(const std::string& name) {
        st::set_route(route_prefix() + "gate-" + name, {{"method", "GET"},
                                                        {"path", "/signin-probe/gate"},
                                                        {"query", "name=" + name},
                                                        {"json", true}});
    }

    // This test's reports from `window` of `kind` ("load" or "step").
    std::vector<json> mine(const std::string& window, const std::string& kind) const {
        std::vector<json> out;
        auto all = reports();
        for (size_t i = m_first_report; i < all.size(); ++i)
            if (all[i].value("window", "") == window && all[i].value("kind", "") == kind)
                out.push_back(all[i]);
        return out;
    }
    std::optional<json> step(const std::string& window, const std::string& name,
                             std::chrono::milliseconds timeout = kSoon) const {
        std::optional<json> found;
        rig::wait_until(
            [&] {
                for (auto& r : mine(window, "step"))
                    if (r.value("name", "") == name)
                        found = r;
                return found.has_value();
            },
            timeout);
        return found;
    }
    // The step's answer: "ok <json>" or the rejection text.
    std::string answer(const std::string& window, const std::string& name) const {
        auto r = step(window, name);
        if (!r)
            return "no report of step " + name;
        if ((*r)["ok"].get<bool>())
            return "ok " + (*r)["value"].dump();
        return (*r)["error_type"] == "string" ? (*r)["error"].get<std::string>()
                                              : "not a string: " + r->dump();
    }
    // Waits for the window's load number `n` (1-based) and returns its report.
    std::optional<json> load(const std::string& window, size_t n,
                             std::chrono::milliseconds timeout = kSoon) const {
        std::optional<json> got;
        rig::wait_until(
            [&] {
                auto l = mine(window, "load");
                if (l.size() >= n)
                    got = l[n - 1];
                return got.has_value();
            },
            timeout);
        return got;
    }
    std::vector<json> requests_to(const std::string& path) const {
        return st::requests_to(st::requests_since(m_first_request), path);
    }
    // The request of the panel page that started load `n` of the main window.
    std::optional<json> panel_request(size_t n) const {
        auto r = requests_to("/app/work");
        if (r.size() < n)
            return std::nullopt;
        return r[n - 1];
    }
    void plant_lock() {
        ASSERT_TRUE(velto::signin::make_private_dir(m_dir));
        std::ofstream(m_dir / "device.lock") << "1\n";
    }
    void expect_no_leak(const App& app) const {
        EXPECT_EQ(app.log().find(st::kLeakMark), std::string::npos) << app.log();
    }

    // The stand-in counts the replies of a route by its name and inode, and a new
    // file may get the inode of a removed one: each test names its routes anew.
    std::string route_prefix() const { return std::to_string(m_run) + "-"; }

    fs::path m_dir;
    int m_run = ++s_runs;
    static inline int s_runs = 0;
    size_t m_first_report = 0;
    size_t m_first_request = 0;
};

std::string cookie_header(const json& request) {
    return request["headers"].value("cookie", "");
}

TEST_F(SigninCommandsRig, TheMainWindowOnThePlatformPage) {
    st::plant_secret(kRecord);
    steps("main",
          {
              {{"name", "state"}, {"cmd", "velto_signin_state"}},
              {{"name", "mint without access"}, {"cmd", "velto_signin_mint"}},
              {{"name", "mint blank"}, {"cmd", "velto_signin_mint"}, {"args", {{"access", "  "}}}},
              {{"name", "share"}, {"cmd", "velto_signin_share"}, {"args", {{"ticket", kTicket}}}},
              {{"name", "mint"}, {"cmd", "velto_signin_mint"}, {"args", {{"access", kAccess}}}},
              {{"name", "state after mint"}, {"cmd", "velto_signin_state"}},
              {{"name", "cookie 1"}, {"set_cookie", "probe=c1"}},
              {{"gate", "locked"}},
              {{"name", "forget_here busy"}, {"cmd", "velto_signin_forget_here"}},
              {{"gate", "unlocked"}},
              {{"name", "forget_here"}, {"cmd", "velto_signin_forget_here"}, {"navigates", true}},
              // load 2: the start address again, without the cookie
              {{"name", "state after forget_here"}, {"cmd", "velto_signin_state"}},
              {{"name", "cookie 2"}, {"set_cookie", "probe=c2"}},
              {{"wait", true}},
              // load 3: after a sign-out in another process
              {{"name", "cookie 3"}, {"set_cookie", "probe=c3"}},
              {{"name", "forget"}, {"cmd", "velto_signin_forget"}, {"navigates", true}},
              // load 4: this app's own watcher took the mark of its plain forget
          });
    App app;
    ASSERT_TRUE(load("main", 1, 60s)) << app.log();
    EXPECT_EQ(load("main", 1)->value("href", ""), kStart);

    EXPECT_EQ(answer("main", "state"), "ok {\"signed_in\":true}");
    EXPECT_EQ(answer("main", "mint without access"),
              "invalid args `access` for command `velto_signin_mint`: command velto_signin_mint "
              "missing required key access");
    EXPECT_EQ(answer("main", "mint blank"), "bad-token");
    EXPECT_EQ(answer("main", "share"), "ok true");
    EXPECT_EQ(answer("main", "mint"), "ok true");
    EXPECT_EQ(answer("main", "state after mint"), "ok {\"signed_in\":true}");
    auto stored = st::stored_secret();
    ASSERT_TRUE(stored);
    auto record = velto::signin::parse_shared_record(*stored);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, "user-s");
    EXPECT_EQ(record->refresh_token, kNewRefresh);
    auto tickets = requests_to("/api/sso/ticket");
    ASSERT_EQ(tickets.size(), 1u) << "share needs no ticket request; a blank token sends nothing";
    EXPECT_EQ(tickets[0]["headers"].value("authorization", ""), "Bearer " + kAccess);
    EXPECT_EQ(requests_to("/api/sso/client-session").size(), 2u);

    // Another app holds the device lock: busy, and nothing of this app's data goes.
    ASSERT_TRUE(step("main", "cookie 1"));
    plant_lock();
    open_gate("locked");
    EXPECT_EQ(answer("main", "forget_here busy"), "busy");
    EXPECT_TRUE(st::stored_secret());
    EXPECT_EQ(app.log_count(kForgetHere), 0u);
    fs::remove(m_dir / "device.lock");
    const size_t panel_requests = requests_to("/app/work").size();
    open_gate("unlocked");

    // forget_here: signed out everywhere, this app's cookie gone, the start address shown.
    auto second = load("main", 2);
    ASSERT_TRUE(second) << app.log();
    EXPECT_EQ((*second)["href"], kStart);
    EXPECT_EQ((*second)["cookie"], "");
    auto reload = panel_request(panel_requests + 1);
    ASSERT_TRUE(reload);
    EXPECT_EQ(cookie_header(*reload), "") << "the page was loaded with the old cookie";
    EXPECT_EQ(answer("main", "state after forget_here"), "ok {\"signed_in\":false}");
    EXPECT_FALSE(st::stored_secret());
    auto logouts = requests_to("/api/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]["body"], "{\"everywhere\":true,\"refreshToken\":\"" + kNewRefresh + "\"}");
    EXPECT_EQ(app.log_count(kForgetHere), 1u);
    EXPECT_EQ(app.log_count("[velto-signin] forget: record removed"), 1u);
    const int64_t mark = velto::signin::read_signed_out_at(m_dir);
    EXPECT_GT(mark, 0);

    // The watcher does not take this app's own sign-out for one made elsewhere.
    ASSERT_TRUE(step("main", "cookie 2"));
    std::this_thread::sleep_for(kTwoChecks);
    EXPECT_EQ(app.log_count(kElsewhere), 0u) << app.log();
    EXPECT_EQ(mine("main", "load").size(), 2u);

    // A sign-out in another process: one line, the cookie gone, the start address.
    auto out = st::run({VELTO_WORK, "--velto-signout"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
    EXPECT_GT(velto::signin::read_signed_out_at(m_dir), mark);
    auto third = load("main", 3);
    ASSERT_TRUE(third) << app.log();
    EXPECT_EQ((*third)["href"], kStart);
    EXPECT_EQ((*third)["cookie"], "");
    EXPECT_EQ(app.log_count(kElsewhere), 1u);
    ASSERT_TRUE(panel_request(panel_requests + 2));
    EXPECT_EQ(cookie_header(*panel_request(panel_requests + 2)), "");

    // A plain forget leaves the remembered mark: this app's watcher reacts to it.
    ASSERT_TRUE(step("main", "cookie 3"));
    auto fourth = load("main", 4);
    ASSERT_TRUE(fourth) << app.log();
    EXPECT_EQ((*fourth)["cookie"], "");
    EXPECT_EQ(app.log_count(kElsewhere), 2u);
    EXPECT_EQ(app.log_count("[velto-signin] forget: no record"), 1u);
    // Each mark is acted on once.
    std::this_thread::sleep_for(kTwoChecks);
    EXPECT_EQ(app.log_count(kElsewhere), 2u);
    EXPECT_EQ(mine("main", "load").size(), 4u);
    EXPECT_EQ(app.log_count(kForgetHere), 1u);
    EXPECT_TRUE(app.running());
    expect_no_leak(app);
}

TEST_F(SigninCommandsRig, OtherWindowsAndOtherHosts) {
    st::plant_secret(kRecord);
    const std::string globe = "https://globe.velto.example/app/work?standalone=1";
    steps("main", {
                      {{"name", "open private"},
                       {"cmd", "velto_open_window"},
                       {"args",
                        {{"url", "https://" + kHost + "/signin-probe/page?w=private-1"},
                         {"label", "private-1"},
                         {"title", "private probe"}}}},
                      {{"wait", true}},
                      // load 2: the watcher reacted to the other window's forget
                      {{"go", globe}},
                      // load 3: the main window on another host of the platform
                      {{"name", "state on globe"}, {"cmd", "velto_signin_state"}},
                      {{"name", "mint on globe"},
                       {"cmd", "velto_signin_mint"},
                       {"args", {{"access", kAccess}}}},
                      {{"name", "share on globe"},
                       {"cmd", "velto_signin_share"},
                       {"args", {{"ticket", kTicket}}}},
                      {{"name", "forget_here on globe"}, {"cmd", "velto_signin_forget_here"}},
                  });
    steps("private-1",
          {
              {{"name", "state"}, {"cmd", "velto_signin_state"}},
              {{"name", "mint without access"}, {"cmd", "velto_signin_mint"}},
              {{"name", "mint"}, {"cmd", "velto_signin_mint"}, {"args", {{"access", kAccess}}}},
              {{"name", "share"}, {"cmd", "velto_signin_share"}, {"args", {{"ticket", kTicket}}}},
              {{"name", "forget_here"}, {"cmd", "velto_signin_forget_here"}},
              {{"name", "forget"}, {"cmd", "velto_signin_forget"}},
          });
    App app;
    EXPECT_EQ(answer("main", "open private"), "ok null");
    EXPECT_EQ(answer("private-1", "state"), "no");
    EXPECT_EQ(answer("private-1", "mint without access"),
              "invalid args `access` for command `velto_signin_mint`: command velto_signin_mint "
              "missing required key access");
    EXPECT_EQ(answer("private-1", "mint"), "no");
    EXPECT_EQ(answer("private-1", "share"), "no");
    EXPECT_EQ(answer("private-1", "forget_here"), "no");
    EXPECT_EQ(app.log_count(kForgetHere), 0u);
    // forget checks no window: the other window signs the user out everywhere.
    EXPECT_EQ(answer("private-1", "forget"), "ok true");
    EXPECT_FALSE(st::stored_secret());
    EXPECT_EQ(requests_to("/api/auth/logout").size(), 1u);

    // The main window on the globe host is no platform page for the gate.
    ASSERT_TRUE(load("main", 3)) << app.log();
    EXPECT_EQ(load("main", 3)->value("href", ""), globe);
    EXPECT_EQ(answer("main", "state on globe"), "no");
    EXPECT_EQ(answer("main", "mint on globe"), "no");
    EXPECT_EQ(answer("main", "share on globe"), "no");
    EXPECT_EQ(answer("main", "forget_here on globe"), "no");
    EXPECT_TRUE(requests_to("/api/sso/ticket").empty());
    EXPECT_TRUE(requests_to("/api/sso/client-session").empty());
    EXPECT_EQ(app.log_count(kElsewhere), 1u) << "the main window reacted to the other's forget";
    EXPECT_EQ(mine("private-1", "load").size(), 1u)
        << "only the main window is cleared and reloaded";
    expect_no_leak(app);
}

TEST_F(SigninCommandsRig, SwitchedOff) {
    st::plant_secret(kRecord);
    steps("main",
          {
              {{"name", "state"}, {"cmd", "velto_signin_state"}},
              {{"name", "mint"}, {"cmd", "velto_signin_mint"}, {"args", {{"access", kAccess}}}},
              {{"name", "share"}, {"cmd", "velto_signin_share"}, {"args", {{"ticket", kTicket}}}},
              {{"name", "forget"}, {"cmd", "velto_signin_forget"}},
              {{"name", "cookie"}, {"set_cookie", "probe=off"}},
              {{"name", "forget_here"}, {"cmd", "velto_signin_forget_here"}, {"navigates", true}},
              {{"wait", true}},
          });
    App app(App::Env{{"VELTO_SHARED_SIGNIN", " 0 "}});
    ASSERT_TRUE(rig::wait_until(
        [&] { return app.log().find("splash: closed") != std::string::npos; }, kSoon));
    EXPECT_EQ(answer("main", "state"), "ok {\"signed_in\":false}");
    EXPECT_EQ(answer("main", "mint"), "ok false");
    EXPECT_EQ(answer("main", "share"), "ok false");
    EXPECT_EQ(answer("main", "forget"), "ok false");
    // forget_here still clears this app's data and shows the start address.
    auto second = load("main", 2);
    ASSERT_TRUE(second) << app.log();
    EXPECT_EQ((*second)["href"], kStart);
    EXPECT_EQ((*second)["cookie"], "");
    EXPECT_EQ(app.log_count(kForgetHere), 1u);
    EXPECT_EQ(st::stored_secret(), kRecord);
    for (const char* path :
         {"/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout", "/api/auth/refresh"})
        EXPECT_TRUE(requests_to(path).empty()) << path;
    EXPECT_EQ(app.log_count("[velto-signin] start: off"), 1u);

    // No watcher and no focus check: a sign-out elsewhere goes unnoticed.
    EXPECT_TRUE(app.sleeping_over(1600ms).empty()) << "a watcher thread runs";
    EXPECT_EQ(st::run({VELTO_WORK, "--velto-signout"}).status, 0);
    std::this_thread::sleep_for(kTwoChecks);
    EXPECT_EQ(app.log_count(kElsewhere), 0u);
    EXPECT_EQ(mine("main", "load").size(), 2u);
    expect_no_leak(app);
}

TEST_F(SigninCommandsRig, AStoreThatCannotBeReached) {
    steps("main", {
                      {{"name", "state"}, {"cmd", "velto_signin_state"}},
                      {{"name", "cookie"}, {"set_cookie", "probe=kept"}},
                      {{"name", "forget"}, {"cmd", "velto_signin_forget"}},
                      {{"name", "forget_here"}, {"cmd", "velto_signin_forget_here"}},
                  });
    App app(App::Env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    EXPECT_EQ(answer("main", "state"), "ok {\"signed_in\":false}");
    EXPECT_EQ(answer("main", "forget"), "no-vault");
    // A failed forget_here leaves this app's data and page alone.
    auto r = step("main", "forget_here");
    ASSERT_TRUE(r) << app.log();
    EXPECT_EQ((*r)["error"], "no-vault");
    EXPECT_EQ((*r)["cookie"], "probe=kept");
    EXPECT_EQ(app.log_count(kForgetHere), 0u);
    EXPECT_EQ(mine("main", "load").size(), 1u);
    EXPECT_FALSE(fs::exists(m_dir / "signed-out-at")) << "no mark without a removal";
}

TEST_F(SigninCommandsRig, AMarkFromBeforeStartAndTheFocusCheck) {
    ASSERT_TRUE(velto::signin::make_private_dir(m_dir));
    std::ofstream(m_dir / "signed-out-at") << velto::signin::now_ms() << "\n";
    steps("main", {{{"gate", "open"}},
                   {{"name", "open private"},
                    {"cmd", "velto_open_window"},
                    {"args",
                     {{"url", "https://" + kHost + "/signin-probe/page?w=private-2"},
                      {"label", "private-2"},
                      {"title", "second probe"}}}},
                   {{"gate", "front"}},
                   // The window is brought to the front, as a click on it would.
                   {{"name", "front"},
                    {"cmd", "velto_window_ctl"},
                    {"args", {{"op", "front"}}},
                    {"navigates", true}},
                   {{"wait", true}}});
    App app;
    ASSERT_TRUE(load("main", 1, 60s)) << app.log();
    // Once the splash closer has shown and focused the main window, a second
    // window takes the focus.
    ASSERT_TRUE(rig::wait_until(
        [&] { return app.log().find("splash: closed") != std::string::npos; }, kSoon));
    open_gate("open");
    EXPECT_EQ(answer("main", "open private"), "ok null");
    ASSERT_TRUE(load("private-2", 1)) << app.log();

    // The mark of a sign-out before this app started is not acted on.
    auto sleepers = app.sleeping_over(kTwoChecks);
    EXPECT_EQ(app.log_count(kElsewhere), 0u);
    EXPECT_EQ(mine("main", "load").size(), 1u);

    // With the watcher thread stopped, only the focus check can notice a new mark.
    ASSERT_EQ(sleepers.size(), 1u) << "expected the watcher as the one sleeping thread";
    {
        FrozenThread frozen(*sleepers.begin());
        ASSERT_TRUE(frozen.frozen());
        std::ofstream(m_dir / "signed-out-at") << velto::signin::now_ms() + 1 << "\n";
        std::this_thread::sleep_for(kTwoChecks);
        EXPECT_EQ(app.log_count(kElsewhere), 0u) << "the frozen watcher acted";
        // The second window has the focus; the main window takes it back. (A focus
        // change made from outside with xdotool reaches the X server, but GTK
        // reports no focus-in for it here, with or without the window manager.)
        open_gate("front");
        EXPECT_TRUE(rig::wait_until([&] { return app.log_count(kElsewhere) == 1; }, kSoon))
            << app.log();
        EXPECT_TRUE(load("main", 2));
    }
    // The watcher goes on and finds nothing new.
    std::this_thread::sleep_for(kTwoChecks);
    EXPECT_EQ(app.log_count(kElsewhere), 1u);
    EXPECT_EQ(mine("main", "load").size(), 2u);
    EXPECT_EQ(mine("private-2", "load").size(), 1u);
}

TEST_F(SigninCommandsRig, ClosingTheMainWindowEndsTheWatcher) {
    steps("main", {{{"name", "open private"},
                    {"cmd", "velto_open_window"},
                    {"args",
                     {{"url", "https://" + kHost + "/signin-probe/page?w=private-3"},
                      {"label", "private-3"}}}},
                   {{"gate", "close-main"}},
                   {{"name", "close"}, {"cmd", "velto_window_ctl"}, {"args", {{"op", "close"}}}}});
    steps("private-3",
          {{{"gate", "close-private"}},
           {{"name", "close"}, {"cmd", "velto_window_ctl"}, {"args", {{"op", "close"}}}}});
    App app;
    EXPECT_EQ(answer("main", "open private"), "ok null");
    ASSERT_TRUE(load("private-3", 1)) << app.log();
    ASSERT_TRUE(rig::wait_until(
        [&] { return app.log().find("splash: closed") != std::string::npos; }, kSoon));
    EXPECT_EQ(app.sleeping_over(1600ms).size(), 1u) << "the watcher runs";

    open_gate("close-main");
    // The program runs on with the other window; the watcher's next check ends it.
    EXPECT_TRUE(rig::wait_until([&] { return app.sleeping_over(1600ms).empty(); }, kSoon))
        << "the watcher thread still runs";
    EXPECT_TRUE(app.running());

    open_gate("close-private");
    auto status = app.wait_exit(kSoon);
    ASSERT_TRUE(status) << "the program did not end with its last window";
    EXPECT_EQ(*status, 0);
}

TEST_F(SigninCommandsRig, TheProgramEndsWithItsWindowsWhileTheWatcherRuns) {
    steps("main", {{{"gate", "close"}},
                   {{"name", "close"}, {"cmd", "velto_window_ctl"}, {"args", {{"op", "close"}}}}});
    App app;
    ASSERT_TRUE(load("main", 1, 60s)) << app.log();
    ASSERT_TRUE(rig::wait_until(
        [&] { return app.log().find("splash: closed") != std::string::npos; }, kSoon));
    EXPECT_EQ(app.sleeping_over(1600ms).size(), 1u) << "the watcher runs";
    open_gate("close");
    auto status = app.wait_exit(kSoon);
    ASSERT_TRUE(status) << "the program did not end with its last window";
    EXPECT_EQ(*status, 0);
}

} // namespace
