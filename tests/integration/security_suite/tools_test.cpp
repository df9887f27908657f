// The firewall, connection and signature-mirror commands with the programs they
// run: ufw as the rig's recording stand-in (the real one would change this
// machine's firewall), the real ss on a loopback connection opened here, and the
// real curl against the rig's HTTPS stand-in of the platform.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rig.hpp"
#include "security_suite/commands.hpp"

namespace {

namespace fs = std::filesystem;
namespace rig = velto::rig;
using namespace velto::security_suite;
using nlohmann::json;

// The first `name` on PATH, as the runner's lookup finds it.
std::optional<fs::path> on_path(const std::string& name) {
    // An unset PATH is searched as an empty string, which the loop still treats as one empty
    // entry, so the candidate is then the bare relative name.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        // On the last entry find gives npos, and substr(0, npos) takes all that is left, so that
        // entry needs no special case. For "/a:/b" the first pass tries /a/name and the second
        // /b/name.
        auto colon = rest.find(':');
        fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // This test has to come before remove_prefix: npos + 1 wraps to 0, nothing would be
        // removed, and the loop would try the last entry for ever.
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Sets PATH for one test and puts it back.
class PathGuard {
  public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not outlive the change.
    explicit PathGuard(const std::string& value) : m_old(std::getenv("PATH")) {
        ::setenv("PATH", value.c_str(), 1);
    }
    // As a destructor this also runs when an ASSERT leaves the test early, so a shortened PATH
    // does not carry over into the next test.
    ~PathGuard() { ::setenv("PATH", m_old.c_str(), 1); }

  private:
    std::string m_old;
};

class SuiteTools : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig::inside()) << "run this through tests/rig/run-in-rig";
        // Never reach the real ufw: the one PATH finds must be the rig's stand-in.
        auto ufw = on_path("ufw");
        ASSERT_TRUE(ufw);
        // canonical follows symbolic links, so the name compared is that of the file that would
        // really run, not the name it was found under.
        ASSERT_EQ(fs::canonical(*ufw).filename(), "standin.py") << *ufw;
        // Leftovers of an earlier test go, so the counts of recorded calls start at zero. Neither
        // call throws when there is nothing to remove.
        fs::remove_all(rig::dir() / "script");
        fs::remove(rig::dir() / "calls" / "ufw.jsonl");
    }

    // The web origin is the rig's own address, which is why the mirror test expects
    // rig::url("/clamav").
    SuiteState state{SuiteSettings{.quarantine_dir = (rig::dir() / "quarantine").string(),
                                   .web_origin = rig::url()}};
};

TEST_F(SuiteTools, FwSetRuleRunsUfwWithTheRuleWords) {
    // The action is matched whole and in lower case: "ALLOW", "reject" and the empty string all
    // end as deny. Port 0 counts as a port that was given, while nullopt leaves out all the words
    // after the action. The name appears in the reply but not in ufw's arguments.
    struct Case {
        std::string name;
        std::string action;
        std::optional<uint16_t> port;
        std::vector<std::string> argv;
        std::string word;
    } cases[] = {
        {"ssh", "allow", 22, {"ufw", "allow", "from", "any", "to", "any", "port", "22"}, "allow"},
        {"web", "ALLOW", 8080, {"ufw", "deny", "from", "any", "to", "any", "port", "8080"}, "deny"},
        {"x", "reject", 0, {"ufw", "deny", "from", "any", "to", "any", "port", "0"}, "deny"},
        {"", "", std::nullopt, {"ufw", "deny"}, "deny"},
        {"all", "allow", std::nullopt, {"ufw", "allow"}, "allow"},
    };
    std::size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        auto r = commands::fw_set_rule(state, c.name, c.action, c.port);
        ASSERT_TRUE(r) << r.error().text;
        // The extra parentheses keep the commas inside the braces from being read as separators of
        // macro arguments.
        EXPECT_EQ(*r, (json{{"action", c.word}, {"engine", "ufw"}, {"set", c.name}}));
        auto recorded = rig::standin_calls("ufw");
        // The log grows across the cases, so this also shows that each command ran ufw exactly
        // once.
        ASSERT_EQ(recorded.size(), ++calls);
        EXPECT_EQ(recorded.back()["argv"], json(c.argv));
    }
}

TEST_F(SuiteTools, FwSetRuleReportsAUfwThatFailed) {
    rig::script_standin("ufw", {.exit_status = 1,
                                .stdout_text = "",
                                .stderr_text = "ERROR: You need to be root to run this script\n"});
    auto r = commands::fw_set_rule(state, "ssh", "allow", 22);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the firewall rule was not set");
    // One recorded call shows that ufw was reached and not tried again, so the error came from its
    // exit status.
    EXPECT_EQ(rig::standin_calls("ufw").size(), 1u);

    // No ufw at all.
    const fs::path empty = rig::dir() / "empty-path";
    // An empty directory as the whole PATH makes the program lookup fail. The error text is the
    // same as for a ufw that ran and failed.
    fs::create_directories(empty);
    PathGuard path(empty.string());
    r = commands::fw_set_rule(state, "ssh", "allow", 22);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the firewall rule was not set");
}

