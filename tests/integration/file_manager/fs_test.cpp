// The trash and moves across file systems on real ext4 file systems: two images
// made with mkfs.ext4 and loop-mounted in the rig's private mount namespace, one
// as HOME (the home trash) and one as the destination (its own ".Trash-0"), a
// third tiny one that fills up, and a tmpfs, where GIO refuses to trash.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "file_manager/commands.hpp"
#include "file_manager/entry.hpp"
#include "file_manager/operations.hpp"
#include "file_manager/trash.hpp"
#include "rig.hpp"
#include "tree.hpp"

namespace velto::file_manager {
namespace {

using test::exists_no_follow;
using test::read_file;
using test::TempTree;

// Mount points, set up by main() before GLib reads HOME.
std::string g_home;  // ext4, HOME
std::string g_other; // ext4, the destination of moves
std::string g_tiny;  // ext4 of 8 MiB, for a full disk
std::string g_ram;   // tmpfs

std::string trash_files() {
    return g_home + "/.local/share/Trash/files";
}
std::string trash_info() {
    return g_home + "/.local/share/Trash/info";
}

size_t trash_count() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(trash_files(), ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

std::string text_of(const Result<std::size_t>& r) {
    return r ? "done " + std::to_string(*r) : "error: " + r.error().text;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A small project tree in `t`.
void make_project(const TempTree& t) {
    t.file("proj/a.txt", "alpha");
    t.file("proj/sub/b.sh", "#!/bin/sh\n");
    ::chmod(t.path("proj/sub/b.sh").c_str(), 0750);
    t.dir("proj/empty");
}

void expect_project(const std::string& root) {
    EXPECT_EQ(read_file(root + "/a.txt"), "alpha");
    EXPECT_EQ(read_file(root + "/sub/b.sh"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(root + "/sub/b.sh"), 0750u);
    struct stat st;
    EXPECT_EQ(::stat((root + "/empty").c_str(), &st), 0);
}

TEST(Trash, HomeTrashKeepsTheFileAndItsInfo) {
    TempTree t(g_home);
    t.file("a.txt", "keep me");
    ASSERT_TRUE(trash_paths({t.path("a.txt")}));
    EXPECT_FALSE(exists_no_follow(t.path("a.txt")));
    EXPECT_EQ(read_file(trash_files() + "/a.txt"), "keep me");
    std::string info = read_file(trash_info() + "/a.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path="), std::string::npos);
}

TEST(Trash, RelativePathsUseTheWorkingFolder) {
    TempTree t(g_home);
    t.file("rel-one.txt", "1");
    t.dir("d");
    t.file("d/rel-two.txt", "2");
    ASSERT_EQ(::chdir(t.path("d").c_str()), 0);
    auto r = commands::fm_trash({"../rel-one.txt", "rel-two.txt"});
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, (nlohmann::json{{"done", 2}}));
    EXPECT_EQ(read_file(trash_files() + "/rel-one.txt"), "1");
    EXPECT_EQ(read_file(trash_files() + "/rel-two.txt"), "2");
}

TEST(Trash, OtherFileSystemUsesItsOwnTrash) {
    TempTree t(g_other);
    t.file("far.txt", "far");
    ASSERT_TRUE(trash_paths({t.path("far.txt")}));
    EXPECT_FALSE(exists_no_follow(t.path("far.txt")));
    EXPECT_EQ(read_file(g_other + "/.Trash-0/files/far.txt"), "far");
}

TEST(Trash, StopsAtTheFirstFailure) {
    TempTree t(g_home);
    t.file("first.txt", "1");
    t.file("third.txt", "3");
    auto r = trash_paths({t.path("first.txt"), t.path("missing.txt"), t.path("third.txt")});
    ASSERT_FALSE(r);
    const std::string prefix = "Error during a `trash` operation: could not move to the trash `" +
                               t.path("missing.txt") + "`: ";
    EXPECT_EQ(r.error().text.substr(0, prefix.size()), prefix);
    EXPECT_FALSE(exists_no_follow(t.path("first.txt")));
    EXPECT_TRUE(exists_no_follow(t.path("third.txt")));
}

TEST(Trash, RefusedOnTmpfsLeavesTheFile) {
    TempTree t(g_ram);
    t.file("ram.txt", "r");
    auto r = trash_paths({t.path("ram.txt")});
    ASSERT_FALSE(r);
    const std::string prefix = "Error during a `trash` operation: could not move to the trash `" +
                               t.path("ram.txt") + "`: ";
    EXPECT_EQ(r.error().text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(read_file(t.path("ram.txt")), "r");
}

TEST(CrossFs, MoveCopiesThenTrashesTheSource) {
    TempTree src(g_home);
    TempTree dst(g_other);
    make_project(src);
    src.file("single.txt", "one");
    dst.dir("proj"); // taken: the copy gets the next number
    auto r = commands::fm_move({src.path("proj"), src.path("single.txt")}, dst.root());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, (nlohmann::json{{"done", 2}}));
    expect_project(dst.path("proj (2)"));
    EXPECT_EQ(read_file(dst.path("single.txt")), "one");
    // The sources are not deleted but in the home trash.
    EXPECT_FALSE(exists_no_follow(src.path("proj")));
    EXPECT_FALSE(exists_no_follow(src.path("single.txt")));
    expect_project(trash_files() + "/proj");
    EXPECT_EQ(read_file(trash_files() + "/single.txt"), "one");
}

TEST(CrossFs, MoveOfALinkCopiesItsTargetAndTrashesOnlyTheLink) {
    TempTree src(g_home);
    TempTree dst(g_other);
    make_project(src);
    src.link("shortcut", src.path("proj"));
    EXPECT_EQ(text_of(move_into({src.path("shortcut")}, dst.root())), "done 1");
    expect_project(dst.path("shortcut"));
    EXPECT_FALSE(exists_no_follow(src.path("shortcut")));
    expect_project(src.path("proj")); // the link's target is untouched
}

TEST(CrossFs, FailureHalfWayKeepsTheSource) {
    TempTree src(g_home);
    TempTree dst(g_other);
    make_project(src);
    src.fifo("proj/sub/pipe");
    const size_t trashed = trash_count();
    EXPECT_EQ(text_of(move_into({src.path("proj")}, dst.root())),
              "error: Invalid argument (os error 22)");
    expect_project(src.path("proj"));
    EXPECT_TRUE(exists_no_follow(src.path("proj/sub/pipe")));
    EXPECT_EQ(trash_count(), trashed);
}

TEST(CrossFs, FullDiskKeepsTheSource) {
    TempTree src(g_home);
    const std::string big(12 << 20, 'b'); // 12 MiB onto an 8 MiB file system
    src.file("big.bin", big);
    src.file("small.txt", "s");
    const size_t trashed = trash_count();
    auto r = move_into({src.path("small.txt"), src.path("big.bin")}, g_tiny);
    EXPECT_EQ(text_of(r), "error: No space left on device (os error 28)");
    EXPECT_EQ(read_file(src.path("big.bin")), big);
    EXPECT_EQ(read_file(g_tiny + "/small.txt"), "s");
    EXPECT_EQ(trash_count(), trashed + 1); // small.txt only
    ::unlink((g_tiny + "/big.bin").c_str());
}

TEST(CrossFs, RefusedTrashKeepsSourceAndCopy) {
    TempTree src(g_ram);
    TempTree dst(g_other);
    src.file("from-ram.txt", "ram");
    auto r = move_into({src.path("from-ram.txt")}, dst.root());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.substr(0, 34), "Error during a `trash` operation: ");
    EXPECT_EQ(read_file(src.path("from-ram.txt")), "ram");
    EXPECT_EQ(read_file(dst.path("from-ram.txt")), "ram");
}

TEST(CrossFs, CopyAcrossFileSystems) {
    TempTree src(g_home);
    TempTree dst(g_other);
    make_project(src);
    EXPECT_EQ(text_of(copy_into({src.path("proj")}, dst.path("new/place"))), "done 1");
    expect_project(dst.path("new/place/proj"));
    expect_project(src.path("proj"));
}

TEST(Entry, BirthTimeOnExt4) {
    TempTree t(g_home);
    // time() reads the kernel's coarse clock, which may lag the fine-grained time a file system
    // stamps a new file with; so the bound after the creation reads the fine clock.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    t.file("born.txt");
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto after = static_cast<std::uint64_t>(now.tv_sec);
    auto e = file_entry(t.path("born.txt"));
    ASSERT_TRUE(e);
    EXPECT_GE(e->created, before);
    EXPECT_LE(e->created, after);
}

TEST(Open, RunsTheDesktopOpenerWithThePath) {
    auto r = commands::fm_open(g_home + "/some file.pdf");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->is_null());
    std::vector<nlohmann::json> calls;
    bool called = rig::wait_until(
        [&] {
            calls = rig::standin_calls("xdg-open");
            return !calls.empty();
        },
        std::chrono::seconds(30),
        [] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        });
    ASSERT_TRUE(called);
    EXPECT_EQ(calls.back()["argv"], (nlohmann::json{"xdg-open", g_home + "/some file.pdf"}));
}

