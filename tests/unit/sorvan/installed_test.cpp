// Listing the applications folder and starting an installed program.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "sorvan/commands.hpp"
#include "temp_env.hpp"

namespace velto::sorvan {
namespace {

using namespace velto::test;
using namespace std::chrono_literals;
using commands::velto_sorvan_installed;
using commands::velto_sorvan_launch;
using nlohmann::json;

template <class T> std::string error_of(const Result<T>& r) {
    return r ? std::string("<success>") : r.error().text;
}

// Launch answers without handing back a process, so its effect has to be polled for: 1000 rounds
// of 10 ms give about ten seconds. A true result says that the file exists, not that it has
// content; the shell creates it for ">" before the command writes.
bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(p))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class Installed : public ::testing::Test {
  protected:
    fs::path apps() const { return env.home() / "Applications"; }
    TempEnv env;
};

// Directory order is unspecified, so both lists are sorted before they are compared. The parameter
// is a copy; the caller's list keeps its order.
json sorted_by_key(json list) {
    std::sort(list.begin(), list.end(),
              [](const json& a, const json& b) { return a["key"] < b["key"]; });
    return list;
}

TEST_F(Installed, ListsEveryEntryNamedLikeAnImage) {
    fs::create_directories(apps() / "Notes.AppImage"); // a folder counts too
    // The version comes from the part after the dash, "2.1", and the name keeps it: "Tool-2.1".
    write_file(apps() / "Tool-2.1.AppImage", "x", 0755);
    // An upper-case suffix is enough for a listing, but it is not cut off, so the name stays
    // "Tool.APPIMAGE".
    write_file(apps() / "Tool.APPIMAGE", "x");
    write_file(apps() / "readme.txt", "x");
    write_file(apps() / "Tool.AppImage.part", "x");
    // The dangling link is expected in the list, so an entry counts by its name and its target
    // need not exist.
    fs::create_symlink(env.root() / "nowhere", apps() / "Broken.AppImage");
    write_file(apps() / "bad\xff.AppImage", "x");

    auto r = velto_sorvan_installed();
    ASSERT_TRUE(r);
    // `location` is built from the key. For the stray byte it therefore holds the replacement
    // character as well, and not the byte on disk.
    auto entry = [&](const std::string& key, const std::string& name, const std::string& version) {
        return json{{"key", key},
                    {"location", (apps() / key).string()},
                    {"name", name},
                    {"version", version}};
    };
    const std::string bad = "bad\xef\xbf\xbd.AppImage"; // U+FFFD for the stray byte
    json expected = json::array(
        {entry("Broken.AppImage", "Broken", ""), entry("Notes.AppImage", "Notes", ""),
         entry("Tool-2.1.AppImage", "Tool-2.1", "2.1"), entry("Tool.APPIMAGE", "Tool.APPIMAGE", ""),
         entry(bad, "bad\xef\xbf\xbd", "")});
    EXPECT_EQ(sorted_by_key(*r), sorted_by_key(expected));
    // dump() throws on text that is not valid UTF-8, so this fails if the raw byte got through in
    // some field.
    EXPECT_NO_THROW((void)r->dump());
}

TEST_F(Installed, NoHomeOrNoFolderGivesAnEmptyList) {
    EXPECT_EQ(velto_sorvan_installed().value(), json::array());
    ::unsetenv("HOME");
    EXPECT_EQ(velto_sorvan_installed().value(), json::array());
}

class Launch : public Installed {
  protected:
    // The folder's name carries the product word. The script writes its argument count to the
    // marker, which proves both that it ran and how it was called.
    void SetUp() override {
        fs::create_directories(dir());
        write_file(program(), "#!/bin/sh\necho \"$#\" > \"" + marker().string() + "\"\n", 0755);
    }
    fs::path dir() const { return env.root() / "velto-apps"; }
    fs::path program() const { return dir() / "tool.AppImage"; }
    fs::path marker() const { return env.root() / "marker"; }
};

TEST_F(Launch, StartsTheProgramWithoutArgumentsAndLeavesNoChild) {
    // Quotes around the path are dropped, and more than one at an end as well: the third form
    // opens with two and closes with one.
    for (std::string path : {program().string(), "\"" + program().string() + "\"",
                             "\"\"" + program().string() + "\""}) {
        SCOPED_TRACE(path);
        fs::remove(marker());
        EXPECT_EQ(velto_sorvan_launch(path).value(), json(nullptr));
        ASSERT_TRUE(wait_for_file(marker()));
        // Written once the script ran: no arguments were passed.
        for (int i = 0; i < 100 && read_file(marker()).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(read_file(marker()), "0\n");
    }
    // The program runs as a grandchild: this process has no child to reap.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Launch, ABareNameMeansTheWorkingFolderNotPath) {
    // The program lies in the working folder and PATH leads nowhere, so a start can only come from
    // the former. The script needs only shell built-ins and so no PATH of its own.
    fs::current_path(dir());
    write_file(dir() / "velto-x", "#!/bin/sh\n: > \"" + marker().string() + "\"\n", 0755);
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(velto_sorvan_launch("velto-x").value(), json(nullptr));
    EXPECT_TRUE(wait_for_file(marker()));
}

TEST_F(Launch, Refusals) {
    write_file(dir() / "plain.AppImage", "#!/bin/sh\n", 0644);
    // The answers follow an order of checks: first the product word, then whether the path exists,
    // then the right to execute. "/usr/bin/true" stops at the first; "/opt/velto/none" has the
    // word but does not exist; plain.AppImage passes both and fails on its 0644 mode. The NUL case
    // keeps its two extra bytes because the length is given, and its front part alone is a real
    // program.
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"no product word", "/usr/bin/true", "not a Velto program"},
        {"empty", "", "not a Velto program"},
        {"only quotes", "\"\"", "not a Velto program"},
        {"product word but missing", "/opt/velto/none", "not installed"},
        {"upper-case product word passes the name test", "/opt/VELTO/none", "not installed"},
        {"Persian product word", "/opt/\xd9\x88\xd9\x84\xd8\xaa\xd9\x88/none", "not installed"},
        {"a NUL cuts nothing short", program().string() + std::string("\0x", 2), "not installed"},
        {"not executable", (dir() / "plain.AppImage").string(), "Permission denied (os error 13)"},
        {"a folder", dir().string(), "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(velto_sorvan_launch(c.path)), c.expected);
    }
    EXPECT_FALSE(fs::exists(marker()));
}

// Paths whose text names the product while the program that would start does
// not, and the other way round. Everything lives in a folder whose real path
// has no product word (the test's TMPDIR and HOME have one).
class LaunchJudgesTheRealPath : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/launch-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        // Made canonical because the table compares the script's $0, a resolved path, with paths
        // built from root; a /tmp that is itself a link would break that.
        root = fs::canonical(pattern);
        // With the product word in root, each path below would pass the name test and the refusals
        // would check nothing.
        ASSERT_EQ(root.string().find("velto"), std::string::npos) << root;
        for (const char* dir :
             {"a/velto", "run/user/0/velto-desktop", "home/u/t", "bin", "engine", "velto-apps/sub"})
            fs::create_directories(root / dir);
        const std::string script =
            "#!/bin/sh\nprintf '%s' \"$0\" > \"" + marker().string() + "\"\n";
        write_file(root / "home/u/t/other.sh", script, 0755);
        write_file(root / "engine/run.sh", script, 0755);
        write_file(root / "velto-apps/tool.sh", script, 0755);
        // Each link separates the name from what lies behind it: "velto-link" names the product
        // but leads to a plain folder, "apps" does the reverse, and "bin/veltoremotedesktop" is a
        // link to a program and not to a folder.
        fs::create_directory_symlink(root / "home/u/t", root / "velto-link");
        fs::create_directory_symlink(root / "velto-apps", root / "apps");
        fs::create_symlink(root / "engine/run.sh", root / "bin/veltoremotedesktop");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path marker() const { return root / "marker"; }
    fs::path root;
};

