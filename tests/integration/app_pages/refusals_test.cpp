// Refusals through real pages: the access table grants no security-suite command to any
// page, even in velto-security-suite; and in velto-work every app family's commands are
// refused (the state parameter where the command takes one, else the family's gate), with
// nothing run.

#include <thread>

#include <gtest/gtest.h>

#include "app_harness.hpp"

namespace app_pages {
namespace {

struct Refusal {
    const char* cmd;
    json args;
    std::string expected;
};

// The index keeps names unique when a command has several rows, as in "0 av_scan" and "1 av_scan".
// Report stores results by name, so equal names would merge and run_plan would throw over the
// differing counts.
json steps_of(const std::vector<Refusal>& cases) {
    json steps = json::array();
    for (size_t i = 0; i < cases.size(); ++i)
        steps.push_back(step(std::to_string(i) + " " + cases[i].cmd, cases[i].cmd, cases[i].args));
    return steps;
}

// A command that was accepted yields a text starting with "ok ", which matches none of the
// expected refusals. The checks are non-fatal, so one wrong row does not hide those after it.
void expect_outcomes(const Report& report, const std::vector<Refusal>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].cmd);
        EXPECT_EQ(report.outcome(std::to_string(i) + " " + cases[i].cmd), cases[i].expected);
    }
}

TEST(SecuritySuite, NoSuiteCommandReachesTheDispatcherFromAPage) {
    const fs::path home = rig::env("HOME");
    // Each of these is sent with no arguments at all. Together with the well-formed rows below,
    // this shows that the refusal is the same whatever the arguments are.
    const char* names[] = {"av_quarantine",
                           "av_quarantine_delete",
                           "av_quarantine_list",
                           "av_quarantine_restore",
                           "av_scan",
                           "av_update",
                           "download_check",
                           "exclusion_add",
                           "exclusion_remove",
                           "exclusions",
                           "fw_rules",
                           "fw_set_rule",
                           "history",
                           "net_inspect",
                           "rt_protect",
                           "schedule",
                           "schedule_add",
                           "schedule_remove",
                           "shield_add",
                           "shield_folders",
                           "shield_remove",
                           "status",
                           "usb_scan"};
    // Not const, because the loop below appends one row per name. These five take indexes 0 to 4,
    // so the first appended step is "5 av_quarantine".
    std::vector<Refusal> cases = {
        // Well-formed arguments: the refusal is the access table's, not an argument check.
        {"av_scan", {{"mode", "quick"}}, "Command av_scan not allowed by ACL"},
        {"av_scan",
         {{"mode", "custom"}, {"path", home.string()}},
         "Command av_scan not allowed by ACL"},
        {"status", json::object(), "Command status not allowed by ACL"},
        {"fw_set_rule",
         {{"name", "r"}, {"action", "allow"}, {"port", 22}},
         "Command fw_set_rule not allowed by ACL"},
        {"av_quarantine",
         {{"path", (home / "x.txt").string()}},
         "Command av_quarantine not allowed by ACL"},
    };
    // Refusal keeps only the pointer to the command, so it must refer to text that outlives the
    // row; the string literals in `names` do.
    for (const char* n : names)
        cases.push_back({n, json::object(), std::string("Command ") + n + " not allowed by ACL"});
    // The av_quarantine row names this file. It has to exist before the app starts, so that
    // finding it afterwards means it was left alone.
    write_text(home / "x.txt", "x");

    std::unique_ptr<App> app;
    Report report = run_plan(app, VELTO_SECURITY_SUITE, "security-suite", steps_of(cases));
    // Non-fatal, so the outcomes are still compared if the app has exited after sending its
    // report.
    EXPECT_TRUE(app->running());
    expect_outcomes(report, cases);
    EXPECT_TRUE(rig::standin_calls("ufw").empty()) << "fw_set_rule ran ufw";
    EXPECT_TRUE(fs::exists(home / "x.txt"));
}