// The opener is found as the system's lookup finds it: an entry whose "#!"
// interpreter is missing is passed over for the next one, and a file the kernel
// cannot run is refused as it is, never handed to a shell.
TEST(Open, TheOpenerIsLookedUpAsTheSystemDoesAndNeverRunByAShell) {
    TempTree t(rig::dir().string());
    const std::string opened = t.path("opened");
    const std::string plain_ran = t.path("plain-ran");
    t.file("broken/xdg-open", "#!/nonexistent/interp\n");
    t.file("works/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + opened + ".part && /bin/mv " +
                                 opened + ".part " + opened + "\n");
    t.file("plain/xdg-open", "echo ran >" + plain_ran + "\n");
    for (const char* f : {"broken/xdg-open", "works/xdg-open", "plain/xdg-open"})
        ::chmod(t.path(f).c_str(), 0755);

    struct Case {
        const char* name;
        std::string path_variable;
        std::string reply; // "null" or the failure text
    };
    const Case cases[] = {
        {"broken first entry, working second", t.path("broken") + ":" + t.path("works"), "null"},
        {"only a file without #!", t.path("plain"), "Exec format error (os error 8)"},
    };
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(opened.c_str());
        ::setenv("PATH", c.path_variable.c_str(), 1);
        auto r = commands::fm_open(g_home + "/a file.txt");
        ::setenv("PATH", saved.c_str(), 1);
        EXPECT_EQ(r ? r->dump() : r.error().text, c.reply);
        if (r) {
            EXPECT_TRUE(rig::wait_until([&] { return exists_no_follow(opened); },
                                        std::chrono::seconds(30),
                                        [] {
                                            while (g_main_context_iteration(nullptr, FALSE)) {
                                            }
                                        }));
            EXPECT_EQ(read_file(opened), g_home + "/a file.txt\n");
        }
    }
    EXPECT_FALSE(exists_no_follow(plain_ran));
}

