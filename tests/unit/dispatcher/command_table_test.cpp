#include "main/command_table.hpp"
#include "registered_states.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "access/access_table.hpp"
#include "expected_commands.hpp"
#include "main/dispatcher.hpp"
#include "window_shell/messages.hpp"

namespace velto::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kWorkApp =
    "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11";

std::vector<std::string> listed_names() {
    std::ifstream in(VELTO_DISPATCHER_COMMANDS);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    return names;
}

TEST(CommandTable, ServesExactlyTheListedNamesInOrder) {
    std::vector<std::string> ours;
    for (const auto& r : command_rows())
        ours.emplace_back(r.name);
    EXPECT_EQ(ours, listed_names());
    std::vector<std::string> generated(access::dispatcher_commands().begin(),
                                       access::dispatcher_commands().end());
    EXPECT_EQ(ours, generated);
    EXPECT_EQ(ours, test::expected_keys(&test::ExpectedCommand::served));
}

TEST(CommandTable, EveryRowHasItsExpectedRoute) {
    std::vector<std::string> tasks;
    for (const auto& r : command_rows())
        if (r.route == Route::async_task)
            tasks.emplace_back(r.name);
    EXPECT_EQ(tasks, test::expected_keys(
                         [](const test::ExpectedCommand& c) { return c.route == "task"; }));
    // The rest run on the event loop.
    std::vector<std::string> on_the_loop;
    for (const auto& r : command_rows())
        if (r.route == Route::event_loop)
            on_the_loop.emplace_back(r.name);
    EXPECT_EQ(on_the_loop, test::expected_keys(
                               [](const test::ExpectedCommand& c) { return c.route == "sync"; }));
}

TEST(CommandTable, NamesMatchExactlyAndWhole) {
    for (const char* name : {"fm_list", "status", "schedule", "history", "velto_gate_show"})
        EXPECT_NE(find_command(name), nullptr) << name;
    for (const char* name : {"fm_list ", "FM_LIST", "fm_lis", "Fm_list", "status ", "statuss",
                             " status", "", "kuvo_devtools", "kuvo_set_options", "event/listen"})
        EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command(std::string_view("fm_list\0", 8)), nullptr);
}

// Records the one answer of each call, from whichever thread it comes.
struct Answers : ws::ReplyTarget {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> got;
    std::vector<std::thread::id> threads;
    void deliver(bool ok, std::string text) override {
        std::lock_guard lock(mutex);
        got.emplace_back(ok, std::move(text));
        threads.push_back(std::this_thread::get_id());
        cv.notify_all();
    }
    std::pair<bool, std::string> wait_one() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !got.empty(); });
        return got.front();
    }
};

class Dispatch : public ::testing::Test {
  protected:
    // Dispatches one call and waits for its answer ("ok <json>" or the failure text).
    std::string call(std::string_view name, ws::CallArgs args,
                     std::thread::id* answered_on = nullptr,
                     std::string_view compiled_start_address = kWorkApp) {
        auto answers = std::make_shared<Answers>();
        ws::PageCall c;
        c.command = std::string(name);
        c.args = std::move(args);
        c.window_label = c.webview_label = "main";
        c.reply = ws::Reply(answers, c.command);
        c.app = &app;
        EXPECT_TRUE(dispatch_command(c, compiled_start_address));
        auto [ok, text] = answers->wait_one();
        if (answered_on)
            *answered_on = answers->threads.front();
        return ok ? "ok " + text : text;
    }
    void register_all_states() { register_every_state(app); }
    static json valid_value(ParamKind k) {
        switch (k) {
        case ParamKind::u32:
        case ParamKind::u16:
        case ParamKind::optional_u16:
        case ParamKind::optional_u64:
        case ParamKind::optional_usize:
            return 1;
        case ParamKind::optional_f64:
        case ParamKind::optional_f32:
            return 1.5;
        case ParamKind::flag:
        case ParamKind::optional_flag:
            return true;
        case ParamKind::texts:
            return json::array({"x"});
        default:
            return "x";
        }
    }
    static bool keyed(const ParamInfo& p) {
        return p.kind != ParamKind::window && p.kind != ParamKind::app &&
               p.kind != ParamKind::state;
    }
    static json valid_args(const CommandRow& row) {
        json a = json::object();
        for (const auto& p : row.params)
            if (keyed(p))
                a[std::string(p.key)] = valid_value(p.kind);
        return a;
    }

    ws::Application app{ws::AppContext{}, nullptr, "k"};
};

TEST_F(Dispatch, UnknownNamesAreLeftToTheShell) {
    ws::PageCall c;
    c.command = "kuvo_set_options";
    c.app = &app;
    EXPECT_FALSE(dispatch_command(c, ""));
}

