// The page-command bodies: the app gate, NUL refusal, reply shapes,
// and fm_open with a recording xdg-open on PATH (and without one).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "file_manager/commands.hpp"
#include "file_manager/gate.hpp"
#include "tree.hpp"

namespace velto::file_manager::commands {
namespace {

using test::exists_no_follow;
using test::read_file;
using test::TempTree;

constexpr std::string_view kFileManager =
    "https://web.velto.example/app/file-manager?standalone=1&sv=9.11.0.11";
constexpr std::string_view kTerminal =
    "https://web.velto.example/app/terminal?standalone=1&sv=9.11.0.11";
constexpr const char* kGateText = "file commands are only available in the File Manager app";
constexpr const char* kNulText = "Invalid argument (os error 22)";

template <class T> std::string error_of(const Result<T>& r) {
    return r ? std::string("<success>") : r.error().text;
}

// Every command once, with a path argument.
std::vector<std::pair<std::string, std::string>> run_all(const std::string& p,
                                                         const std::string& other) {
    return {
        {"fm_roots", error_of(fm_roots())},
        {"fm_list", error_of(fm_list(p))},
        {"fm_list_text", error_of(fm_list_text(p))},
        {"fm_search", error_of(fm_search(p, "x", std::nullopt))},
        {"fm_search_text", error_of(fm_search_text(p, "x", 3))},
        {"fm_props", error_of(fm_props(p))},
        {"fm_preview", error_of(fm_preview(p))},
        {"fm_open", error_of(fm_open(p))},
        {"fm_new_file", error_of(fm_new_file(p))},
        {"fm_mkdir", error_of(fm_mkdir(p))},
        {"fm_rename", error_of(fm_rename(p, "renamed"))},
        {"fm_copy", error_of(fm_copy({p}, other))},
        {"fm_move", error_of(fm_move({p}, other))},
        {"fm_trash", error_of(fm_trash({p}))},
    };
}

// The dispatcher asks the gate before any body runs (tests/unit/dispatcher).
TEST(Commands, GateAdmitsTheFileManagerBuildOnly) {
    EXPECT_TRUE(kAppGate.check(kFileManager));
    for (auto start : {kTerminal, std::string_view("https://web.velto.example/app/file-manage"),
                       std::string_view("")}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(error_of(kAppGate.check(start)), kGateText);
    }
}

TEST(Commands, NulBytesAreRefused) {
    TempTree t;
    t.file("a");
    t.dir("dest");
    const std::string nul = t.path("a") + std::string(1, '\0') + "tail";
    for (const auto& [name, text] : run_all(nul, t.path("dest"))) {
        if (name == "fm_roots")
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(text, kNulText);
    }
    const std::string in_name = std::string("x") + '\0';
    EXPECT_EQ(error_of(fm_rename(t.path("a"), in_name)), kNulText);
    EXPECT_EQ(error_of(fm_copy({t.path("a")}, t.path("dest") + '\0')), kNulText);
    EXPECT_EQ(error_of(fm_move({t.path("a"), nul}, t.path("dest"))), kNulText);
    EXPECT_EQ(error_of(fm_trash({t.path("a"), nul})), kNulText);
    // Nothing of a batch moved when one of its paths was refused.
    EXPECT_TRUE(exists_no_follow(t.path("a")));
    EXPECT_FALSE(exists_no_follow(t.path("dest/a")));
}

TEST(Commands, ReplyShapes) {
    TempTree t;
    t.file("one.txt", "1");
    t.file("sub/two.md", "2");
    t.dir("dest");

    auto roots = fm_roots();
    ASSERT_TRUE(roots);
    EXPECT_EQ((*roots)["sep"], "/");
    EXPECT_EQ((*roots)["places"][0]["id"], "home");
    EXPECT_EQ((*roots)["drives"][0], (nlohmann::json{{"name", "/"}, {"path", "/"}}));

    auto list = fm_list(t.root());
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["entries"].size(), 3u);
    EXPECT_EQ((*list)["entries"][0]["name"], "dest");
    EXPECT_EQ(fm_list_text(t.root())->text, list->dump());
    EXPECT_EQ(error_of(fm_list(t.path("one.txt"))), "Not a directory (os error 20)");

    auto found = fm_search(t.root(), "TWO", std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["complete"], true);
    EXPECT_EQ((*found)["entries"][0]["path"], t.path("sub/two.md"));
    EXPECT_EQ(fm_search_text(t.root(), "TWO", std::nullopt)->text, found->dump());
    EXPECT_EQ((*fm_search(t.root(), "", 0))["complete"], false);

