// The command bodies called as the dispatcher calls them: the gate, the lock and
// its poisoning, status, the scans' replies and the protection settings.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "security_suite/commands.hpp"
#include "security_suite/tools.hpp"
#include "test_support.hpp"

namespace {

using namespace velto::security_suite;
using namespace suite_test;
using nlohmann::json;
using velto::Result;

SuiteState make_state(const TempDir& dir) {
    return SuiteState(
        SuiteSettings{.quarantine_dir = dir / "quarantine", .web_origin = "https://127.0.0.1:9"});
}

struct Named {
    std::string name;
    std::function<Result<json>(SuiteState&, std::string_view)> call;
    bool takes_lock = true;
};

// Every command, with arguments that would succeed (or at least do nothing
// harmful): the programs they would run are not reached in these tests, since
// the gate or the lock refuses first.
std::vector<Named> all_commands(const std::string& file) {
    using namespace commands;
    return {
        {"status", [](auto& s, auto a) { return status(s, a); }},
        {"av_scan", [=](auto& s, auto a) { return av_scan(s, a, "custom", file); }, false},
        {"usb_scan", [=](auto& s, auto a) { return usb_scan(s, a, file); }},
        {"download_check", [=](auto& s, auto a) { return download_check(s, a, file); }},
        {"av_quarantine", [=](auto& s, auto a) { return av_quarantine(s, a, file); }},
        {"av_quarantine_list", [](auto& s, auto a) { return av_quarantine_list(s, a); }},
        {"av_quarantine_restore", [](auto& s, auto a) { return av_quarantine_restore(s, a, "f"); }},
        {"av_quarantine_delete", [](auto& s, auto a) { return av_quarantine_delete(s, a, "f"); }},
        {"shield_folders", [](auto& s, auto a) { return shield_folders(s, a); }},
        {"shield_add", [](auto& s, auto a) { return shield_add(s, a, "/a"); }},
        {"shield_remove", [](auto& s, auto a) { return shield_remove(s, a, "/a"); }},
        {"rt_protect", [](auto& s, auto a) { return rt_protect(s, a, true); }},
        {"exclusions", [](auto& s, auto a) { return exclusions(s, a); }},
        {"exclusion_add", [](auto& s, auto a) { return exclusion_add(s, a, "/x"); }},
        {"exclusion_remove", [](auto& s, auto a) { return exclusion_remove(s, a, "/x"); }},
        {"schedule", [](auto& s, auto a) { return schedule(s, a); }},
        {"schedule_add", [](auto& s, auto a) { return schedule_add(s, a, "quick", "09:00"); }},
        {"schedule_remove", [](auto& s, auto a) { return schedule_remove(s, a, "1"); }},
        {"history", [](auto& s, auto a) { return history(s, a); }},
        {"fw_rules", [](auto& s, auto a) { return fw_rules(s, a); }},
        {"fw_set_rule",
         [](auto& s, auto a) { return fw_set_rule(s, a, "ssh", "allow", uint16_t{22}); }},
        {"net_inspect", [](auto& s, auto a) { return net_inspect(s, a); }},
        {"av_update", [](auto& s, auto a) { return av_update(s, a); }},
    };
}

TEST(Gate, OtherBuildsRefuseEveryCommandAndTouchNothing) {
    TempDir dir;
    write_file(dir / "f", eicar());
    auto state = make_state(dir);
    const auto commands = all_commands(dir / "f");
    ASSERT_EQ(commands.size(), 23u);
    const std::string_view refusing[] = {
        kOtherApp,
        "https://web.velto.example/app/security-suitcase",
        "https://web.velto.example/appsecurity-suite", // no slash before the panel name
        "",
    };
    for (auto address : refusing) {
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(address) + " " + c.name);
            auto r = c.call(state, address);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, kGateText);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "quarantine"));
    EXPECT_EQ(*commands::status(state, kSuiteApp), (json{{"quarantine_count", 0},
                                                         {"rt_dirs", json::array()},
                                                         {"rt_on", false},
                                                         {"shield", json::array()}}));
}

