// The app gate, and the command bodies called as the dispatcher calls them: the
// lock and its poisoning, status, the scans' replies and the protection settings.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "security_suite/commands.hpp"
#include "security_suite/gate.hpp"
#include "security_suite/tools.hpp"
#include "test_support.hpp"

namespace {

using namespace velto::security_suite;
using namespace suite_test;
using nlohmann::json;
using velto::Result;

SuiteState make_state(const TempTree& dir) {
    return SuiteState(SuiteSettings{.quarantine_dir = dir.path("quarantine"),
                                    .web_origin = "https://127.0.0.1:9"});
}

struct Named {
    std::string name;
    std::function<Result<json>(SuiteState&)> call;
    bool takes_lock = true;
};

// Every command, with arguments that would succeed (or at least do nothing
// harmful): the programs they would run are not reached in these tests, since
// the lock refuses first.
std::vector<Named> all_commands(const std::string& file) {
    using namespace commands;
    return {
        {"status", [](auto& s) { return status(s); }},
        {"av_scan", [=](auto& s) { return av_scan(s, "custom", file); }, false},
        {"usb_scan", [=](auto& s) { return usb_scan(s, file); }},
        {"download_check", [=](auto& s) { return download_check(s, file); }},
        {"av_quarantine", [=](auto& s) { return av_quarantine(s, file); }},
        {"av_quarantine_list", [](auto& s) { return av_quarantine_list(s); }},
        {"av_quarantine_restore", [](auto& s) { return av_quarantine_restore(s, "f"); }},
        {"av_quarantine_delete", [](auto& s) { return av_quarantine_delete(s, "f"); }},
        {"shield_folders", [](auto& s) { return shield_folders(s); }},
        {"shield_add", [](auto& s) { return shield_add(s, "/a"); }},
        {"shield_remove", [](auto& s) { return shield_remove(s, "/a"); }},
        {"rt_protect", [](auto& s) { return rt_protect(s, true); }},
        {"exclusions", [](auto& s) { return exclusions(s); }},
        {"exclusion_add", [](auto& s) { return exclusion_add(s, "/x"); }},
        {"exclusion_remove", [](auto& s) { return exclusion_remove(s, "/x"); }},
        {"schedule", [](auto& s) { return schedule(s); }},
        {"schedule_add", [](auto& s) { return schedule_add(s, "quick", "09:00"); }},
        {"schedule_remove", [](auto& s) { return schedule_remove(s, "1"); }},
        {"history", [](auto& s) { return history(s); }},
        {"fw_rules", [](auto& s) { return fw_rules(s); }},
        {"fw_set_rule", [](auto& s) { return fw_set_rule(s, "ssh", "allow", uint16_t{22}); }},
        {"net_inspect", [](auto& s) { return net_inspect(s); }},
        {"av_update", [](auto& s) { return av_update(s); }},
    };
}

// The dispatcher asks the gate before any body runs, so a refused command
// touches neither the lock nor any file (tests/unit/dispatcher).
TEST(Gate, PanelPathAnywhereInTheAddressPassesAndNothingElse) {
    for (std::string_view address :
         {kSuiteApp, std::string_view("https://web.velto.example/app/security-suite"),
          std::string_view("http://other/x/app/security-suite/more?q")}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(kAppGate.check(address));
    }
    for (std::string_view address : {
             kOtherApp,
             std::string_view("https://web.velto.example/app/security-suitcase"),
             std::string_view("https://web.velto.example/appsecurity-suite"), // no slash before
             std::string_view(""),
         }) {
        SCOPED_TRACE(address);
        auto r = kAppGate.check(address);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, kGateText);
    }
}

TEST(Lock, PoisonedLockAnswersBusyAndScanStillRuns) {
    TempTree dir;
    write_file(dir.path("f"), eicar());
    auto state = make_state(dir);
    try {
        auto guard = state.guarded().lock("busy");
        ASSERT_TRUE(guard);
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    const auto commands = all_commands(dir.path("f"));
    ASSERT_EQ(commands.size(), 23u);
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        auto r = c.call(state);
        if (c.takes_lock) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, "busy");
        } else {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ((*r)["infected"], 1);
        }
    }
    EXPECT_FALSE(fs::exists(dir.path("quarantine")));
}