TEST_F(SuiteTools, FwRulesKeepsTheAllowLines) {
    // ufw's verbose status, and a failure status, which is not looked at.
    rig::script_standin("ufw", {.exit_status = 1,
                                .stdout_text = "Status: active\n"
                                               "Default: deny (incoming), allow (outgoing)\n"
                                               "To                         Action      From\n"
                                               "22/tcp                     ALLOW IN    Anywhere\n"
                                               "8080                       DENY IN     Anywhere\n"
                                               "  443/tcp (v6)   ALLOW IN    Anywhere (v6)  \n",
                                .stderr_text = "noise\n"});
    auto r = commands::fw_rules(state);
    ASSERT_TRUE(r);
    // Two of the six lines remain. The Default line has "allow" in lower case and is dropped, as
    // are the heading and the DENY line. Outer spaces are trimmed and inner ones kept. The text
    // can be compared because the JSON library writes object keys in sorted order.
    EXPECT_EQ(
        r->dump(),
        R"J({"engine":"ufw","rules":[{"rule":"22/tcp                     ALLOW IN    Anywhere"},{"rule":"443/tcp (v6)   ALLOW IN    Anywhere (v6)"}]})J");
    auto recorded = rig::standin_calls("ufw");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["argv"], json({"ufw", "status", "verbose"}));

    fs::create_directories(rig::dir() / "empty-path");
    PathGuard path((rig::dir() / "empty-path").string());
    // Unlike fw_set_rule, a ufw that cannot be found is no error here, just an empty list.
    EXPECT_EQ(commands::fw_rules(state)->dump(), R"({"engine":"ufw","rules":[]})");
}

// A TCP connection on loopback, both ends in this process.
struct LoopbackPair {
    // -1 stands for "not open", and the destructor skips it.
    int listener = -1, client = -1, server = -1;
    uint16_t listen_port = 0, client_port = 0;
    LoopbackPair() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still 0, so bind lets the kernel choose a free one. getsockname
        // writes it back into addr, which then serves both listen_port and the connect below.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("listen failed");
        listen_port = ntohs(addr.sin_port);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // One thread can do both ends because the kernel completes the connection into the listen
        // backlog. The order matters: accept4 before connect would block for ever.
        if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The client's port is chosen during connect, so it can be asked for only now.
        sockaddr_in mine{};
        len = sizeof mine;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
        client_port = ntohs(mine.sin_port);
    }
    ~LoopbackPair() {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                ::close(fd);
    }
};

TEST_F(SuiteTools, NetInspectListsALoopbackConnection) {
    LoopbackPair pair;
    auto r = commands::net_inspect(state);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["engine"], "ss");
    const std::string server_end = "127.0.0.1:" + std::to_string(pair.listen_port);
    const std::string client_end = "127.0.0.1:" + std::to_string(pair.client_port);
    // The comma ends the number: without it, pid=12 would also be found in pid=123.
    const std::string our_pid = "pid=" + std::to_string(::getpid()) + ",";
    int seen = 0;
    for (const auto& c : (*r)["connections"]) {
        ASSERT_EQ(c.size(), 3u) << c.dump();
        const std::string local = c["local"], remote = c["remote"], pid = c["pid"];
        // Each end has its own socket and so its own line, with local and remote swapped. Other
        // connections of the machine are passed over.
        if ((local == client_end && remote == server_end) ||
            (local == server_end && remote == client_end)) {
            ++seen;
            EXPECT_NE(pid.find(our_pid), std::string::npos) << pid;
        }
    }
    EXPECT_EQ(seen, 2) << r->dump(); // one line for each end
    // The listening socket is not established.
    for (const auto& c : (*r)["connections"])
        EXPECT_FALSE(c["local"] == server_end && c["remote"].get<std::string>().ends_with(":*"));
}

TEST_F(SuiteTools, AvUpdateAsksTheMirror) {
    const std::string mirror = rig::url("/clamav");
    struct Case {
        std::string name;
        json route;
        bool online;
    } cases[] = {
        {"200", {{"path", "/clamav"}, {"status", 200}, {"body", "signatures"}}, true},
        {"404", {{"path", "/clamav"}, {"status", 404}, {"body", "no"}}, false},
        // Longer than curl's 5 s: it gives up and prints 000.
        {"stall", {{"path", "/clamav"}, {"status", 200}, {"delay", 8}, {"body", "late"}}, false},
    };
    // Requests from earlier tests stay in the rig's log, so the count starts from what is already
    // there and goes up by one per case.
    std::size_t asked = rig::requests("/clamav").size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::write_route("10-suite-mirror", c.route);
        auto r = commands::av_update(state);
        // Being offline is a normal answer, not an error: the result holds a value in all three
        // cases.
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (json{{"message", c.online ? "signatures updated"
                                                 : "offline \u2014 last signatures kept"},
                            {"mirror", mirror},
                            {"online", c.online}}));
        // The count must rise by exactly one, also for the stalled reply, where curl has given up
        // before the answer.
        auto requests = rig::wait_for_requests("/clamav", ++asked, std::chrono::seconds(5));
        ASSERT_EQ(requests.size(), asked);
        EXPECT_EQ(requests.back()["method"], "GET");
    }
    // The route is a file in the rig, so it would go on answering in later tests if it were left
    // there.
    fs::remove(rig::routes_dir() / "10-suite-mirror.json");

    fs::create_directories(rig::dir() / "empty-path");
    PathGuard path((rig::dir() / "empty-path").string());
    // With no curl to be found the command still returns a value, and at() can be used on it
    // directly.
    EXPECT_EQ(commands::av_update(state)->at("online"), false);
}

} // namespace
