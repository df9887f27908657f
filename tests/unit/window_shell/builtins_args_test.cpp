// The built-in groups read their arguments with the app commands' reader, so a
// mistake gets the same text from both.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window_shell/application.hpp"
#include "window_shell/builtins.hpp"

namespace velto::ws {
namespace {

using nlohmann::json;

// Keeps every answer instead of only the last, so that a command that answers twice can be
// noticed.
struct Recorder : ReplyTarget {
    // Each entry holds the success flag and the text: the value as JSON on success, the failure
    // message otherwise.
    std::vector<std::pair<bool, std::string>> answers;
    void deliver(bool ok, std::string text) override { answers.emplace_back(ok, std::move(text)); }
};

// "ok <JSON>" or the failure text of one built-in call from the main window.
std::string run(Application& app, std::string_view command, CallArgs args) {
    // Shared with the Reply below. This function keeps its own reference so that it can read the
    // answers after the call.
    auto rec = std::make_shared<Recorder>();
    PageCall call;
    call.command = std::string(command);
    call.args = std::move(args);
    call.window_label = call.webview_label = "main";
    call.reply = Reply(rec, call.command);
    call.app = &app;
    run_builtin(app, call);
    // The answers are read as soon as `run_builtin` returns, so this helper suits only commands
    // that reply before returning. The check does not stop the function, which is why the empty
    // case is still handled before `answers[0]` is read.
    EXPECT_EQ(rec->answers.size(), 1u);
    if (rec->answers.empty())
        return "no answer";
    return rec->answers[0].first ? "ok " + rec->answers[0].second : rec->answers[0].second;
}

// Compares complete texts, so a change of wording in the shared reader shows up here.
TEST(BuiltinArguments, TheTextsOfTheAppCommandsReader) {
    struct Case {
        const char* name;
        const char* command;
        CallArgs args;
        std::string expected;
    };
    // The prefixes name the argument and the command, and each row adds the reason. A row
    // therefore fails if the reader blames the wrong key, even when the reason is right.
    const std::string path = "invalid args `path` for command `path/normalize`: ";
    const std::string paths = "invalid args `paths` for command `path/join`: ";
    const std::string id = "invalid args `id` for command `event/listen`: ";
    const std::string x = "invalid args `x` for command `window/monitor-from-point`: ";
    const std::string ext = "invalid args `ext` for command `path/basename`: ";
    // The upper bound is 2^64 - 1, the largest unsigned 64-bit value.
    const std::string u64_range = "expected an integer from 0 to 18446744073709551615, found ";
    // A null is treated by the kind of key: for a required key it is a wrong value ("found null"),
    // not a missing key, while for the optional `ext` it counts as absent, so "/a/b.txt" keeps its
    // suffix and gives "b.txt". List positions count from zero, so the 1 in {"/a", 1} is reported
    // at index 1. In the row where both `event` and `id` are wrong, the error names `event`, which
    // fixes the order of reading. A braced list of pairs that start with a string becomes a JSON
    // object, while {"/a", "b"} becomes an array.
    const Case cases[] = {
        {"text", "path/normalize", CallArgs{json{{"path", "/a/./b/"}}}, R"(ok "/a/b")"},
        {"text missing", "path/normalize", CallArgs{json::object()},
         path + "command path/normalize missing required key path"},
        {"required text null", "path/normalize", CallArgs{json{{"path", nullptr}}},
         path + "expected a string, found null"},
        {"text of another type", "path/normalize", CallArgs{json{{"path", 5}}},
         path + "expected a string, found the number 5"},
        {"bytes payload", "path/normalize", CallArgs{std::vector<unsigned char>{1}},
         path + "command path/normalize expected a value for key path but the IPC call used a "
                "bytes payload"},
        {"optional text null is absent", "path/basename",
         CallArgs{json{{"path", "/a/b.txt"}, {"ext", nullptr}}}, R"(ok "b.txt")"},
        {"optional text of another type", "path/basename",
         CallArgs{json{{"path", "/a/b.txt"}, {"ext", 5}}},
         ext + "expected a string, found the number 5"},
        {"list of texts", "path/join", CallArgs{json{{"paths", {"/a", "b"}}}}, R"(ok "/a/b")"},
        {"list as one text", "path/join", CallArgs{json{{"paths", "/a"}}},
         paths + "expected an array of strings, found a string"},
        {"list with a number", "path/join", CallArgs{json{{"paths", {"/a", 1}}}},
         paths + "expected a string at index 1, found the number 1"},
        {"unsigned negative", "event/listen", CallArgs{json{{"event", "e"}, {"id", -1}}},
         id + u64_range + "the number -1"},
        {"unsigned fraction", "event/listen", CallArgs{json{{"event", "e"}, {"id", 1.5}}},
         id + u64_range + "the number 1.5"},
        {"required unsigned null", "event/listen", CallArgs{json{{"event", "e"}, {"id", nullptr}}},
         id + u64_range + "null"},
        {"keys are read in order", "event/listen", CallArgs{json{{"event", 1}, {"id", -1}}},
         "invalid args `event` for command `event/listen`: expected a string, found the number 1"},
        {"number of another type", "window/monitor-from-point",
         CallArgs{json{{"x", "1"}, {"y", 2}}}, x + "expected a number, found a string"},
        {"required number null", "window/monitor-from-point",
         CallArgs{json{{"x", nullptr}, {"y", 2}}}, x + "expected a number, found null"},
    };
    // One application serves all the rows. Only path commands succeed in the table; the listen and
    // monitor rows all end in an argument error.
    Application app(AppContext{}, nullptr, "k");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(app, c.command, c.args), c.expected);
    }
}

} // namespace
} // namespace velto::ws