// Runs a set-up program and waits for it; false (with a line on stderr) on failure.
bool run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "fs_test: %s failed\n", argv[0].c_str());
        return false;
    }
    return true;
}

// Makes an ext4 image of `mib` MiB at `image` and mounts it at `mount_point`.
bool mount_image(const std::string& image, const std::string& mount_point, int mib) {
    ::mkdir(mount_point.c_str(), 0700);
    return run({"truncate", "-s", std::to_string(mib) + "M", image}) &&
           run({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", image}) &&
           run({"mount", "-o", "loop", image, mount_point});
}

} // namespace
} // namespace velto::file_manager

int main(int argc, char** argv) {
    using namespace velto::file_manager;
    ::testing::InitGoogleTest(&argc, argv);
    if (!velto::rig::inside()) {
        std::fprintf(stderr, "fs_test: run me inside the rig (tests/rig/run-in-rig)\n");
        return 1;
    }
    const std::string base = velto::rig::dir().string() + "/fm";
    ::mkdir(base.c_str(), 0700);
    g_home = base + "/home";
    g_other = base + "/other";
    g_tiny = base + "/tiny";
    g_ram = base + "/ram";
    ::mkdir(g_ram.c_str(), 0700);
    if (!mount_image(base + "/home.img", g_home, 64) ||
        !mount_image(base + "/other.img", g_other, 32) ||
        !mount_image(base + "/tiny.img", g_tiny, 8) ||
        !run({"mount", "-t", "tmpfs", "-o", "size=16M", "tmpfs", g_ram}))
        return 1;
    // GLib reads these once, at its first use: set them before anything asks.
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    return RUN_ALL_TESTS();
}