TEST(WorkApp, EveryAppFamilyIsRefused) {
    const fs::path home = rig::env("HOME");
    const std::string h = home.string();
    // Builds the refusal for a command whose state parameter cannot be resolved in this app. The
    // command's name is part of the text, so it cannot be a shared constant like the gate messages
    // below.
    const auto unregistered = [](const char* cmd) {
        return std::string("state `state` of command `") + cmd + "` was never registered";
    };
    const std::string terminal = "terminal commands are only available in the Terminal app";
    const std::string files = "file commands are only available in the File Manager app";
    const std::string monitor =
        "system monitor commands are only available in the System Monitor app";
    const std::string remote = "not the remote-desktop app";
    // The file rows below point at this file, and the checks at the end expect it to be the only
    // thing in w, unchanged.
    write_text(home / "w/a.txt", "a");
    // The expected text also tells which check answered first. fm_list with a path reaches the
    // family's gate, while fm_list without one stops at the argument check; pty_resize without its
    // sizes still reports the missing state. Changing the order of those checks in a command
    // therefore breaks rows here, even though the command is still refused.
    const std::vector<Refusal> cases = {
        // terminal: the table is registered in the terminal app only
        {"pty_spawn", json::object(), unregistered("pty_spawn")},
        {"pty_spawn", {{"shell", "/bin/sh"}}, unregistered("pty_spawn")},
        {"pty_write", {{"id", 1}, {"data", "x"}}, unregistered("pty_write")},
        {"pty_resize", {{"id", 1}, {"cols", 80}, {"rows", 24}}, unregistered("pty_resize")},
        {"pty_resize",
         {{"id", 1}},
         unregistered("pty_resize")}, // the state comes before the arguments
        {"pty_kill", {{"id", 1}}, unregistered("pty_kill")},
        {"pty_shells", json::object(), terminal},
        // file manager: no state, the gate after the arguments
        {"fm_roots", json::object(), files},
        {"fm_list", {{"path", h}}, files},
        {"fm_props", {{"path", h}}, files},
        {"fm_search", {{"root", h}, {"query", "a"}}, files},
        {"fm_preview", {{"path", h + "/w/a.txt"}}, files},
        {"fm_open", {{"path", h + "/w/a.txt"}}, files},
        {"fm_new_file", {{"path", h + "/w/new.txt"}}, files},
        {"fm_mkdir", {{"path", h + "/w/made"}}, files},
        {"fm_rename", {{"path", h + "/w/a.txt"}, {"name", "b.txt"}}, files},
        {"fm_copy", {{"sources", {h + "/w/a.txt"}}, {"dest", h}}, files},
        {"fm_move", {{"sources", {h + "/w/a.txt"}}, {"dest", h}}, files},
        {"fm_trash", {{"paths", {h + "/w/a.txt"}}}, files},
        {"fm_list", json::object(),
         "invalid args `path` for command `fm_list`: command fm_list missing required key path"},
        // system monitor: its state in its own app only; the others reach the gate
        {"sysmon_snapshot", json::object(), unregistered("sysmon_snapshot")},
        {"sysmon_processes", json::object(), unregistered("sysmon_processes")},
        {"sysmon_kill", {{"pid", 1}}, unregistered("sysmon_kill")},
        {"sysmon_gpus", json::object(), unregistered("sysmon_gpus")},
        {"sysmon_priority", {{"pid", 1}, {"level", "low"}}, monitor},
        {"sysmon_services", json::object(), monitor},
        {"sysmon_startup", json::object(), monitor},
        {"sysmon_run", {{"cmd", "touch \"$HOME/w/ran\""}}, monitor},
        {"sysmon_app_windows", json::object(), monitor},
        // remote desktop: the gate comes before the password rules
        {"velto_rd_info", json::object(), remote},
        {"velto_rd_start", json::object(), remote},
        {"velto_rd_new_password", json::object(), remote},
        {"velto_rd_set_password", {{"password", "abcd-1234"}}, remote},
        {"velto_rd_set_password", {{"password", "short"}}, remote},
        // security suite: not granted to pages at all
        {"av_scan", {{"mode", "quick"}}, "Command av_scan not allowed by ACL"},
        {"status", json::object(), "Command status not allowed by ACL"},
    };

    std::unique_ptr<App> app;
    Report report = run_plan(app, VELTO_WORK, "work", steps_of(cases));
    EXPECT_TRUE(app->running());
    expect_outcomes(report, cases);

    // Nothing ran (a detached command line would have had time to leave its file).
    std::this_thread::sleep_for(300ms);
    // Rows that ran would leave traces here: fm_new_file a new.txt, fm_mkdir a folder `made`,
    // fm_rename a b.txt and sysmon_run a file `ran`.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(home / "w"))
        left.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, but a single expected name needs no sorting. It also
    // fails if fm_move or fm_trash took a.txt away.
    EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(rig::read_file(home / "w/a.txt"), "a");
    EXPECT_FALSE(fs::exists(home / ".local/share/Trash/files/a.txt"));
    // Catches effects outside the folder: in their own apps, fm_open goes through xdg-open,
    // velto_rd_start through systemctl and velto_rd_set_password through pkexec.
    for (const char* standin : {"xdg-open", "systemctl", "pkexec", "nvidia-smi"})
        EXPECT_TRUE(rig::standin_calls(standin).empty()) << standin << " was run";
}

} // namespace
} // namespace app_pages
