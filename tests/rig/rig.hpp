#pragma once
// Helpers for GoogleTest programs that run inside the rig (tests/rig/run-in-rig): the rig's
// folders and addresses, waiting for reports, reading the request log, scripting routes, pages,
// probe plans and stand-ins. Header only; link the CMake target velto_rig.
//
// Test code, so failures throw std::runtime_error with a readable text (GoogleTest reports an
// escaping exception as a failure of that test). Waits never block an event loop the test needs:
// they take a `pump` callable, run between polls, that dispatches what is pending, e.g. for GLib:
//   [] { while (g_main_context_iteration(nullptr, FALSE)) {} }

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velto::rig {

using Pump = std::function<void()>;
using namespace std::chrono_literals;

// Whether this process runs inside the rig.
inline bool inside() {
    return std::getenv("RIG_DIR") != nullptr;
}

// The value of an environment variable the rig sets; throws when it is missing.
inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        throw std::runtime_error(std::string("rig: ") + name +
                                 " is not set (run the test through tests/rig/run-in-rig)");
    return v;
}

inline std::filesystem::path dir() {
    return env("RIG_DIR");
}
inline std::filesystem::path reports_dir() {
    return env("RIG_REPORTS");
}
inline std::filesystem::path log_path() {
    return env("RIG_LOG");
}
inline std::filesystem::path routes_dir() {
    return dir() / "routes";
}
inline std::filesystem::path pages_dir() {
    return dir() / "pages";
}
inline std::filesystem::path plans_dir() {
    return dir() / "plans";
}

// "https://web.velto.example" + path (path starts with '/', or is empty).
inline std::string url(std::string_view path = {}) {
    return env("RIG_URL") + std::string(path);
}
// The same host on the second port (8443 by default).
inline std::string alt_url(std::string_view path = {}) {
    return env("RIG_ALT_URL") + std::string(path);
}

// Polls `done` until it holds or `timeout` ran out. Between polls it runs `pump` and sleeps
// 2 ms, or sleeps 10 ms when there is no pump. Returns whether `done` held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                       const Pump& pump = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (pump) {
            pump();
            std::this_thread::sleep_for(2ms);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return true;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("rig: cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes the file so that a reader (the server, a stand-in) sees the old content or the new.
inline void write_file_atomic(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    auto tmp = path;
    tmp += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush())
            throw std::runtime_error("rig: cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path);
}

// The N-th report (1-based) posted to /report: "0001.json" and so on.
inline std::filesystem::path report_path(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d.json", n);
    return reports_dir() / name;
}

// Waits for the N-th report and returns its body parsed as JSON (a body that is no JSON comes
// back as a JSON string). Empty when it did not come within `timeout`.
inline std::optional<nlohmann::json> wait_for_report(int n, std::chrono::milliseconds timeout,
                                                     const Pump& pump = {}) {
    const auto path = report_path(n);
    if (!wait_until([&] { return std::filesystem::exists(path); }, timeout, pump))
        return std::nullopt;
    const auto body = read_file(path);
    auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    return parsed.is_discarded() ? nlohmann::json(body) : parsed;
}

// The lines of a JSON-lines file, parsed; a last line still being written is left out.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break; // no line feed yet
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

// The request log (one object per request: method, host, port, path, query, args, headers,
// body or body_base64, status, source, seq, time), only the requests for `path` if given.
inline std::vector<nlohmann::json> requests(std::string_view path = {}) {
    auto all = read_json_lines(log_path());
    if (path.empty())
        return all;
    std::vector<nlohmann::json> out;
    for (auto& r : all)
        if (r.value("path", "") == path)
            out.push_back(std::move(r));
    return out;
}

// Waits until at least `count` requests for `path` were logged; returns them.
inline std::vector<nlohmann::json> wait_for_requests(std::string_view path, std::size_t count,
                                                     std::chrono::milliseconds timeout,
                                                     const Pump& pump = {}) {
    std::vector<nlohmann::json> got;
    wait_until([&] { return (got = requests(path)).size() >= count; }, timeout, pump);
    return got;
}

// Scripts an API reply: writes routes/<name>.json (format: tests/rig/README.md). Routes are
// tried in file-name order.
inline void write_route(std::string_view name, const nlohmann::json& route) {
    write_file_atomic(routes_dir() / (std::string(name) + ".json"), route.dump());
}

// Serves `content` at /<path> for this run, before the fixture pages.
inline void write_page(std::string_view path, std::string_view content) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    write_file_atomic(pages_dir() / path, content);
}

// The steps the default probe page of /app/<panel> runs: {"steps": [{name, cmd, args}...]}.
inline void write_plan(std::string_view panel, const nlohmann::json& plan) {
    write_file_atomic(plans_dir() / (std::string(panel) + ".json"), plan.dump());
}

// Scripts stand-in `name` (every call, or only call number `call` when it is > 0).
struct StandinReply {
    int exit_status = 0;
    std::string stdout_text;
    std::string stderr_text;
    double sleep_seconds = 0;
};
inline void script_standin(std::string_view name, const StandinReply& reply, int call = 0) {
    const auto base = dir() / "script" /
                      (std::string(name) + (call > 0 ? "." + std::to_string(call) : std::string()));
    auto with = [&](const char* suffix) {
        auto p = base;
        p += suffix;
        return p;
    };
    write_file_atomic(with(".exit"), std::to_string(reply.exit_status) + "\n");
    write_file_atomic(with(".stdout"), reply.stdout_text);
    write_file_atomic(with(".stderr"), reply.stderr_text);
    if (reply.sleep_seconds > 0)
        write_file_atomic(with(".sleep"), std::to_string(reply.sleep_seconds) + "\n");
    else
        std::filesystem::remove(with(".sleep"));
}

// The recorded calls of stand-in `name`, oldest first: {"argv": [...], "cwd": ..., "time": ...}.
inline std::vector<nlohmann::json> standin_calls(std::string_view name) {
    const auto path = dir() / "calls" / (std::string(name) + ".jsonl");
    if (!std::filesystem::exists(path))
        return {};
    return read_json_lines(path);
}

// A fresh folder that every local user may write to, as /tmp (mode 1777), for tests where
// another user plants something first; removed with all its content at the end of the
// scope. The rig's own folders admit no other user, so it is made under /tmp.
class SharedTmp {
  public:
    SharedTmp() {
        std::string pattern = "/tmp/velto-rig-shared.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 01777) != 0)
            throw std::runtime_error("rig: cannot make a shared temporary folder");
        m_path = pattern;
    }
    ~SharedTmp() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    SharedTmp(const SharedTmp&) = delete;
    SharedTmp& operator=(const SharedTmp&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Runs `argv` as another local user: uid and gid 65534, no other groups (setpriv). Throws
// unless it exits with status 0.
inline void run_as_other_user(const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : all)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "setpriv", nullptr, nullptr, args.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("rig: as another user, " + argv.front() + " failed");
}

} // namespace velto::rig