TEST_F(Dispatch, UnregisteredStateIsRefusedBeforeAnyArgument) {
    for (const auto& row : command_rows()) {
        auto state = std::find_if(row.params.begin(), row.params.end(),
                                  [](const ParamInfo& p) { return p.kind == ParamKind::state; });
        if (state == row.params.end())
            continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(call(row.name, ws::CallArgs{json::object()}),
                  ws::messages::state_not_registered(state->key, row.name));
    }
    EXPECT_EQ(call("sysmon_kill", ws::CallArgs{json{{"pid", -1}}}),
              "state `state` of command `sysmon_kill` was never registered");
    EXPECT_EQ(call("velto_update_begin", ws::CallArgs{json::object()}),
              "state `slot` of command `velto_update_begin` was never registered");
}

TEST_F(Dispatch, EveryRowReadsItsKeysInOrderThenRuns) {
    register_all_states();
    for (const auto& row : command_rows()) {
        SCOPED_TRACE(row.name);
        const json valid = valid_args(row);
        // Each required key, left out, gives its missing-key text.
        for (const auto& p : row.params) {
            if (!p.required())
                continue;
            json a = valid;
            a.erase(std::string(p.key));
            EXPECT_EQ(call(row.name, ws::CallArgs{a}),
                      "invalid args `" + std::string(p.key) + "` for command `" +
                          std::string(row.name) + "`: command " + std::string(row.name) +
                          " missing required key " + std::string(p.key));
        }
        // A byte body fails at the first keyed parameter; a command without one runs.
        auto first = std::find_if(row.params.begin(), row.params.end(), keyed);
        std::string bytes = call(row.name, ws::CallArgs{std::vector<unsigned char>{1}});
        if (first == row.params.end())
            EXPECT_TRUE(body_ran(bytes)) << bytes;
        else
            EXPECT_EQ(bytes, "invalid args `" + std::string(first->key) + "` for command `" +
                                 std::string(row.name) + "`: command " + std::string(row.name) +
                                 " expected a value for key " + std::string(first->key) +
                                 " but the IPC call used a bytes payload");
        // All arguments good, plus "slot" and "state" keys the page may not set: the body runs.
        json extra = valid;
        extra["slot"] = 5;
        extra["state"] = "forged";
        std::string ran = call(row.name, ws::CallArgs{extra});
        EXPECT_TRUE(body_ran(ran)) << ran;
    }
}

TEST_F(Dispatch, ArgumentErrorsComeFirstAndInDeclaredOrder) {
    register_all_states();
    EXPECT_EQ(
        call("fm_list", ws::CallArgs{json::object()}),
        "invalid args `path` for command `fm_list`: command fm_list missing required key path");
    EXPECT_EQ(call("pty_resize", ws::CallArgs{json{{"id", 999}, {"rows", 5}}}),
              "invalid args `cols` for command `pty_resize`: command pty_resize missing required "
              "key cols");
    EXPECT_EQ(call("pty_resize", ws::CallArgs{json{{"id", -3}}}),
              "invalid args `id` for command `pty_resize`: expected an integer from 0 to "
              "4294967295, found the number -3");
    // A null flag counts as absent: the body runs (and its gate answers in this build).
    EXPECT_EQ(call("sysmon_kill", ws::CallArgs{json{{"pid", 42}, {"tree", nullptr}}}),
              "system monitor commands are only available in the System Monitor app");
    EXPECT_EQ(call("tts_speak", ws::CallArgs{json{{"text", "hi"}, {"lang", 5}}}),
              "invalid args `lang` for command `tts_speak`: expected a string, found the number 5");
    EXPECT_EQ(call("fm_copy", ws::CallArgs{json{{"sources", "a"}, {"dest", "b"}}}),
              "invalid args `sources` for command `fm_copy`: expected an array of strings, found a "
              "string");
}

TEST_F(Dispatch, TasksAnswerFromAWorkerWithTheSameTexts) {
    std::thread::id on;
    EXPECT_EQ(
        call("velto_window_ctl", ws::CallArgs{json{{"op", "x"}, {"width", "a"}}}, &on),
        "invalid args `width` for command `velto_window_ctl`: expected a number, found a string");
    EXPECT_NE(on, std::this_thread::get_id());
    EXPECT_EQ(call("tts_stop", ws::CallArgs{json::object()}, &on), "ok null");
    EXPECT_EQ(on, std::this_thread::get_id());
}

TEST_F(Dispatch, GateOpenAndGateShowAnswerAlike) {
    for (const json& a : {json::object(), json{{"x", 1}}})
        EXPECT_EQ(call("velto_gate_open", ws::CallArgs{a}),
                  call("velto_gate_show", ws::CallArgs{a}));
}

