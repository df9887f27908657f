// Command bodies that need no state: services (through a systemctl stand-in, since
// systemctl cannot run here), start-up entries in a temporary HOME, running a
// command line, application windows. Their gate is the dispatcher's
// (tests/unit/dispatcher).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "system_monitor/commands.hpp"
#include "system_monitor/listings.hpp"
#include "system_monitor/startup.hpp"
#include "test_support.hpp"

namespace velto::system_monitor {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::TempTree;

TEST(ListServices, Lines) {
    std::string text = "ssh.service loaded active running OpenBSD Secure Shell server\n"
                       "cron.service   loaded   active   running    Regular  background\tprogram\n"
                       "four.service loaded inactive dead\r\n"
                       "three.service loaded active\n"
                       "\n"
                       "gone.service not-found inactive dead gone.service\n";
    std::vector<std::string> got;
    for (const auto& s : list_services(text))
        got.push_back(s.name + "|" + s.start_type + "|" + s.status + "|" + s.display_name);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "ssh.service|loaded|active/running|OpenBSD Secure Shell server",
                       "cron.service|loaded|active/running|Regular background program",
                       "four.service|loaded|inactive/dead|",
                       "gone.service|not-found|inactive/dead|gone.service",
                   }));
}

TEST(ServicesCommand, RecordsFromASystemctlStandIn) {
    TempTree t;
    t.program("bin/systemctl",
              "#!/bin/sh\n"
              "printf '%s|' \"$@\" > \"" +
                  t.path("args") +
                  "\"\n"
                  "printf 'ssh.service loaded active running OpenBSD Secure Shell server\\r\\n'\n"
                  "printf 'four.service loaded active exited\\n'\n"
                  "printf 'three.service loaded active\\n'\n"
                  "printf 'bad\\377.service loaded failed failed A b\\n'\n"
                  "echo 'some warning' >&2\n"
                  "exit 3\n");
    test::ScopedPathPrefix path(t.path("bin"));
    auto r = commands::sysmon_services();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, json::parse(R"({"services":[
        {"DisplayName":"OpenBSD Secure Shell server","Name":"ssh.service","StartType":"loaded","Status":"active/running"},
        {"DisplayName":"","Name":"four.service","StartType":"loaded","Status":"active/exited"},
        {"DisplayName":"A b","Name":"bad\ufffd.service","StartType":"loaded","Status":"failed/failed"}]})"));
    EXPECT_EQ(read_file(t.path("args")),
              "list-units|--type=service|--all|--no-legend|--plain|--no-pager|");
}

TEST(ServicesCommand, NoServiceManagerGivesAnEmptyList) {
    // PID 1 here is not a service manager, so a real systemctl prints nothing on its
    // standard output; without any systemctl the text is empty as well.
    auto r = commands::sysmon_services();
    ASSERT_TRUE(r.has_value());
    if (::access("/run/systemd/system", F_OK) == 0)
        GTEST_SKIP() << "this machine runs a service manager";
    EXPECT_EQ(*r, json::parse(R"({"services":[]})"));
}

TEST(FindKeyValue, FirstLineStartingWithTheKey) {
    struct Case {
        const char* name;
        std::string text;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"plain", "[Desktop Entry]\nName=Editor\n", "Name", "Editor"},
        {"empty value is found", "Name=\n", "Name", ""},
        {"blanks around =", "Name = Editor\n", "Name", std::nullopt},
        {"leading blank", " Name=Editor\n", "Name", std::nullopt},
        {"localised key", "Name[de]=Bearbeiter\n", "Name", std::nullopt},
        {"longer key", "Names=x\n", "Name", std::nullopt},
        {"further = kept", "Exec=env A=1 run\n", "Exec", "env A=1 run"},
        {"first line wins", "Hidden=false\n[Other]\nHidden=true\n", "Hidden", "false"},
        {"crlf", "Name=Editor\r\nExec=x\r\n", "Name", "Editor"},
        {"cr at the very end stays", "Name=Editor\r", "Name", "Editor\r"},
        {"comment line", "# Name=Editor\n", "Name", std::nullopt},
        {"case sensitive", "name=Editor\n", "Name", std::nullopt},
        {"value not trimmed", "Name=  Editor \n", "Name", "  Editor "},
        {"empty text", "", "Name", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_key_value(c.text, c.key), c.value);
    }
}

