// The real program end to end: velto-work starts inside the rig, opens its main
// window on the compiled-in panel address (the stand-in's default probe page),
// and the page's plan calls commands through veltoDesktop.core.invoke; the
// report must carry the exact answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rig.hpp"

namespace {

namespace rig = velto::rig;
using nlohmann::json;
using namespace std::chrono_literals;

// Owns one child process for the length of a scope. An ASSERT that returns early from the test
// still runs the destructor, so the program doesn't outlive it.
class Program {
  public:
    explicit Program(const char* path) {
        m_pid = fork();
        if (m_pid == 0) {
            execl(path, path, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the forked copy without running the test
            // process's exit handlers or flushing its stdio buffers a second time.
            _exit(127);
        }
    }
    ~Program() {
        // A failed fork leaves -1 here, and kill(-1, ...) would signal every process this user may
        // signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

  private:
    pid_t m_pid = -1;
};

TEST(AppProbe, TheMainWindowOfTheRealProgramGetsTheAnswers) {
    struct Step {
        const char* name;
        const char* cmd;
        json args;
        std::string expected; // "ok <value>" or the rejection text
    };
    // The refusal repeats the command name unchanged, so "fm_list " gives two spaces before "not".
    // A granted name without a command gets "not found" instead of the ACL text.
    const Step steps[] = {
        {"missing key", "fm_list", json::object(),
         "invalid args `path` for command `fm_list`: command fm_list missing required key path"},
        {"granted, no command", "kuvo_set_options", json::object(),
         "Command kuvo_set_options not found"},
        {"not granted", "av_scan", {{"mode", "quick"}}, "Command av_scan not allowed by ACL"},
        {"trailing space", "fm_list ", {{"path", "/"}}, "Command fm_list  not allowed by ACL"},
        {"capitals", "FM_LIST", {{"path", "/"}}, "Command FM_LIST not allowed by ACL"},
        {"unregistered state in the work build",
         "sysmon_kill",
         {{"pid", 1}},
         "state `state` of command `sysmon_kill` was never registered"},
        {"task argument error",
         "velto_window_ctl",
         {{"op", "x"}, {"width", "a"}},
         "invalid args `width` for command `velto_window_ctl`: expected a number, found a string"},
        {"version", "app/version", json::object(), "ok \"9.11.0\""},
        {"window close refused", "window/close", json::object(),
         "Command window/close not allowed by ACL"},
    };
    json plan = {{"steps", json::array()}};
    // Steps go out in table order and without their expected text; the results are matched to them
    // by index alone.
    for (const auto& s : steps)
        plan["steps"].push_back({{"name", s.name}, {"cmd", s.cmd}, {"args", s.args}});
    // Must precede the start of the program, whose page may ask for the plan as soon as it loads.
    rig::write_plan("work", plan);

    Program program(VELTO_WORK);
    auto report = rig::wait_for_report(1, 60s);
    ASSERT_TRUE(report) << "no report from the probe page";
    ASSERT_TRUE(program.running());
    const json& results = (*report)["results"];
    // Stops here on a mismatch, since the loop below indexes results by step.
    ASSERT_EQ(results.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        const json& r = results[i];
        // dump() keeps a string's quotes, so the version reads ok "9.11.0", while a rejection is
        // compared as bare text. An error of another type gets a prefix that no expected text has.
        std::string got = r["ok"].get<bool>()
                              ? "ok " + r["value"].dump()
                              : (r["error_type"] == "string" ? r["error"].get<std::string>()
                                                             : "non-string: " + r.dump());
        EXPECT_EQ(got, steps[i].expected);
    }
    EXPECT_TRUE((*report)["globals"]["has_page_api"].get<bool>());
    EXPECT_TRUE((*report)["globals"]["has_internal_api"].get<bool>());
}

} // namespace