// The commands of the apps, each family with the text its gate refuses with. The
// commands of each come from the expected commands' app column.
struct AppFamily {
    std::string_view panel; // the build whose compiled-in start address admits them
    std::string refusal;
    std::vector<std::string_view> near_misses; // addresses that must not pass either
    std::vector<std::string> commands = {};

    bool has(std::string_view name) const {
        return std::ranges::find(commands, name) != commands.end();
    }
};

const std::vector<AppFamily>& app_families() {
    static const std::vector<AppFamily> families = [] {
        std::vector<AppFamily> all = {
            {"terminal",
             "terminal commands are only available in the Terminal app",
             {"app/terminal", "https://web.velto.example/app/Terminal"}},
            {"file-manager",
             "file commands are only available in the File Manager app",
             {"https://web.velto.example/app/file-manage"}},
            {"system-monitor",
             "system monitor commands are only available in the System Monitor app",
             {"https://web.velto.example/xapp/system-monitor",
              "https://web.velto.example/app/System-Monitor"}},
            {"security-suite",
             "security suite commands are only available in the Security Suite app",
             {"https://web.velto.example/app/security-suitcase",
              "https://web.velto.example/appsecurity-suite"}},
            {"remote-desktop",
             "not the remote-desktop app",
             {"https://web.velto.example/app/remote"}},
        };
        for (auto& f : all)
            f.commands = test::expected_keys(
                [&](const test::ExpectedCommand& c) { return c.app == f.panel; });
        return all;
    }();
    return families;
}

std::string panel_address(std::string_view panel) {
    return "https://web.velto.example/app/" + std::string(panel) + "?standalone=1&sv=9.11.0.11";
}

template <class T> void poison(Guarded<T>& state) {
    try {
        auto guard = state.lock("busy");
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state.poisoned());
}

TEST_F(Dispatch, AppCommandsAndOnlyThoseCarryTheirAppGate) {
    for (const auto& f : app_families())
        EXPECT_FALSE(f.commands.empty()) << f.panel;
    for (const auto& row : command_rows()) {
        SCOPED_TRACE(row.name);
        const AppFamily* family = nullptr;
        for (const auto& f : app_families())
            if (f.has(row.name))
                family = &f;
        if (!family) {
            EXPECT_EQ(row.gate, nullptr);
            continue;
        }
        ASSERT_NE(row.gate, nullptr);
        EXPECT_EQ(row.gate->refusal, family->refusal);
        EXPECT_TRUE(row.gate->admits(panel_address(family->panel)));
    }
}

// In every other build each app command is refused by its gate, after its
// arguments and before its body: no file, lock, terminal or quarantine is touched.
TEST_F(Dispatch, AppCommandsAreRefusedOutsideTheirBuildBeforeTheirBody) {
    char tmpl[] = "/tmp/dispatch-gate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::string victim = (dir / "victim.txt").string();
    std::ofstream(victim) << "v";
    auto suite = std::make_shared<security_suite::SuiteState>(security_suite::SuiteSettings{
        .quarantine_dir = (dir / "quarantine").string(), .web_origin = "https://127.0.0.1:9"});
    auto terminals = std::make_shared<terminal::TerminalTable>();
    app.manage(suite);
    app.manage(terminals);
    register_all_states();
    // Poisoned locks show that the gate answers before a body takes them.
    poison(suite->guarded());
    poison(*app.state<system_monitor::SysmonStateCell>());

    const std::vector<std::string_view> panels = {
        "work",           "terminal",       "file-manager",  "system-monitor",
        "security-suite", "remote-desktop", "sorvan-desktop"};
    for (const auto& family : app_families()) {
        std::vector<std::string> refusing = {""};
        for (auto panel : panels)
            if (panel != family.panel)
                refusing.push_back(panel_address(panel));
        refusing.insert(refusing.end(), family.near_misses.begin(), family.near_misses.end());
        for (auto name : family.commands) {
            const CommandRow* row = find_command(name);
            ASSERT_NE(row, nullptr) << name;
            // Every text names the victim, so a body that ran would show on it.
            json args = valid_args(*row);
            for (auto& [key, value] : args.items()) {
                if (value.is_string())
                    value = victim;
                else if (value.is_array())
                    value = json::array({victim});
            }
            for (const auto& address : refusing) {
                SCOPED_TRACE(std::string(name) + " in \"" + address + "\"");
                EXPECT_EQ(call(name, ws::CallArgs{args}, nullptr, address), family.refusal);
            }
        }
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"victim.txt"});
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "v");
    EXPECT_EQ(terminals->lock("busy").value()->last_id, 0u);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velto::shell