TEST(Status, InitialValuesAndChanges) {
    TempTree dir;
    SuiteState state(
        SuiteSettings{.quarantine_dir = dir.path("q"), .web_origin = ""},
        SuiteData{
            .shield = {}, .rt_dirs = {"/home/u/Downloads"}, .quarantine = {}, .rt_on = false});
    EXPECT_EQ(
        commands::status(state)->dump(),
        R"({"quarantine_count":0,"rt_dirs":["/home/u/Downloads"],"rt_on":false,"shield":[]})");
    ASSERT_TRUE(commands::shield_add(state, "/srv"));
    EXPECT_EQ(*commands::rt_protect(state, true),
              (json{{"dirs", {"/home/u/Downloads"}}, {"on", true}}));
    write_file(dir.path("f"), "x");
    ASSERT_TRUE(commands::av_quarantine(state, dir.path("f")));
    ASSERT_TRUE(commands::exclusion_add(state, "/excluded"));
    EXPECT_EQ(
        commands::status(state)->dump(),
        R"({"quarantine_count":1,"rt_dirs":["/home/u/Downloads"],"rt_on":true,"shield":["/srv"]})");
    EXPECT_EQ(commands::rt_protect(state, false)->at("on"), false);
    EXPECT_EQ(commands::status(state)->at("rt_on"), false);
    // A fresh state knows nothing of the earlier one.
    auto fresh = make_initial_state();
    EXPECT_EQ(commands::status(*fresh)->dump(),
              R"({"quarantine_count":0,"rt_dirs":[],"rt_on":false,"shield":[]})");
}

TEST(Shield, AddAndRemove) {
    TempTree dir;
    auto state = make_state(dir);
    using Step = std::function<Result<json>()>;
    struct Case {
        std::string name;
        Step step;
        json folders;
    };
    auto add = [&](std::string f) {
        return [&state, f] { return commands::shield_add(state, f); };
    };
    auto rm = [&](std::string f) {
        return [&state, f] { return commands::shield_remove(state, f); };
    };
    const Case steps[] = {
        {"empty at first", [&] { return commands::shield_folders(state); }, json::array()},
        {"add one", add("/a"), {"/a"}},
        {"add it again: listed once", add("/a"), {"/a"}},
        {"a trailing slash is another text", add("/a/"), {"/a", "/a/"}},
        {"the empty text is valid", add(""), {"/a", "/a/", ""}},
        {"remove what is not there", rm("/b"), {"/a", "/a/", ""}},
        {"remove the second", rm("/a/"), {"/a", ""}},
        {"add a third", add("/c"), {"/a", "", "/c"}},
        {"remove the empty text", rm(""), {"/a", "/c"}},
        {"listed in order", [&] { return commands::shield_folders(state); }, {"/a", "/c"}},
    };
    for (const auto& c : steps) {
        SCOPED_TRACE(c.name);
        auto r = c.step();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (json{{"folders", c.folders}}));
    }
}