TEST_F(LaunchJudgesTheRealPath, Table) {
    const std::string r = root.string();
    // More steps up than the folder is deep: ".." at "/" stays at "/", so the surplus changes
    // nothing and the path ends at /bin/sh.
    const std::string up_to_root = "/../../../../../../../../../..";
    // The folder part of a path is resolved before it is judged, and the last name is kept.
    // "velto-link/other.sh" becomes home/u/t/other.sh and is refused; "apps/tool.sh" becomes
    // velto-apps/tool.sh and starts; "bin/veltoremotedesktop" keeps its own name although its
    // target lies in engine. A missing "velto" before ".." cannot be resolved, so it is "not
    // installed" and not cut out as text.
    struct Case {
        const char* name;
        std::string path;
        std::string expected; // the failure text, or the path that was started
    } cases[] = {
        {"a folder named for the product, then out of it", r + "/a/velto" + up_to_root + "/bin/sh",
         "not a Velto program"},
        {"the runtime folder, then up into a home folder",
         r + "/run/user/0/velto-desktop/../../../../home/u/t/other.sh", "not a Velto program"},
        {"a link to a folder, named for the product", r + "/velto-link/other.sh",
         "not a Velto program"},
        {"quoted, through the same link", "\"" + r + "/velto-link/other.sh\"",
         "not a Velto program"},
        {"a link named for the product, to a program whose path does not name it",
         r + "/bin/veltoremotedesktop", r + "/bin/veltoremotedesktop"},
        {"\"..\" that stays within the product's folder", r + "/velto-apps/sub/../tool.sh",
         r + "/velto-apps/tool.sh"},
        {"a link to the product's folder", r + "/apps/tool.sh", r + "/velto-apps/tool.sh"},
        {"a product folder on the way that does not exist", r + "/velto/../home/u/t/other.sh",
         "not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker());
        auto result = velto_sorvan_launch(c.path);
        if (c.expected.starts_with("/")) {
            ASSERT_TRUE(result) << result.error().text;
            ASSERT_TRUE(wait_for_file(marker()));
            for (int i = 0; i < 100 && read_file(marker()).empty(); ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(read_file(marker()), c.expected); // the script's $0
        } else {
            EXPECT_EQ(error_of(result), c.expected);
            std::this_thread::sleep_for(50ms); // a wrongly started script would have written
            EXPECT_FALSE(fs::exists(marker()));
        }
    }
}

// Who could have changed what a launch starts. Each case plants its tree in a
// folder of its own below the test's temporary folder, whose real path is all
// root's (the sticky /tmp included) and this user's own.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

class LaunchTrust : public ::testing::Test {
  protected:
    TempEnv env;
};

// chmod sets the exact mode whatever the umask is, and only on `p`: folders made on the way keep
// the default. An existing folder is accepted and just gets the new mode.
fs::path make_folder(const fs::path& p, mode_t mode = 0755) {
    fs::create_directories(p);
    ::chmod(p.c_str(), mode);
    return p;
}

// A script that leaves `mark` once it runs.
fs::path make_program(const fs::path& p, const fs::path& mark, mode_t mode = 0755) {
    write_file(p, "#!/bin/sh\n: > \"" + mark.string() + "\"\n", mode);
    return p;
}

// Gives the entry itself (a link is not followed) to `uid` and `gid` (-1 keeps one).
fs::path give(const fs::path& p, uid_t uid, gid_t gid) {
    // ADD_FAILURE is used since the fatal ASSERT macros need a function that returns void. The
    // test goes on with the path either way.
    if (::lchown(p.c_str(), uid, gid) != 0)
        ADD_FAILURE() << "lchown " << p << ": " << std::strerror(errno);
    return p;
}

TEST_F(LaunchTrust, StartsOnlyWhatNoOtherUserCouldHaveChanged) {
    // -1 tells lchown to leave the owner alone, so these cases change the group only.
    const uid_t keep_owner = static_cast<uid_t>(-1);
    // A folder of root's that all may write to and that is sticky, as /tmp is.
    auto sticky = [](const fs::path& d) { return give(make_folder(d / "shared", 01777), 0, 0); };
    struct Case {
        const char* name;
        bool needs_root; // gives entries away, which only root may do
        // Plants the case in `d`; returns the path to launch.
        std::function<fs::path(const fs::path& d, const fs::path& mark)> plant;
        std::string expected; // "" when it starts, else the failure text
        // False for /bin/true, which writes no mark; there only the launch's own answer is
        // checked.
        bool leaves_mark = true;
    };
    const std::string refused = "not a Velto program";
    const std::vector<Case> cases = {
        {"a program in a folder of another user", true,
         [](const fs::path& d, const fs::path& mark) {
             // The program itself keeps its owner; the folder alone is given away, since its owner
             // can replace what lies in it.
             const fs::path f = give(make_folder(d / "velto-evil"), kOtherUser, kOtherGroup);
             return make_program(f / "run", mark);
         },
         refused},
        {"a link named for the product in another user's folder, to a program outside it", true,
         [](const fs::path& d, const fs::path& mark) {
             make_program(make_folder(d / "outside") / "prog", mark);
             // The link and its target are this user's. What is refused is the folder that holds
             // the link, whose owner could point the name elsewhere.
             const fs::path drop = give(make_folder(d / "drop"), kOtherUser, kOtherGroup);
             fs::create_symlink(d / "outside/prog", drop / "velto-x");
             return drop / "velto-x";
         },
         refused},
        {"the same system link in another user's folder", true,
         [](const fs::path& d, const fs::path&) {
             const fs::path drop = give(make_folder(d / "drop"), kOtherUser, kOtherGroup);
             fs::create_symlink("/bin/true", drop / "velto-true");
             return drop / "velto-true";
         },
         refused},
        {"another user's link in this user's folder", true,
         [](const fs::path& d, const fs::path& mark) {
             make_program(make_folder(d / "safe") / "prog", mark);
             fs::create_symlink(d / "safe/prog", d / "velto-x");
             return give(d / "velto-x", kOtherUser, kOtherGroup);
         },
         refused},
        {"a link to another user's program", true,
         [](const fs::path& d, const fs::path& mark) {
             give(make_program(make_folder(d / "safe") / "prog", mark), kOtherUser, kOtherGroup);
             fs::create_symlink(d / "safe/prog", d / "velto-x");
             return d / "velto-x";
         },
         refused},
        {"a link to a program in a folder others may write to", false,
         [](const fs::path& d, const fs::path& mark) {
             make_program(make_folder(d / "open", 0777) / "prog", mark);
             fs::create_symlink(d / "open/prog", d / "velto-x");
             return d / "velto-x";
         },
         refused},
        {"a link to a link that lies in a folder others may write to", false,
         [](const fs::path& d, const fs::path& mark) {
             make_program(make_folder(d / "safe") / "prog", mark);
             // The relative target counts from "open", so the chain runs velto-x, open/hop,
             // safe/prog. Both ends lie in folders closed to others' writes; the refusal shows
             // that a link in the middle is judged by its folder too.
             fs::create_symlink("../safe/prog", make_folder(d / "open", 0777) / "hop");
             fs::create_symlink(d / "open/hop", d / "velto-x");
             return d / "velto-x";
         },
         refused},
        {"through a link of this user to a folder of another user", true,
         [](const fs::path& d, const fs::path& mark) {
             const fs::path f = give(make_folder(d / "velto-theirs"), kOtherUser, kOtherGroup);
             make_program(f / "run", mark);
             // Both the link's name and the folder behind it carry the product word, so the name
             // test passes and only the owner is left to refuse.
             fs::create_directory_symlink(f, d / "velto-mine");
             return d / "velto-mine/run";
         },
         refused},
        {"a folder another group may write to", true,
         [](const fs::path& d, const fs::path& mark) {
             const fs::path f = give(make_folder(d / "velto-group", 0775), keep_owner, kOtherGroup);
             return make_program(f / "run", mark);
         },
         refused},
        {"a folder others may write to", false,
         [](const fs::path& d, const fs::path& mark) {
             return make_program(make_folder(d / "velto-open", 0777) / "run", mark);
         },
         refused},
        {"a folder above others may write to", false,
         [](const fs::path& d, const fs::path& mark) {
             // The upper folder is opened first; the second call leaves its mode alone and gives
             // only "er" an explicit mode. The program's direct folder is not writable by others,
             // so the refusal must come from further up.
             make_folder(d / "velto-open", 0777);
             return make_program(make_folder(d / "velto-open/deep/er") / "run", mark);
         },
         refused},
        {"a program others may write to", false,
         [](const fs::path& d, const fs::path& mark) {
             return make_program(d / "velto-run", mark, 0777);
         },
         refused},
        {"a program another group may write to", true,
         [](const fs::path& d, const fs::path& mark) {
             return give(make_program(d / "velto-run", mark, 0775), keep_owner, kOtherGroup);
         },
         refused},
        {"a program of another user", true,
         [](const fs::path& d, const fs::path& mark) {
             return give(make_program(d / "velto-run", mark), kOtherUser, kOtherGroup);
         },
         refused},
        {"a sticky folder that is not root's", true,
         [](const fs::path& d, const fs::path& mark) {
             // Sticky keeps others from renaming entries, but not the folder's owner. That is why
             // a 0700 folder of this user inside it does not help here, while it does in root's
             // sticky folder further down.
             const fs::path f =
                 give(make_folder(d / "velto-shared", 01777), kOtherUser, kOtherGroup);
             return make_program(make_folder(f / "mine", 0700) / "run", mark);
         },
         refused},
        {"another user's program in root's sticky folder", true,
         [&](const fs::path& d, const fs::path& mark) {
             return give(make_program(sticky(d) / "velto-run", mark), kOtherUser, kOtherGroup);
         },
         refused},
        {"another user's link in root's sticky folder", true,
         [&](const fs::path& d, const fs::path& mark) {
             make_program(make_folder(d / "safe") / "prog", mark);
             fs::create_symlink(d / "safe/prog", sticky(d) / "velto-x");
             return give(d / "shared/velto-x", kOtherUser, kOtherGroup);
         },
         refused},
        {"nothing there, in another user's folder", true,
         [](const fs::path& d, const fs::path&) {
             // The missing program is reported before the folder's owner matters, so the answer is
             // not the refusal.
             return give(make_folder(d / "velto-evil"), kOtherUser, kOtherGroup) / "run";
         },
         "not installed"},

        {"an image of this user in ~/Applications", false,
         [&](const fs::path&, const fs::path& mark) {
             return make_program(make_folder(env.home() / "Applications") / "velto-tool.AppImage",
                                 mark);
         },
         ""},
        {"the product's link of this user to its engine", false,
         [](const fs::path& d, const fs::path& mark) {
             make_program(make_folder(d / "engine") / "run", mark);
             fs::create_symlink(d / "engine/run", make_folder(d / "bin") / "veltoremotedesktop");
             return d / "bin/veltoremotedesktop";
         },
         ""},
        {"a link of this user to a system program, through root's /bin", false,
         [](const fs::path& d, const fs::path&) {
             // Root's entries are accepted beside this user's own: /bin and the program in it are
             // not this user's unless the test runs as root.
             fs::create_symlink("/bin/true", d / "velto-true");
             return d / "velto-true";
         },
         "", false},
        {"a folder writable by this user's own group", false,
         [](const fs::path& d, const fs::path& mark) {
             // The same 0775 mode as in the refused group cases; the group alone decides. For the
             // own group the writable program passes too.
             const fs::path f = give(make_folder(d / "velto-team", 0775), keep_owner, ::getegid());
             return make_program(f / "run", mark, 0775);
         },
         ""},
        {"root's sticky folder on the way, this user's entries below", true,
         [&](const fs::path& d, const fs::path& mark) {
             return make_program(make_folder(sticky(d) / "mine", 0700) / "velto-run", mark);
         },
         ""},
        {"a link in root's sticky folder, this user's", true,
         [&](const fs::path& d, const fs::path& mark) {
             make_program(make_folder(d / "safe") / "prog", mark);
             // Made and not given away, so the link is this user's; the refused twin above differs
             // in the owner of the link alone.
             fs::create_symlink(d / "safe/prog", sticky(d) / "velto-x");
             return d / "shared/velto-x";
         },
         ""},
    };
    const bool root = ::geteuid() == 0;
    int skipped = 0;
    std::vector<fs::path> must_not_run;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) {
            ++skipped;
            continue;
        }
        // Folder and mark carry the case's index, so no case meets the entries of another, and the
        // mark lies outside the planted folder.
        const fs::path d = make_folder(env.root() / ("case-" + std::to_string(i)));
        const fs::path mark = env.root() / ("mark-" + std::to_string(i));
        const fs::path path = c.plant(d, mark);
        auto result = velto_sorvan_launch(path.string());
        if (c.expected.empty()) {
            EXPECT_TRUE(result) << path << ": " << error_of(result);
            if (result && c.leaves_mark) {
                EXPECT_TRUE(wait_for_file(mark)) << path;
            }
        } else {
            EXPECT_EQ(error_of(result), c.expected) << path;
            must_not_run.push_back(mark);
        }
    }
    // A refusal comes before anything is started. Had a refused program been
    // started all the same, it ran before the later started ones, whose marks
    // were awaited, and left its own.
    for (const auto& mark : must_not_run)
        EXPECT_FALSE(exists_no_follow(mark)) << mark;
    // Skipping comes last so that the cases that need no root have been judged; done earlier it
    // would end the test before them.
    if (skipped)
        GTEST_SKIP() << skipped << " cases give files away, which needs root";
}

} // namespace
} // namespace velto::sorvan