    EXPECT_EQ((*fm_props(t.path("sub")))["contains"],
              (nlohmann::json{{"bytes", 1}, {"dirs", 0}, {"files", 1}}));
    EXPECT_EQ(error_of(fm_props(t.path("missing"))), "not found");

    EXPECT_EQ(*fm_preview(t.path("one.txt")),
              (nlohmann::json{{"kind", "text"}, {"text", "1"}, {"truncated", false}}));
    EXPECT_EQ(error_of(fm_preview(t.path("sub"))), "Is a directory (os error 21)");

    EXPECT_EQ(*fm_new_file(t.path("one.txt")), (nlohmann::json{{"path", t.path("one (2).txt")}}));
    EXPECT_EQ(*fm_mkdir(t.path("made/deep")), (nlohmann::json{{"path", t.path("made/deep")}}));
    EXPECT_EQ(*fm_rename(t.path("one (2).txt"), "three.txt"),
              (nlohmann::json{{"path", t.path("three.txt")}}));
    EXPECT_EQ(error_of(fm_rename(t.path("three.txt"), "a/b")), "invalid name");
    EXPECT_EQ(*fm_copy({t.path("one.txt"), t.path("sub")}, t.path("dest")),
              (nlohmann::json{{"done", 2}}));
    EXPECT_EQ(*fm_move({t.path("three.txt")}, t.path("dest")), (nlohmann::json{{"done", 1}}));
    EXPECT_EQ(*fm_move({}, t.path("dest")), (nlohmann::json{{"done", 0}}));
    EXPECT_EQ(error_of(fm_copy({t.path("sub")}, t.path("sub/in"))),
              "cannot copy a folder into itself");
    EXPECT_EQ(error_of(fm_trash({t.path("one.txt"), ""})),
              "Error during a `trash` operation: could not resolve ``: empty path");
    EXPECT_TRUE(exists_no_follow(t.path("one.txt")));
}

class Opener : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        m_saved_path = path ? path : "";
    }
    void TearDown() override { ::setenv("PATH", m_saved_path.c_str(), 1); }
    std::string m_saved_path;
};

TEST_F(Opener, StartsXdgOpenWithThePathAndDoesNotWait) {
    TempTree bin;
    TempTree out;
    // A recording stand-in: writes its pid, then its arguments one per line, then
    // keeps running until the test ends it, so the command returning while it still
    // runs shows that it did not wait for the end. The long wait runs with its
    // output on the null device: it inherits the test's output otherwise, and
    // whoever reads that output would wait for it too.
    bin.file("xdg-open", "#!/bin/sh\necho $$ > \"" + out.path("pid") +
                             "\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                             out.path("args.tmp") + "\"\nmv \"" + out.path("args.tmp") + "\" \"" +
                             out.path("args") + "\"\nexec sleep 30 >/dev/null 2>&1\n");
    ::chmod(bin.path("xdg-open").c_str(), 0755);
    ::setenv("PATH", (bin.root() + ":" + m_saved_path).c_str(), 1);

    const std::string target = "/some where/it's \"odd\".pdf";
    auto r = fm_open(target);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->is_null());

    // Turns the main context (whose child watch reaps the opener) until `done`.
    auto turn_until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(turn_until([&] { return exists_no_follow(out.path("args")); }));
    EXPECT_EQ(read_file(out.path("args")), target + "\n");

    const pid_t pid = std::stoi(read_file(out.path("pid")));
    ASSERT_GT(pid, 1);
    // Ends the stand-in when a check below stops the test early.
    struct EndAtExit {
        pid_t pid;
        bool armed = true;
        ~EndAtExit() {
            if (armed && pid > 0)
                ::kill(pid, SIGKILL);
        }
    } end_at_exit{pid};
    // Still running and not yet reaped: had the command waited, the stand-in would
    // have ended (and been reaped) before it answered.
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(proc + "/stat");
    const auto name_end = stat.rfind(") ");
    ASSERT_NE(name_end, std::string::npos) << proc << " is gone";
    EXPECT_NE(stat.substr(name_end + 2, 1), "Z");

    // Ended now, it is reaped by the child watch: no zombie stays behind.
    end_at_exit.armed = false;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(turn_until([&] { return !exists_no_follow(proc); }));
}

TEST_F(Opener, MissingOpenerIsTheSystemText) {
    TempTree empty;
    ::setenv("PATH", empty.root().c_str(), 1);
    EXPECT_EQ(error_of(fm_open("/tmp")), "No such file or directory (os error 2)");
}

} // namespace
} // namespace velto::file_manager::commands
