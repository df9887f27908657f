#pragma once
// The app-page tests' harness: a panel executable started as a child of the test inside the
// rig, its main window on the compiled-in panel address, where the driver page
// (tests/fixtures/pages/app_pages/driver.js) runs the test's plan through the real page API
// and posts one report.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rig.hpp"

namespace app_pages {

namespace rig = velto::rig;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A panel executable run by the test. Its standard error goes to $RIG_DIR/<log>.stderr; it is
// stopped with SIGTERM and reaped when the object goes.
class App {
  public:
    App(const std::string& exe, const std::string& log) : m_log(rig::dir() / (log + ".stderr")) {
        int err = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0)
            throw std::runtime_error("cannot open " + m_log.string());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(err, 2);
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(err);
        if (m_pid < 0)
            throw std::runtime_error("cannot start " + exe);
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() { stop(); }

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    std::string stderr_text() const { return rig::read_file(m_log); }

  private:
    fs::path m_log;
    pid_t m_pid = -1;
};

// A plan step calling a command through veltoDesktop.core.invoke.
inline json step(const std::string& name, const std::string& cmd, json args = json::object()) {
    return {{"name", name}, {"cmd", cmd}, {"args", std::move(args)}};
}
// A plan step running `body` as an async function of (api, ctx, ap) in the page.
inline json js_step(const std::string& name, const std::string& body, int timeout_ms = 0) {
    json s = {{"name", name}, {"js", body}};
    if (timeout_ms > 0)
        s["timeout_ms"] = timeout_ms;
    return s;
}

// The page the main window of every panel gets here: the probe library and the driver.
inline void serve_driver_page(const std::string& panel) {
    rig::write_page("app/" + panel + ".html",
                    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>app page</title>\n"
                    "<script src=\"/rig/probe.js\"></script>\n"
                    "<script src=\"/app_pages/driver.js\"></script>\n"
                    "</head><body><p>app page</p></body></html>\n");
}

inline int reports_so_far() {
    int n = 0;
    if (fs::exists(rig::reports_dir()))
        for (const auto& e : fs::directory_iterator(rig::reports_dir()))
            if (e.path().extension() == ".json")
                ++n;
    return n;
}

// The report of one run, with its results by step name.
struct Report {
    json whole;
    std::map<std::string, json> results;

    const json& result(const std::string& name) const {
        auto it = results.find(name);
        if (it == results.end())
            throw std::runtime_error("no step " + name + " in the report");
        return it->second;
    }
    // The step's value; throws with the step's error when it failed.
    const json& value(const std::string& name) const {
        const json& r = result(name);
        if (!r.value("ok", false))
            throw std::runtime_error("step " + name + " failed: " + r.dump());
        return r["value"];
    }
    // "ok <value as JSON>", or the rejection text (marked when it was no plain string).
    std::string outcome(const std::string& name) const {
        const json& r = result(name);
        if (r.value("ok", false))
            return "ok " + r["value"].dump();
        if (r.value("error_type", "") != "string")
            return "non-string rejection: " + r.dump();
        return r["error"].get<std::string>();
    }
};

// Serves the driver page for `panel`, writes the plan, starts `exe` (kept in `app`) and waits
// for the page's report.
inline Report run_plan(std::unique_ptr<App>& app, const std::string& exe, const std::string& panel,
                       const json& steps, const json& params = json::object(),
                       std::chrono::milliseconds timeout = 60s, int step_timeout_ms = 15000) {
    serve_driver_page(panel);
    rig::write_plan(panel, {{"steps", steps},
                            {"params", params},
                            {"options", {{"name", panel}, {"timeout_ms", step_timeout_ms}}}});
    const int n = reports_so_far() + 1;
    app = std::make_unique<App>(exe, panel + "-" + std::to_string(n));
    auto got = rig::wait_for_report(n, timeout);
    if (!got)
        throw std::runtime_error("no report from the " + panel + " page; its standard error:\n" +
                                 app->stderr_text());
    Report r;
    r.whole = *got;
    for (const auto& res : r.whole.value("results", json::array()))
        r.results[res.value("name", "")] = res;
    if (r.results.size() != steps.size())
        throw std::runtime_error("the report has " + std::to_string(r.results.size()) +
                                 " results for " + std::to_string(steps.size()) +
                                 " steps: " + r.whole.dump());
    return r;
}

inline void write_text(const fs::path& path, const std::string& content,
                       fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    fs::permissions(path, mode);
}

// Waits for the stand-in's N-th call (1-based) and returns its argv.
inline json wait_for_standin(const std::string& name, size_t n,
                             std::chrono::milliseconds timeout = 10s) {
    std::vector<json> calls;
    rig::wait_until([&] { return (calls = rig::standin_calls(name)).size() >= n; }, timeout);
    if (calls.size() < n)
        return nullptr;
    return calls[n - 1]["argv"];
}

} // namespace app_pages