TEST(Gate, PanelPathAnywhereInTheAddressPasses) {
    TempDir dir;
    auto state = make_state(dir);
    for (std::string_view address :
         {kSuiteApp, std::string_view("https://web.velto.example/app/security-suite"),
          std::string_view("http://other/x/app/security-suite/more?q")}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(commands::status(state, address));
    }
}

TEST(Lock, PoisonedLockAnswersBusyAndScanStillRuns) {
    TempDir dir;
    write_file(dir / "f", eicar());
    auto state = make_state(dir);
    try {
        auto guard = state.guarded().lock("busy");
        ASSERT_TRUE(guard);
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    for (const auto& c : all_commands(dir / "f")) {
        SCOPED_TRACE(c.name);
        auto r = c.call(state, kSuiteApp);
        if (c.takes_lock) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, "busy");
        } else {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ((*r)["infected"], 1);
        }
    }
    // Still refused at the gate first in another build.
    EXPECT_EQ(commands::status(state, kOtherApp).error().text, kGateText);
    EXPECT_FALSE(fs::exists(dir / "quarantine"));
}

TEST(Status, InitialValuesAndChanges) {
    TempDir dir;
    SuiteState state(
        SuiteSettings{.quarantine_dir = dir / "q", .web_origin = ""},
        SuiteData{
            .shield = {}, .rt_dirs = {"/home/u/Downloads"}, .quarantine = {}, .rt_on = false});
    EXPECT_EQ(
        commands::status(state, kSuiteApp)->dump(),
        R"({"quarantine_count":0,"rt_dirs":["/home/u/Downloads"],"rt_on":false,"shield":[]})");
    ASSERT_TRUE(commands::shield_add(state, kSuiteApp, "/srv"));
    EXPECT_EQ(*commands::rt_protect(state, kSuiteApp, true),
              (json{{"dirs", {"/home/u/Downloads"}}, {"on", true}}));
    write_file(dir / "f", "x");
    ASSERT_TRUE(commands::av_quarantine(state, kSuiteApp, dir / "f"));
    ASSERT_TRUE(commands::exclusion_add(state, kSuiteApp, "/excluded"));
    EXPECT_EQ(
        commands::status(state, kSuiteApp)->dump(),
        R"({"quarantine_count":1,"rt_dirs":["/home/u/Downloads"],"rt_on":true,"shield":["/srv"]})");
    EXPECT_EQ(commands::rt_protect(state, kSuiteApp, false)->at("on"), false);
    EXPECT_EQ(commands::status(state, kSuiteApp)->at("rt_on"), false);
    // A fresh state knows nothing of the earlier one.
    auto fresh = make_initial_state();
    EXPECT_EQ(commands::status(*fresh, kSuiteApp)->dump(),
              R"({"quarantine_count":0,"rt_dirs":[],"rt_on":false,"shield":[]})");
}

TEST(Shield, AddAndRemove) {
    TempDir dir;
    auto state = make_state(dir);
    using Step = std::function<Result<json>()>;
    struct Case {
        std::string name;
        Step step;
        json folders;
    };
    auto add = [&](std::string f) {
        return [&state, f] { return commands::shield_add(state, kSuiteApp, f); };
    };
    auto rm = [&](std::string f) {
        return [&state, f] { return commands::shield_remove(state, kSuiteApp, f); };
    };
    const Case steps[] = {
        {"empty at first", [&] { return commands::shield_folders(state, kSuiteApp); },
         json::array()},
        {"add one", add("/a"), {"/a"}},
        {"add it again: listed once", add("/a"), {"/a"}},
        {"a trailing slash is another text", add("/a/"), {"/a", "/a/"}},
        {"the empty text is valid", add(""), {"/a", "/a/", ""}},
        {"remove what is not there", rm("/b"), {"/a", "/a/", ""}},
        {"remove the second", rm("/a/"), {"/a", ""}},
        {"add a third", add("/c"), {"/a", "", "/c"}},
        {"remove the empty text", rm(""), {"/a", "/c"}},
        {"listed in order",
         [&] { return commands::shield_folders(state, kSuiteApp); },
         {"/a", "/c"}},
    };
    for (const auto& c : steps) {
        SCOPED_TRACE(c.name);
        auto r = c.step();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (json{{"folders", c.folders}}));
    }
}

