// The remote-desktop commands through the real page of velto-remote-desktop: a copy of the
// executable with a fake engine beside it (the engine is found next to /proc/self/exe, which
// names the real file, so the binary is copied rather than linked), the systemctl and pkexec
// stand-ins, the password rules, and a copy with no engine.

#include <fstream>

#include <gtest/gtest.h>

#include "app_harness.hpp"

namespace app_pages {
namespace {

// Copies the remote-desktop executable into `folder` and returns the copy's path.
fs::path copy_app(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path copy = folder / "velto-remote-desktop";
    // Without overwrite_existing, copy_file reports an error when a copy is already there.
    fs::copy_file(VELTO_REMOTE_DESKTOP, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return copy;
}

// A file that does not exist gives an empty vector, the same as an empty file, so "no calls yet"
// needs no special case.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// One row serves three times: as a plan step, as the expected answer and pkexec call, and as text
// that must not turn up in the app's diagnostics.
struct PasswordCase {
    std::string name;
    std::string password;
    bool accepted;
};

// The rows sit on both sides of each limit: 8 characters pass and 7 do not, 128 bytes pass and 129
// do not. Either kind of quote is refused, while spaces and a semicolon are accepted.
const std::vector<PasswordCase>& password_cases() {
    static const std::vector<PasswordCase> cases = {
        {"eight characters", "abcd-123", true},
        {"seven characters", "abcd-12", false},
        {"eight two-byte characters",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
        {"128 bytes", std::string(128, 'p'), true},
        {"129 bytes", std::string(129, 'p'), false},
        {"a double quote", "abcd\"1234", false},
        {"a single quote", "abcd'1234", false},
        {"spaces and a semicolon", "pw with ; rm -rf x", true},
    };
    return cases;
}

// Two runs share the rig: one with the fake engine, one without. Recorded calls add up across
// them, so the counts at the end include the first run's.
TEST(RemoteDesktop, EngineCommandsThroughThePage) {
    for (const char* other :
         {"/opt/velto-remote-desktop/veltoremotedesktop", "/usr/bin/veltoremotedesktop"})
        ASSERT_FALSE(fs::exists(other))
            << other << " is installed here; the engine search would find it";

    // The space in the name makes the later checks on APPDIR and on the pkexec arguments cover
    // paths with spaces too.
    const fs::path folder = rig::dir() / "rd app";
    const fs::path exe = copy_app(folder);
    const fs::path engine = folder / "engine/veltoremotedesktop";
    const fs::path engine_calls = rig::dir() / "engine-calls.txt";
    // The script logs "APPDIR|arguments" for each call. Its info answer puts the wanted JSON on
    // the third line, after a tab and a space, behind a line that merely contains braces and ahead
    // of a second object, so the app must pick the right one. The log path stands in single quotes
    // and so must not contain one.
    write_text(
        engine,
        "#!/bin/sh\n"
        "printf '%s|%s\\n' \"$APPDIR\" \"$*\" >> '" +
            engine_calls.string() +
            "'\n"
            "if [ \"$1\" = --velto-info ]; then\n"
            "  printf 'fake engine 1.2\\nnote: {not the line}\\n\\t "
            "{\"id\":\"rd-77\",\"service\":true,\"version\":\"1.2\"}\\n{\"id\":\"second\"}\\n'\n"
            "  echo 'diagnostics' >&2\n"
            "fi\n",
        fs::perms(0755));

    json steps = json::array({
        step("info", "velto_rd_info"),
        step("start", "velto_rd_start"),
        step("new password", "velto_rd_new_password"),
    });
    for (const auto& c : password_cases())
        steps.push_back(step("set " + c.name, "velto_rd_set_password", {{"password", c.password}}));
    steps.push_back(step("set without password", "velto_rd_set_password"));

    std::unique_ptr<App> app;
    Report report = run_plan(app, exe.string(), "remote-desktop", steps);
    ASSERT_TRUE(app->running());

    // "installed" does not occur in the engine's output; the app adds it to the engine's own
    // fields.
    EXPECT_EQ(report.value("info"),
              json({{"id", "rd-77"}, {"installed", true}, {"service", true}, {"version", "1.2"}}));
    EXPECT_EQ(report.outcome("start"), "ok null");
    EXPECT_EQ(report.outcome("new password"), "ok null");
    // Only two calls: starting goes through systemctl and setting a password through pkexec, so
    // neither reaches the script.
    EXPECT_EQ(lines_of(engine_calls),
              (std::vector<std::string>{folder.string() + "/engine|--velto-info",
                                        folder.string() + "/engine|--velto-new-password"}));
    auto systemctl = rig::standin_calls("systemctl");
    ASSERT_EQ(systemctl.size(), 1u);
    EXPECT_EQ(systemctl[0]["argv"],
              json({"systemctl", "--user", "start", "velto-remote-desktop.service"}));

    // Collected in table order and only for accepted rows, four in all. The password must be one
    // argv element, so "pw with ; rm -rf x" arrives unsplit.
    std::vector<json> want_pkexec;
    for (const auto& c : password_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report.outcome("set " + c.name), c.accepted ? "ok null" : "bad password");
        if (c.accepted)
            want_pkexec.push_back(json({"pkexec", engine.string(), "--password", c.password}));
    }
    EXPECT_EQ(report.outcome("set without password"),
              "invalid args `password` for command `velto_rd_set_password`: "
              "command velto_rd_set_password missing required key password");
    std::vector<json> got_pkexec;
    for (const auto& call : rig::standin_calls("pkexec"))
        got_pkexec.push_back(call["argv"]);
    EXPECT_EQ(got_pkexec, want_pkexec);

    // stop() waits for the process to exit, so the app can add nothing to the log after it is
    // read.
    app->stop();
    const std::string diagnostics = app->stderr_text();
    for (const auto& c : password_cases())
        EXPECT_EQ(diagnostics.find(c.password), std::string::npos)
            << "a password in the app's diagnostics: " << c.name;
    EXPECT_EQ(diagnostics.find("diagnostics"), std::string::npos)
        << "the engine's stderr is dropped";

    // Without an engine beside it (nor on the other candidate paths).
    const fs::path bare = copy_app(rig::dir() / "rd bare");
    json bare_steps = json::array({
        step("info", "velto_rd_info"),
        step("start", "velto_rd_start"),
        step("new password", "velto_rd_new_password"),
        step("set password", "velto_rd_set_password", {{"password", "abcd-1234"}}),
        step("set bad password", "velto_rd_set_password", {{"password", "short"}}),
    });
    Report none = run_plan(app, bare.string(), "remote-desktop", bare_steps);
    EXPECT_EQ(none.value("info"), json({{"installed", false}}));
    // Starting needs no engine beside the app: it asks systemctl again, which is why that count
    // reaches 2 below.
    EXPECT_EQ(none.outcome("start"), "ok null");
    EXPECT_EQ(none.outcome("new password"), "engine not installed");
    EXPECT_EQ(none.outcome("set password"), "engine not installed");
    EXPECT_EQ(none.outcome("set bad password"), "bad password")
        << "the password is judged before the engine search";
    EXPECT_EQ(rig::standin_calls("systemctl").size(), 2u);
    EXPECT_EQ(rig::standin_calls("pkexec").size(), want_pkexec.size());
    EXPECT_EQ(lines_of(engine_calls).size(), 2u);
}

} // namespace
} // namespace app_pages
