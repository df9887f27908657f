#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "remote/commands.hpp"
#include "remote/engine.hpp"
#include "remote/gate.hpp"

namespace velto::remote {
namespace {

using json = nlohmann::json;

TEST(RemoteEngine, InformationLineTable) {
    struct Case {
        const char* name;
        const char* output;
        json expected;
    };
    const Case cases[] = {
        {"banner then running service",
         "engine 1.2\n  {\"service\":true,\"id\":\"123 456\"}\nbye",
         {{"service", true}, {"id", "123 456"}, {"installed", true}}},
        {"service stopped",
         "{\"service\":false,\"id\":\"9\"}",
         {{"service", false}, {"id", nullptr}, {"installed", true}}},
        {"service as a string",
         "{\"service\":\"yes\",\"id\":\"9\"}",
         {{"service", "yes"}, {"id", nullptr}, {"installed", true}}},
        {"nothing written", "", {{"id", nullptr}, {"installed", true}}},
        {"installed false is overridden",
         "{\"installed\":false,\"service\":true}",
         {{"installed", true}, {"service", true}}},
        {"invalid JSON line", "{not json", {{"id", nullptr}, {"installed", true}}},
        {"array is not an object", "[1,2]", {{"id", nullptr}, {"installed", true}}},
        {"carriage returns",
         "x\r\n{\"service\":true,\"id\":1}\r\n",
         {{"service", true}, {"id", 1}, {"installed", true}}},
        {"first object line wins",
         "{\"a\":1}\n{\"service\":true}",
         {{"a", 1}, {"id", nullptr}, {"installed", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_engine_info(c.output), c.expected);
    }
}

TEST(RemoteEngine, PasswordRules) {
    struct Case {
        const char* name;
        std::string password;
        bool ok;
    };
    std::string two_byte;
    for (int i = 0; i < 8; ++i)
        two_byte += "\xD8\xA7";
    const Case cases[] = {
        {"seven characters", "abcdefg", false},
        {"eight characters", "abcdefgh", true},
        {"eight two-byte characters", two_byte, true},
        {"128 bytes", std::string(128, 'a'), true},
        {"129 bytes", std::string(129, 'a'), false},
        {"double quote", "abcd\"efgh", false},
        {"apostrophe", "abcd'efgh", false},
        {"seven two-byte characters", two_byte.substr(0, 14), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(password_acceptable(c.password), c.ok);
    }
}

TEST(RemoteEngine, CandidatesInOrderAndFoldersDoNotCount) {
    auto c = engine_candidates(std::string("/opt/velto/bin/velto-remote-desktop"));
    EXPECT_EQ(c, (std::vector<std::string>{"/opt/velto/bin/engine/veltoremotedesktop",
                                           "/opt/velto-remote-desktop/veltoremotedesktop",
                                           "/usr/bin/veltoremotedesktop"}));
    EXPECT_EQ(engine_candidates(std::nullopt).size(), 2u);

    char tmpl[] = "/tmp/velto-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string folder = dir + "/a", file = dir + "/b", link = dir + "/c";
    mkdir(folder.c_str(), 0755);
    std::ofstream(file) << "x";
    symlink(file.c_str(), link.c_str());
    EXPECT_EQ(first_regular_file({folder, dir + "/missing", file}), file);
    EXPECT_EQ(first_regular_file({folder, link, file}), link);
    EXPECT_EQ(first_regular_file({folder}), std::nullopt);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RemoteEngine, RunsWithAppDirAndTrimmedLossyOutput) {
    char tmpl[] = "/tmp/velto-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, engine = dir + "/veltoremotedesktop";
    std::ofstream(engine)
        << "#!/bin/sh\nread x; printf '  %s|%s|\\377 \\n' \"$APPDIR\" \"$1\"; echo noise >&2\n";
    chmod(engine.c_str(), 0755);
    auto out = run_engine(engine, "--velto-info");
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_EQ(*out, dir + "|--velto-info|\xEF\xBF\xBD");
    auto missing = run_engine(dir + "/nothing", "--velto-info");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The dispatcher asks the gate before any body runs (tests/unit/dispatcher).
TEST(RemoteEngine, GateAdmitsTheRemoteDesktopBuildOnly) {
    auto work = kAppGate.check("https://web.velto.example/app/work?standalone=1");
    ASSERT_FALSE(work.has_value());
    EXPECT_EQ(work.error().text, "not the remote-desktop app");
    EXPECT_TRUE(kAppGate.check("https://web.velto.example/app/remote-desktop?standalone=1"));
}

TEST(RemoteEngine, PasswordIsJudgedBeforeTheEngineIsLookedFor) {
    auto bad = commands::velto_rd_set_password("short");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text, "bad password");
}

} // namespace
} // namespace velto::remote
