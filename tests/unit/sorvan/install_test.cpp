// velto_sorvan_install on real files: every route and failure, with a fake
// pkexec on PATH (the real one needs a polkit agent).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/child_process.hpp"
#include "sorvan/commands.hpp"
#include "temp_env.hpp"

namespace velto::sorvan {
namespace {

using namespace velto::test;
using commands::velto_sorvan_begin;
using commands::velto_sorvan_chunk;
using commands::velto_sorvan_install;
using nlohmann::json;

// Lets a failure be compared by its text; a success reads "<success>" and so fails such a
// comparison.
template <class T> std::string error_of(const Result<T>& r) {
    return r ? std::string("<success>") : r.error().text;
}

class Install : public ::testing::Test {
  protected:
    // The fake's folder goes to the front of PATH, so it is found before any real pkexec.
    // FAKE_PKEXEC picks its ending: unset or empty exits 0, "signal" kills it, a number becomes
    // its exit code. 98 and 99 are its own failures: no file at the fourth argument, or no way
    // into "/".
    void SetUp() override {
        fs::create_directories(bin());
        // Like the real one, the fake leaves the working folder before it
        // looks at the package; it records its arguments and that folder.
        write_file(bin() / "pkexec",
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$PWD\" \"$@\" > \"" +
                       (env.root() / "pkexec.log").string() +
                       "\"\n"
                       "cd / || exit 99\n"
                       "[ -f \"$4\" ] || exit 98\n"
                       "case \"$FAKE_PKEXEC\" in\n"
                       "  signal) kill -KILL $$ ;;\n"
                       "  '') exit 0 ;;\n"
                       "  *) exit \"$FAKE_PKEXEC\" ;;\n"
                       "esac\n",
                   0755);
        ::setenv("PATH", (bin().string() + ":" + std::getenv("PATH")).c_str(), 1);
        ::unsetenv("FAKE_PKEXEC");
    }
    void TearDown() override { ::unsetenv("FAKE_PKEXEC"); }

    fs::path bin() const { return env.root() / "bin"; }
    fs::path apps() const { return env.home() / "Applications"; }
    fs::path download(const std::string& name) const { return env.tmp() / "velto-sorvan" / name; }