TEST(StartupCommand, UserEntriesFirstThenTheSystemFolder) {
    TempTree t;
    const std::string dir = ".config/autostart/";
    t.file(dir + "editor.desktop",
           "[Desktop Entry]\nName[fa]=ویرایشگر\nName=Editor\nExec=editor --hidden\n");
    t.file(dir + "noname.desktop", "[Desktop Entry]\nExec=run-me\n");
    t.file(dir + "hidden.desktop", "Name=Off\nHidden=true\n");
    t.file(dir + "capital.desktop", "Name=Capital\nHidden=True\n");
    t.file(dir + "blank.desktop", "Name=Blank\nHidden= true\n");
    t.file(dir + "emptyexec.desktop", "Name=EmptyExec\nExec=\n");
    t.file(dir + "latin1.desktop", "Name=Caf\xe9\n"); // not UTF-8: read as empty
    t.file(dir + ".desktop", "Name=OnlyAnExtension\n");
    t.file(dir + "notes.txt", "Name=Text\n");
    t.file(dir + "old.desktop.bak", "Name=Backup\n");
    t.dir(dir + "folder.desktop");
    test::ScopedEnv home("HOME", t.root());

    auto r = commands::sysmon_startup();
    ASSERT_TRUE(r.has_value());
    const json& list = (*r)["startup"];
    std::string user_folder = t.root() + "/.config/autostart";
    std::map<std::string, json> user;
    size_t i = 0;
    for (; i < list.size() && list[i]["Location"] == user_folder; ++i)
        user[list[i]["Name"].get<std::string>()] = list[i];
    // The rest is /etc/xdg/autostart, after all of the user's entries.
    for (size_t j = i; j < list.size(); ++j)
        EXPECT_EQ(list[j]["Location"], "/etc/xdg/autostart") << list[j];
    size_t system_entries = list_startup_entries({"/etc/xdg/autostart"}).size();
    EXPECT_EQ(list.size() - i, system_entries);

    auto rec = [](const char* name, json command, const std::string& location, bool enabled) {
        return json{
            {"Name", name}, {"Command", command}, {"Location", location}, {"Enabled", enabled}};
    };
    EXPECT_EQ(user, (std::map<std::string, json>{
                        {"Editor", rec("Editor", "editor --hidden", user_folder, true)},
                        {"noname", rec("noname", "run-me", user_folder, true)},
                        {"Off", rec("Off", nullptr, user_folder, false)},
                        {"Capital", rec("Capital", nullptr, user_folder, true)},
                        {"Blank", rec("Blank", nullptr, user_folder, true)},
                        {"EmptyExec", rec("EmptyExec", "", user_folder, true)},
                        {"latin1", rec("latin1", nullptr, user_folder, true)},
                        {"folder", rec("folder", nullptr, user_folder, true)},
                    }));
}

TEST(StartupCommand, WithoutHomeTheUserFolderIsRelativeToTheRoot) {
    EXPECT_EQ(user_autostart_folder(std::nullopt), "/.config/autostart");
    {
        test::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(home_from_environment(), std::nullopt);
    }
    {
        test::ScopedEnv home("HOME", std::string("/home/b\xff"));
        EXPECT_EQ(home_from_environment(), std::nullopt);
    }
    TempTree t;
    test::ScopedEnv home("HOME", t.root() + "/no-such-home");
    auto r = commands::sysmon_startup();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["startup"].size(), list_startup_entries({"/etc/xdg/autostart"}).size());
}

std::optional<pid_t> find_process_with_cmdline(const std::string& cmdline) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (read_file(e.path().string() + "/cmdline") == cmdline)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

TEST(RunCommand, StartsDetachedInANewSession) {
    std::string marker = "velto-sysmon-run-" + std::to_string(::getpid());
    std::string line = "sleep 1000; : " + marker;
    auto r = commands::sysmon_run("  " + line + " \n");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, nullptr);

    std::string cmdline = std::string("sh\0-c\0", 6) + line + std::string(1, '\0');
    std::optional<pid_t> shell;
    for (int i = 0; i < 2000 && !(shell = find_process_with_cmdline(cmdline)); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(shell.has_value());
    auto st = parse_pid_stat(read_file("/proc/" + std::to_string(*shell) + "/stat").value_or(""));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->session, static_cast<uint32_t>(*shell)); // a session leader of its own
    EXPECT_NE(st->session, static_cast<uint32_t>(::getsid(0)));
    EXPECT_NE(st->ppid, static_cast<uint32_t>(::getpid())); // not our child: nothing to reap
    ::kill(-*shell, SIGKILL);                               // the shell and its sleep
    for (int i = 0; i < 2000 && find_process_with_cmdline(cmdline); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(find_process_with_cmdline(cmdline).has_value());

    auto blank = commands::sysmon_run(" \t\n ");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().text, "empty");
}

TEST(RunCommand, MissingSetsidIsTheSystemsErrorText) {
    TempTree t;
    test::ScopedEnv path("PATH", t.root());
    auto r = commands::sysmon_run("true");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
}

TEST(WindowPids, ThirdFieldOncePerProcess) {
    std::string text = "0x01000007  0 1234   host Terminal\n"
                       "0x01000009  0 1234   host Terminal 2\n"
                       "0x0140000a  1 99     host Editor\n"
                       "0x0140000b -1 0      host Desktop\n"
                       "0x0140000c  0 abc    host Odd\n"
                       "0x0140000d  0 +77    host Plus\n"
                       "0x0140000e  0 4294967296 host Too big\n"
                       "0x0140000f  0\n";
    EXPECT_EQ(window_pids(text), (std::vector<uint32_t>{1234, 99, 77}));
}

TEST(AppWindowsCommand, NoDisplayGivesAnEmptyList) {
    test::ScopedEnv display("DISPLAY", std::nullopt);
    auto r = commands::sysmon_app_windows();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, json::parse(R"({"pids":[]})"));
    TempTree t;
    test::ScopedEnv path("PATH", t.root()); // and without wmctrl
    EXPECT_EQ(*commands::sysmon_app_windows(), json::parse(R"({"pids":[]})"));
}

} // namespace
} // namespace velto::system_monitor