TEST(Settings, ExclusionsSchedulesAndHistoryKeepNothing) {
    TempTree dir;
    auto state = make_state(dir);
    struct Case {
        std::string name;
        std::function<Result<json>()> call;
        std::string reply;
    } cases[] = {
        {"exclusion_add echoes", [&] { return commands::exclusion_add(state, "/tmp/x"); },
         R"({"added":"/tmp/x"})"},
        {"exclusions stays empty", [&] { return commands::exclusions(state); }, R"({"paths":[]})"},
        {"exclusion_remove echoes", [&] { return commands::exclusion_remove(state, ""); },
         R"({"removed":""})"},
        {"schedule_add echoes both",
         [&] { return commands::schedule_add(state, "weird mode", "not a time"); },
         R"({"added":{"mode":"weird mode","time":"not a time"}})"},
        {"schedule stays empty", [&] { return commands::schedule(state); }, R"({"items":[]})"},
        {"schedule_remove of an id never handed out",
         [&] { return commands::schedule_remove(state, "42"); }, R"({"removed":"42"})"},
        {"history stays empty after a scan",
         [&] {
             (void)commands::av_scan(state, "custom", dir.root());
             return commands::history(state);
         },
         R"({"events":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dump(), c.reply);
    }
}

TEST(AvScan, Replies) {
    TempTree dir;
    auto state = make_state(dir);
    write_file(dir.path("home/inf"), eicar());
    write_file(dir.path("home/docs/clean"), "x");
    write_file(dir.path("cwd/only-here"), "x");
    EnvGuard home_guard("HOME");
    CwdGuard cwd_guard;
    fs::current_path(dir.path("cwd"));
    const std::string home = dir.path("home");
    const json home_files = {{{"path", home + "/inf"}, {"signature", "EICAR-Test-File"}}};
    struct Case {
        std::string name;
        std::optional<std::string> home; // nullopt: unset
        std::string mode;
        std::optional<std::string> path;
        std::string reply; // the whole reply, or "!" and the failure
    } cases[] = {
        {"quick scans HOME", home, "quick", std::nullopt,
         R"({"files":[{"path":")" + home +
             R"(/inf","signature":"EICAR-Test-File"}],"infected":1,"mode":"quick","root":")" +
             home + R"(","scanned":2})"},
        {"full scans HOME and ignores the path", home, "full", "/nonexistent",
         R"({"files":[{"path":")" + home +
             R"(/inf","signature":"EICAR-Test-File"}],"infected":1,"mode":"full","root":")" + home +
             R"(","scanned":2})"},
        {"HOME unset scans the working folder", std::nullopt, "full", std::nullopt,
         R"({"files":[],"infected":0,"mode":"full","root":".","scanned":1})"},
        {"custom without a path", home, "custom", std::nullopt,
         R"({"files":[],"infected":0,"mode":"custom","root":".","scanned":1})"},
        {"custom on a missing path counts it", home, "custom", dir.path("missing"),
         R"({"files":[],"infected":0,"mode":"custom","root":")" + dir.path("missing") +
             R"(","scanned":1})"},
        {"custom on the infected file", home, "custom", home + "/inf",
         R"({"files":[{"path":")" + home +
             R"(/inf","signature":"EICAR-Test-File"}],"infected":1,"mode":"custom","root":")" +
             home + R"(/inf","scanned":1})"},
        {"Quick", home, "Quick", std::nullopt, "!unknown scan mode"},
        {"empty mode", home, "", std::nullopt, "!unknown scan mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.home)
            ::setenv("HOME", c.home->c_str(), 1);
        else
            ::unsetenv("HOME");
        auto r = commands::av_scan(state, c.mode, c.path);
        if (c.reply.starts_with("!")) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.reply.substr(1));
        } else {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r->dump(), c.reply);
        }
    }
}

TEST(AvScan, NamesThatAreNotUtf8AreReplaced) {
    TempTree dir;
    auto state = make_state(dir);
    write_file(dir.path("bad\xff"
                        "name"),
               eicar());
    auto r = commands::av_scan(state, "custom", dir.root());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["files"][0]["path"], dir.path("bad\xef\xbf\xbdname"));
    EXPECT_NO_THROW((void)r->dump());
}