    // Begins a download of `name` and streams `content` into it.
    void stream(const std::string& name, const std::string& content,
                std::optional<uint64_t> total = std::nullopt) {
        // An ASSERT in a helper returns from the helper only; the test goes on and its own checks
        // then run on an unfinished download.
        ASSERT_TRUE(velto_sorvan_begin(slot, name, total));
        // Empty content sends no piece at all, so the slot keeps a count of 0 beside an existing
        // empty file.
        if (!content.empty()) {
            ASSERT_TRUE(velto_sorvan_chunk(slot, encode_base64(content)));
        }
    }
    std::vector<std::string> pkexec_log() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(env.root() / "pkexec.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // A poisoned slot answers false as well, so it does not pass for an empty one.
    bool slot_empty() {
        auto g = slot.lock("x");
        return g && !(*g)->file;
    }
    std::vector<std::string> apps_entries() const {
        std::vector<std::string> names;
        if (fs::exists(apps()))
            for (const auto& e : fs::directory_iterator(apps()))
                names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting makes the list comparable. A missing folder
        // gives an empty list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempEnv env;
    InstallerSlot slot;
};

TEST_F(Install, ImageIsCopiedMadeExecutableAndTheDownloadRemoved) {
    // "image bytes" has 11 bytes, so received, announced and real size agree.
    stream("Tool-2.1.AppImage", "image bytes", 11);
    auto r = velto_sorvan_install(slot, std::nullopt);
    ASSERT_TRUE(r) << r.error().text;
    // The extra parentheses keep the commas of the braced JSON from splitting the macro's
    // arguments.
    EXPECT_EQ(*r, (json{{"exit", 0}, {"path", (apps() / "Tool-2.1.AppImage").string()}}));
    EXPECT_EQ(r->dump(),
              "{\"exit\":0,\"path\":\"" + (apps() / "Tool-2.1.AppImage").string() + "\"}");
    EXPECT_EQ(read_file(apps() / "Tool-2.1.AppImage"), "image bytes");
    EXPECT_EQ(mode_of(apps() / "Tool-2.1.AppImage"), 0755u);
    EXPECT_FALSE(exists_no_follow(download("Tool-2.1.AppImage")));
    EXPECT_EQ(apps_entries(), std::vector<std::string>{"Tool-2.1.AppImage"});
    EXPECT_TRUE(slot_empty());
    EXPECT_EQ(error_of(velto_sorvan_install(slot, std::nullopt)), "no download in progress");
}

TEST_F(Install, KindAppimageInAnyCaseForcesTheImageRoute) {
    for (const char* kind : {"appimage", "AppImage", "APPIMAGE"}) {
        SCOPED_TRACE(kind);
        // "setup.exe" is refused with other kinds, as the next test shows, so it is `kind` that
        // brings it to the Applications folder here. From the second round on it also replaces the
        // copy of the round before.
        stream("setup.exe", "exe bytes");
        auto r = velto_sorvan_install(slot, std::string(kind));
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ((*r)["exit"], 0);
        EXPECT_EQ((*r)["path"], (apps() / "setup.exe").string());
        EXPECT_EQ(mode_of(apps() / "setup.exe"), 0755u);
    }
}

TEST_F(Install, NoRouteLeavesTheFileAndEmptiesTheSlot) {
    struct Case {
        const char* name;
        const char* file;
        std::optional<std::string> kind;
    } cases[] = {
        {"msi without kind", "pkg.msi", std::nullopt},
        {"exe with kind deb", "setup.exe", "deb"},
        {"exe with an empty kind", "setup.exe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream(c.file, "bytes");
        EXPECT_EQ(error_of(velto_sorvan_install(slot, c.kind)), "unknown package kind");
        // Having no route is no damage: the bytes stay on disk, while an incomplete download is
        // deleted.
        EXPECT_EQ(read_file(download(c.file)), "bytes");
        EXPECT_TRUE(slot_empty());
    }
    EXPECT_FALSE(exists_no_follow(env.root() / "pkexec.log"));
}

TEST_F(Install, IncompleteDownloadsAreDeleted) {
    // A count of 0 is refused even when the announced total is 0 and so matches. With a total of
    // 4, both 3 and 5 bytes are refused: the announcement has to be met exactly. Without a total,
    // the file itself still has to be there.
    struct Case {
        const char* name;
        std::string content;
        std::optional<uint64_t> total;
        bool remove_first;
    } cases[] = {
        {"nothing received", "", std::nullopt, false},
        {"nothing received with a total", "", 0, false},
        {"total announced but not reached", "abc", 4, false},
        {"more than announced", "abcde", 4, false},
        {"file deleted", "abc", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream("Tool.AppImage", c.content, c.total);
        if (c.remove_first)
            fs::remove(download("Tool.AppImage"));
        EXPECT_EQ(error_of(velto_sorvan_install(slot, std::nullopt)), "incomplete download");
        EXPECT_FALSE(exists_no_follow(download("Tool.AppImage")));
        EXPECT_TRUE(slot_empty());
    }
    EXPECT_FALSE(fs::exists(apps() / "Tool.AppImage"));
}

TEST_F(Install, FileGrownBehindTheCountersIsIncomplete) {
    // No total is announced and the slot has counted 3 bytes, so only a look at the real size, 4,
    // can reveal the change.
    stream("Tool.AppImage", "abc");
    write_file(download("Tool.AppImage"), "abcd");
    EXPECT_EQ(error_of(velto_sorvan_install(slot, std::nullopt)), "incomplete download");
}

TEST_F(Install, NoHomeLeavesTheDownload) {
    for (bool unset : {true, false}) {
        SCOPED_TRACE(unset ? "HOME unset" : "HOME not UTF-8");
        stream("Tool.AppImage", "abc");
        if (unset)
            ::unsetenv("HOME");
        else
            ::setenv("HOME", "/tmp/\xff", 1);
        EXPECT_EQ(error_of(velto_sorvan_install(slot, std::nullopt)), "no home");
        EXPECT_EQ(read_file(download("Tool.AppImage")), "abc");
        EXPECT_TRUE(slot_empty());
    }
}

// The old program keeps running from its own inode; the new one takes the
// name. Writing into the running file itself would fail with ETXTBSY.
TEST_F(Install, ReplacesAnImageThatIsRunning) {
    fs::create_directories(apps());
    fs::copy_file("/bin/sleep", apps() / "Tool.AppImage");
    SpawnOptions running;
    running.argv = {(apps() / "Tool.AppImage").string(), "60"};
    auto child = spawn(running);
    ASSERT_TRUE(child) << child.error().text;

    stream("Tool.AppImage", "version 2");
    // The result is checked only after the child is killed and reaped, because a failed ASSERT
    // here would leave it running.
    auto r = velto_sorvan_install(slot, std::nullopt);
    ::kill(child->pid(), SIGKILL);
    (void)child->wait();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(read_file(apps() / "Tool.AppImage"), "version 2");
    EXPECT_EQ(mode_of(apps() / "Tool.AppImage"), 0755u);
    EXPECT_EQ(apps_entries(), std::vector<std::string>{"Tool.AppImage"});
}

TEST_F(Install, AFailedPlacementLeavesNoPartialFileAndKeepsTheDownload) {
    // A folder under the program's name cannot be replaced by a file.
    fs::create_directories(apps() / "Tool.AppImage" / "inside");
    stream("Tool.AppImage", "abc");
    // EISDIR is what renaming a file onto a folder gives. The single entry afterwards shows that
    // no partial copy was left beside the folder.
    EXPECT_EQ(error_of(velto_sorvan_install(slot, std::nullopt)), "Is a directory (os error 21)");
    EXPECT_EQ(apps_entries(), std::vector<std::string>{"Tool.AppImage"});
    EXPECT_TRUE(fs::is_directory(apps() / "Tool.AppImage"));
    EXPECT_EQ(read_file(download("Tool.AppImage")), "abc");
}

TEST_F(Install, DebianPackageGoesThroughPkexecWithAnAbsolutePath) {
    // The child's ending is an answer and not an error: 126 is passed on, and death by a signal
    // becomes -1. Each of them uses up the download, unlike a pkexec that cannot be started, which
    // leaves the file in place.
    struct Case {
        const char* name;
        const char* fake;
        int exit;
    } cases[] = {
        {"installed", "", 0},
        {"authorisation refused", "126", 126},
        {"killed by a signal", "signal", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("FAKE_PKEXEC", c.fake, 1);
        stream("pkg.deb", "deb bytes");
        auto r = velto_sorvan_install(slot, std::string("deb"));
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, (json{{"exit", c.exit}}));
        EXPECT_EQ(pkexec_log(),
                  (std::vector<std::string>{fs::current_path().string(), "apt-get", "install", "-y",
                                            download("pkg.deb").string()}));
        EXPECT_FALSE(exists_no_follow(download("pkg.deb")));
        EXPECT_TRUE(slot_empty());
    }
}

TEST_F(Install, RelativeDownloadFolderStillGivesPkexecTheRightFile) {
    // The fake changes to "/" before it tests the file, so a relative "velto-sorvan/pkg.deb" would
    // be looked for below "/" and end in 98. Install therefore has to make the path absolute from
    // the working folder.
    fs::current_path(env.root());
    ::setenv("TMPDIR", "", 1);
    stream("pkg.deb", "deb bytes");
    auto r = velto_sorvan_install(slot, std::nullopt);
    ASSERT_TRUE(r) << r.error().text;
    // 98 would mean the fake found no file at the path it got.
    EXPECT_EQ(*r, (json{{"exit", 0}}));
    // The size is asserted first, because index 4 on a shorter log would read past its end.
    ASSERT_EQ(pkexec_log().size(), 5u);
    EXPECT_EQ(pkexec_log()[4], (env.root() / "velto-sorvan" / "pkg.deb").string());
}

TEST_F(Install, PkexecMissingIsASystemErrorAndKeepsTheDownload) {
    ::setenv("PATH", env.root().c_str(), 1); // a folder without pkexec
    stream("pkg.deb", "deb bytes");
    EXPECT_EQ(error_of(velto_sorvan_install(slot, std::nullopt)),
              "No such file or directory (os error 2)");
    EXPECT_EQ(read_file(download("pkg.deb")), "deb bytes");
    EXPECT_TRUE(slot_empty());
}

} // namespace
} // namespace velto::sorvan
