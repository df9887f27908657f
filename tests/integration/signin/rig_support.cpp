/*
 * Drives the surroundings of the sign-in code from a test: route files and a request log under the
 * rig directory, keyring items reached through secret-tool, and child processes. The keyring
 * functions share one attribute list and one process runner, which feeds the input first and then
 * drains both output pipes until they close. State lives in the rig's files and keyring, not in
 * memory, so it outlasts a test unless it is cleared. The lock holder instead keeps its child
 * alive from constructor to destructor.
 */
#include "rig_support.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velto::signin::test {
namespace {

// Names and values alternate, making three pairs. Store, lookup, clear and search append this same
// list, so they address the same item.
const std::vector<std::string> kItemAttrs = {
    "service", "ir.velto.desktop.signin", "username", "shared", "target", "default"};

// A pipe may take fewer bytes than offered, so the view shrinks by what was written. An error
// other than an interruption ends the loop without a report.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Folds a wait status into one number as a shell does: exit 3 gives 3, death by signal 9 gives
// 137.
int exit_code(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

fs::path rig_dir() {
    const char* d = std::getenv("RIG_DIR");
    if (!d) {
        ADD_FAILURE() << "run inside the rig (tests/rig/run-in-rig)";
        std::abort();
    }
    return d;
}

void set_route(const std::string& name, const json& route) {
    fs::path dir = rig_dir() / "routes";
    fs::path tmp = dir / ("." + name + ".tmp");
    // The temporary stream is flushed and closed at the end of this statement, so the rename puts
    // a complete file in place and a request never meets half a route.
    std::ofstream(tmp) << route.dump();
    fs::rename(tmp, dir / (name + ".json"));
}

void route_post(const std::string& name, const std::string& path, json reply) {
    reply["method"] = "POST";
    reply["path"] = path;
    set_route(name, reply);
}

void clear_routes() {
    for (auto& e : fs::directory_iterator(rig_dir() / "routes"))
        fs::remove(e.path());
}

std::vector<json> requests_since(size_t from) {
    std::ifstream in(rig_dir() / "requests.jsonl");
    std::vector<json> out;
    std::string line;
    size_t n = 0;
    // The counter moves only on non-empty lines, so it counts requests. With three logged and from
    // at 2, just the third is parsed.
    while (std::getline(in, line))
        if (!line.empty() && n++ >= from)
            out.push_back(json::parse(line));
    return out;
}

size_t request_count() {
    return requests_since(0).size();
}

std::vector<json> requests_to(const std::vector<json>& log, const std::string& path) {
    std::vector<json> out;
    for (const auto& r : log)
        if (r.value("path", "") == path)
            out.push_back(r);
    return out;
}

void plant_secret(const std::string& bytes) {
    std::vector<std::string> argv = {"secret-tool", "store", "--label=planted"};
    argv.insert(argv.end(), kItemAttrs.begin(), kItemAttrs.end());
    auto r = run(argv, {}, bytes);
    // A failed ASSERT leaves only this function; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(r.status, 0) << r.err;
}

std::optional<std::string> stored_secret() {
    std::vector<std::string> argv = {"secret-tool", "lookup"};
    argv.insert(argv.end(), kItemAttrs.begin(), kItemAttrs.end());
    auto r = run(argv);
    if (r.status != 0)
        return std::nullopt;
    return r.out;
}

void clear_secrets() {
    std::vector<std::string> argv = {"secret-tool", "clear"};
    argv.insert(argv.end(), kItemAttrs.begin(), kItemAttrs.end());
    (void)run(argv);
}

size_t stored_item_count() {
    std::vector<std::string> argv = {"secret-tool", "search", "--all"};
    argv.insert(argv.end(), kItemAttrs.begin(), kItemAttrs.end());
    auto r = run(argv);
    size_t n = 0;
    // Both streams are searched, so it does not matter on which one the label lines arrive.
    std::istringstream lines(r.out + r.err);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("label = "))
            ++n;
    return n;
}

RunResult run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env,
              std::string input) {
    SpawnOptions o;
    o.argv = std::move(argv);
    o.env = std::move(env);
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto child = spawn(o);
    RunResult r;
    if (!child) {
        r.err = child.error().text;
        return r;
    }
    // Small inputs only: written before reading, into the pipe's buffer.
    write_all(child->stdin_fd(), input);
    // A child that reads to the end of its input would otherwise wait while this side waits for
    // its output.
    child->close_stdin();
    struct pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        // Both pipes are watched together, because draining one first could block for good once
        // the child fills the other.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished pipe drops out while the other is
                // still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    auto st = child->wait();
    r.status = st ? exit_code(*st) : -1;
    return r;
}

std::string helper_path() {
    char self[4096];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    return (fs::path(self).parent_path() / "signin_helper").string();
}

LockHolder::LockHolder(const fs::path& dir) {
    SpawnOptions o;
    o.argv = {helper_path(), "lock", dir.string()};
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    auto child = spawn(o);
    if (!child) {
        ADD_FAILURE() << child.error().text;
        return;
    }
    m_child = std::move(*child);
    std::string line;
    char c;
    // Blocks until the helper's first line is complete, so the constructor returns only once the
    // lock is taken or refused.
    while (::read(m_child.stdout_fd(), &c, 1) == 1 && c != '\n')
        line.push_back(c);
    m_holding = line == "locked";
    EXPECT_TRUE(m_holding) << "the helper said: " << line;
}

LockHolder::~LockHolder() {
    if (m_child.pid() <= 0)
        return;
    m_child.close_stdin(); // the helper lets go at end of input
    (void)m_child.wait();
}

std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace velto::signin::test
