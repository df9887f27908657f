// The quarantine through its commands, on real files: round trips, name
// collisions, failures, and the copies in the quarantine folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "security_suite/commands.hpp"
#include "security_suite/quarantine.hpp"
#include "test_support.hpp"

namespace {

using namespace velto::security_suite;
using namespace suite_test;
using nlohmann::json;
using velto::Result;

TEST(EntryName, LastComponent) {
    struct Case {
        std::string path;
        std::string name;
    } cases[] = {
        {"/tmp/a/x.txt", "x.txt"},
        {"x.txt", "x.txt"},
        {"a/b/", "b"},
        {"a/b/.", "b"},
        {"a/b/./", "b"},
        {"./x", "x"},
        {"a//b", "b"},
        {"a/..", "file"},
        {"..", "file"},
        {".", "file"},
        {"/", "file"},
        {"", "file"},
        {"a/\xff\xfe", "file"},
        {"a/caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(entry_name(c.path), c.name);
    }
}

class Quarantine : public ::testing::Test {
  protected:
    TempTree dir;
    std::string folder = dir.path("media/moved-aside/security-quarantine");
    SuiteState state{SuiteSettings{.quarantine_dir = folder, .web_origin = "https://127.0.0.1:1"}};

    Result<json> quarantine(const std::string& path) {
        return commands::av_quarantine(state, path);
    }
    Result<json> restore(const std::string& name) {
        return commands::av_quarantine_restore(state, name);
    }
    Result<json> remove(const std::string& name) {
        return commands::av_quarantine_delete(state, name);
    }
    json list() { return commands::av_quarantine_list(state).value(); }
    json status() { return commands::status(state).value(); }
};

TEST_F(Quarantine, RoundTrip) {
    const std::string src = dir.path("docs/report.txt");
    write_file(src, "original bytes\n");
    fs::permissions(src, fs::perms(0640));
    EXPECT_EQ(list(), json::parse(R"({"items":[]})"));

    auto q = quarantine(src);
    ASSERT_TRUE(q) << q.error().text;
    EXPECT_EQ(*q, (json{{"original", src}, {"quarantined", "report.txt"}, {"size", 15}}));
    EXPECT_EQ(q->dump(), R"({"original":")" + src + R"(","quarantined":"report.txt","size":15})");
    // The source stays; the copy has its bytes and permission bits.
    EXPECT_EQ(read_file(src), "original bytes\n");
    EXPECT_EQ(read_file(folder + "/report.txt"), "original bytes\n");
    EXPECT_EQ(fs::status(folder + "/report.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(list(),
              (json{{"items", {{{"name", "report.txt"}, {"original", src}, {"size", 15}}}}}));
    EXPECT_EQ(status()["quarantine_count"], 1);

    // The quarantined content goes back over a changed file.
    write_file(src, "changed");
    auto r = restore("report.txt");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, (json{{"restored", "report.txt"}, {"to", src}}));
    EXPECT_EQ(read_file(src), "original bytes\n");
    EXPECT_EQ(list()["items"].size(), 0u);

    // Gone after the restore, for a restore and a delete alike; the copy stays.
    EXPECT_EQ(restore("report.txt").error().text, "not quarantined");
    EXPECT_EQ(remove("report.txt").error().text, "not quarantined");
    EXPECT_TRUE(fs::exists(folder + "/report.txt"));
}

TEST_F(Quarantine, SameNameReplacesTheEntryAndTheCopy) {
    write_file(dir.path("a/x.txt"), "first");
    write_file(dir.path("b/x.txt"), "second file");
    ASSERT_TRUE(quarantine(dir.path("a/x.txt")));
    ASSERT_TRUE(quarantine(dir.path("b/x.txt")));
    EXPECT_EQ(
        list(),
        (json{{"items", {{{"name", "x.txt"}, {"original", dir.path("b/x.txt")}, {"size", 11}}}}}));
    EXPECT_EQ(status()["quarantine_count"], 1);
    EXPECT_EQ(read_file(folder + "/x.txt"), "second file");
}

TEST_F(Quarantine, DeleteKeepsEveryFile) {
    write_file(dir.path("f"), "bytes");
    ASSERT_TRUE(quarantine(dir.path("f")));
    EXPECT_EQ(*remove("f"), (json{{"deleted", "f"}}));
    EXPECT_EQ(remove("f").error().text, "not quarantined");
    EXPECT_TRUE(fs::exists(dir.path("f")));
    EXPECT_TRUE(fs::exists(folder + "/f"));
}

TEST_F(Quarantine, RelativePathStaysRelative) {
    CwdGuard cwd;
    fs::current_path(dir.root());
    write_file(dir.path("x.txt"), "rel");
    auto q = quarantine("x.txt");
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["original"], "x.txt");
    fs::remove(dir.path("x.txt"));
    EXPECT_EQ(*restore("x.txt"), (json{{"restored", "x.txt"}, {"to", "x.txt"}}));
    EXPECT_EQ(read_file(dir.path("x.txt")), "rel");
}

TEST_F(Quarantine, ZeroByteFile) {
    write_file(dir.path("empty"), "");
    EXPECT_EQ((*quarantine(dir.path("empty")))["size"], 0);
    fs::remove(dir.path("empty"));
    ASSERT_TRUE(restore("empty"));
    EXPECT_EQ(read_file(dir.path("empty")), "");
}

TEST_F(Quarantine, WhatCannotBeRead) {
    make_fifo(dir.path("fifo"));              // no writer: reading it whole would wait for ever
    make_link("/dev/zero", dir.path("zero")); // reading it whole would never end
    fs::create_directories(dir.path("folder"));
    write_file(dir.path("plain"), "x");
    const std::string cases[] = {
        dir.path("folder"),
        dir.path("missing"),
        dir.path("fifo"),
        dir.path("zero"),
        "/dev/null",
        dir.path("plain/"), // a file named as a folder
        dir.path("plain") + std::string(1, '\0') + "tail",
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        auto q = quarantine(path);
        ASSERT_FALSE(q);
        EXPECT_EQ(q.error().text, "cannot read file");
    }
    EXPECT_EQ(list()["items"].size(), 0u);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Quarantine, FolderThatCannotBeMadeIsIgnored) {
    write_file(dir.path("blocker"), "a file where a folder should be");
    SuiteState blocked{
        SuiteSettings{.quarantine_dir = dir.path("blocker/quarantine"), .web_origin = ""}};
    write_file(dir.path("f"), "bytes");
    auto q = commands::av_quarantine(blocked, dir.path("f"));
    ASSERT_TRUE(q) << q.error().text;
    EXPECT_EQ(commands::av_quarantine_list(blocked)->at("items").size(), 1u);
    EXPECT_TRUE(commands::av_quarantine_delete(blocked, "f"));
}

TEST_F(Quarantine, CopyNeverWritesThroughALinkInTheFolder) {
    fs::create_directories(folder);
    write_file(dir.path("victim"), "keep me");
    make_link(dir.path("victim"), folder + "/f");
    write_file(dir.path("f"), "quarantined bytes");
    ASSERT_TRUE(quarantine(dir.path("f")));
    EXPECT_EQ(read_file(dir.path("victim")), "keep me");
    EXPECT_EQ(list()["items"].size(), 1u);
}

// A restore that fails keeps the entry and its content, so a later restore can
// still put the bytes back.
TEST_F(Quarantine, FailedRestoreKeepsTheEntry) {
    write_file(dir.path("gone/f.bin"), std::string("\0\xff bytes", 8));
    ASSERT_TRUE(quarantine(dir.path("gone/f.bin")));
    fs::remove_all(dir.path("gone"));

    auto r = restore("f.bin");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "cannot restore");
    EXPECT_FALSE(fs::exists(dir.path("gone"))); // parent folders are not made
    EXPECT_EQ(list()["items"].size(), 1u);

    // Something that is not a regular file now stands at the path.
    fs::create_directories(dir.path("gone"));
    make_fifo(dir.path("gone/f.bin"));
    EXPECT_EQ(restore("f.bin").error().text, "cannot restore");
    fs::remove(dir.path("gone/f.bin"));

    ASSERT_TRUE(restore("f.bin"));
    EXPECT_EQ(read_file(dir.path("gone/f.bin")), std::string("\0\xff bytes", 8));
    EXPECT_EQ(list()["items"].size(), 0u);
}

TEST_F(Quarantine, RestoreCreatesWithTheUsualMode) {
    write_file(dir.path("m"), "x");
    fs::permissions(dir.path("m"), fs::perms(0600));
    ASSERT_TRUE(quarantine(dir.path("m")));
    fs::remove(dir.path("m"));
    const mode_t old = ::umask(022);
    ASSERT_TRUE(restore("m"));
    ::umask(old);
    EXPECT_EQ(fs::status(dir.path("m")).permissions(), fs::perms(0644));
}

} // namespace