TEST(Settings, ExclusionsSchedulesAndHistoryKeepNothing) {
    TempDir dir;
    auto state = make_state(dir);
    struct Case {
        std::string name;
        std::function<Result<json>()> call;
        std::string reply;
    } cases[] = {
        {"exclusion_add echoes",
         [&] { return commands::exclusion_add(state, kSuiteApp, "/tmp/x"); },
         R"({"added":"/tmp/x"})"},
        {"exclusions stays empty", [&] { return commands::exclusions(state, kSuiteApp); },
         R"({"paths":[]})"},
        {"exclusion_remove echoes",
         [&] { return commands::exclusion_remove(state, kSuiteApp, ""); }, R"({"removed":""})"},
        {"schedule_add echoes both",
         [&] { return commands::schedule_add(state, kSuiteApp, "weird mode", "not a time"); },
         R"({"added":{"mode":"weird mode","time":"not a time"}})"},
        {"schedule stays empty", [&] { return commands::schedule(state, kSuiteApp); },
         R"({"items":[]})"},
        {"schedule_remove of an id never handed out",
         [&] { return commands::schedule_remove(state, kSuiteApp, "42"); }, R"({"removed":"42"})"},
        {"history stays empty after a scan",
         [&] {
             (void)commands::av_scan(state, kSuiteApp, "custom", dir.path());
             return commands::history(state, kSuiteApp);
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
    TempDir dir;
    auto state = make_state(dir);
    write_file(dir / "home/inf", eicar());
    write_file(dir / "home/docs/clean", "x");
    write_file(dir / "cwd/only-here", "x");
    EnvGuard home_guard("HOME");
    CwdGuard cwd_guard;
    fs::current_path(dir / "cwd");
    const std::string home = dir / "home";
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
        {"custom on a missing path counts it", home, "custom", dir / "missing",
         R"({"files":[],"infected":0,"mode":"custom","root":")" + (dir / "missing") +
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
        auto r = commands::av_scan(state, kSuiteApp, c.mode, c.path);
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
    TempDir dir;
    auto state = make_state(dir);
    write_file(dir / "bad\xff"
                     "name",
               eicar());
    auto r = commands::av_scan(state, kSuiteApp, "custom", dir.path());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["files"][0]["path"], dir / "bad\xef\xbf\xbdname");
    EXPECT_NO_THROW((void)r->dump());
}

TEST(UsbScanAndDownloadCheck, Replies) {
    TempDir dir;
    auto state = make_state(dir);
    write_file(dir / "usb/inf", eicar());
    write_file(dir / "usb/clean", "x");
    write_file(dir / "usb/sub/deep", eicar());
    struct Case {
        std::string name;
        std::function<Result<json>()> call;
        std::string reply;
    } cases[] = {
        {"usb_scan of a medium", [&] { return commands::usb_scan(state, kSuiteApp, dir / "usb"); },
         R"({"infected":[{"path":")" + (dir / "usb/inf") +
             R"(","signature":"EICAR-Test-File"}],"path":")" + (dir / "usb") + R"(","scanned":3})"},
        {"usb_scan of a file",
         [&] { return commands::usb_scan(state, kSuiteApp, dir / "usb/inf"); },
         R"({"infected":[],"path":")" + (dir / "usb/inf") + R"(","scanned":0})"},
        {"download_check of an infected file",
         [&] { return commands::download_check(state, kSuiteApp, dir / "usb/inf"); },
         R"({"infected":true,"path":")" + (dir / "usb/inf") +
             R"(","signature":"EICAR-Test-File"})"},
        {"download_check of a clean file",
         [&] { return commands::download_check(state, kSuiteApp, dir / "usb/clean"); },
         R"({"infected":false,"path":")" + (dir / "usb/clean") + R"(","signature":null})"},
        {"download_check of a folder",
         [&] { return commands::download_check(state, kSuiteApp, dir / "usb"); },
         R"({"infected":false,"path":")" + (dir / "usb") + R"(","signature":null})"},
        {"download_check of a missing path",
         [&] { return commands::download_check(state, kSuiteApp, "no/such/file"); },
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