TEST(UsbScanAndDownloadCheck, Replies) {
    TempTree dir;
    auto state = make_state(dir);
    write_file(dir.path("usb/inf"), eicar());
    write_file(dir.path("usb/clean"), "x");
    write_file(dir.path("usb/sub/deep"), eicar());
    struct Case {
        std::string name;
        std::function<Result<json>()> call;
        std::string reply;
    } cases[] = {
        {"usb_scan of a medium", [&] { return commands::usb_scan(state, dir.path("usb")); },
         R"({"infected":[{"path":")" + dir.path("usb/inf") +
             R"(","signature":"EICAR-Test-File"}],"path":")" + dir.path("usb") +
             R"(","scanned":3})"},
        {"usb_scan of a file", [&] { return commands::usb_scan(state, dir.path("usb/inf")); },
         R"({"infected":[],"path":")" + dir.path("usb/inf") + R"(","scanned":0})"},
        {"download_check of an infected file",
         [&] { return commands::download_check(state, dir.path("usb/inf")); },
         R"({"infected":true,"path":")" + dir.path("usb/inf") +
             R"(","signature":"EICAR-Test-File"})"},
        {"download_check of a clean file",
         [&] { return commands::download_check(state, dir.path("usb/clean")); },
         R"({"infected":false,"path":")" + dir.path("usb/clean") + R"(","signature":null})"},
        {"download_check of a folder",
         [&] { return commands::download_check(state, dir.path("usb")); },
         R"({"infected":false,"path":")" + dir.path("usb") + R"(","signature":null})"},
        {"download_check of a missing path",
         [&] { return commands::download_check(state, "no/such/file"); },
         R"({"infected":false,"path":"no/such/file","signature":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dump(), c.reply);
    }
}

// What ufw, ss and curl print, read as the commands read it.
TEST(ToolOutput, FirewallRules) {
    const std::string text = "Status: active\r\n"
                             "Logging: on (low)\n"
                             "Default: deny (incoming), allow (outgoing), disabled (routed)\n"
                             "\n"
                             "To                         Action      From\n"
                             "--                         ------      ----\n"
                             "   22/tcp      ALLOW IN    Anywhere   \r\n"
                             "8080                       DENY IN     Anywhere\n"
                             "\t443 (v6)   ALLOW IN  Anywhere (v6)";
    EXPECT_EQ(list_firewall_rules(text),
              (std::vector<std::string>{"22/tcp      ALLOW IN    Anywhere",
                                        "443 (v6)   ALLOW IN  Anywhere (v6)"}));
    EXPECT_TRUE(list_firewall_rules("").empty());
}

TEST(ToolOutput, Connections) {
    const std::string text =
        "Netid State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n"
        "tcp   ESTAB  0      0      127.0.0.1:40000     127.0.0.1:443     "
        "users:((\"curl\",pid=7,fd=5))\n"
        "tcp   ESTAB  0      0      [::1]:22    [::1]:50000\n"
        "udp   ESTAB 0 0 10.0.0.2:5353\n"
        "tcp   LISTEN 0      128    0.0.0.0:22          0.0.0.0:*         "
        "users:((\"sshd\",pid=1,fd=3))\n"
        "tcp   TIME-WAIT 0   0      127.0.0.1:1         127.0.0.1:2\n";
    EXPECT_EQ(inspect_connections(text),
              (std::vector<Connection>{
                  {"127.0.0.1:40000", "127.0.0.1:443", "users:((\"curl\",pid=7,fd=5))"},
                  {"[::1]:22", "[::1]:50000", ""},
                  {"10.0.0.2:5353", "", ""},
              }));
}

TEST(ToolOutput, UfwArgumentsAndMirrorAnswer) {
    struct Case {
        std::string action;
        std::optional<uint16_t> port;
        std::vector<std::string> args;
    } cases[] = {
        {"allow", 22, {"allow", "from", "any", "to", "any", "port", "22"}},
        {"ALLOW", 8080, {"deny", "from", "any", "to", "any", "port", "8080"}},
        {"reject", 0, {"deny", "from", "any", "to", "any", "port", "0"}},
        {"", 65535, {"deny", "from", "any", "to", "any", "port", "65535"}},
        {"allow", std::nullopt, {"allow"}},
        {"deny", std::nullopt, {"deny"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(ufw_rule_args(c.action, c.port), c.args);
    }
    for (auto [out, online] : {std::pair{"200", true},
                               {" 200\n", true},
                               {"404", false},
                               {"000", false},
                               {"", false},
                               {"2000", false}}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(mirror_answered(out), online);
    }
}

} // namespace
