// New files and folders, rename, copy and move on one file system: free names,
// refusals, into-itself, loops, special files and the batch rule. Moves across
// file systems and the trash are tested on ext4 images (tests/integration).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_manager/operations.hpp"
#include "file_manager/trash.hpp"
#include "tree.hpp"

namespace velto::file_manager {
namespace {

using test::exists_no_follow;
using test::read_file;
using test::TempTree;

// Runs the file operations on real temporary trees and checks both the returned result and what is
// left on disk. The text_of overloads flatten a Result into one string, so a case table can hold a
// path, a count or an "error: ..." text in the same column. The copy and move tests mostly share
// the CopyTree fixture, which holds a source and a destination tree. Case loops run their rows on
// one tree, so files made by an earlier row are there for the later ones and row order can matter.
std::string text_of(const Result<std::string>& r) {
    return r ? *r : "error: " + r.error().text;
}
// Count form for copy_into and move_into: a success of 2 reads "done 2", which cannot be mistaken
// for a failure text.
std::string text_of(const Result<std::size_t>& r) {
    return r ? "done " + std::to_string(*r) : "error: " + r.error().text;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits. A path that cannot be read gives 0, which fails every mode compared in these tests.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(NewNames, NewFileTakesTheNextFreeNumber) {
    TempTree t;
    t.file("notes.txt", "keep");
    t.file("notes (2).txt", "keep too");
    t.file("Makefile");
    t.file(".env");
    t.file("archive.tar.gz");
    // The target does not exist, so a check that follows links would take planted.txt for a free
    // name, and a plain create would then make the target.
    t.link("planted.txt", "/nonexistent-target-of-a-planted-link");
    struct Case {
        const char* name;
        std::string wanted;
        std::string expected;
    };
    // Numbers start at 2 and go before the last extension: with notes.txt and notes (2).txt on
    // disk, the next candidate is notes (3).txt. A leading dot does not start an extension, hence
    // .env (2). The two error rows show that a bad parent ends the call instead of leading to
    // another number.
    const Case cases[] = {
        {"free name is used as is", t.path("fresh.txt"), t.path("fresh.txt")},
        {"two taken", t.path("notes.txt"), t.path("notes (3).txt")},
        {"no extension", t.path("Makefile"), t.path("Makefile (2)")},
        {"hidden has no extension", t.path(".env"), t.path(".env (2)")},
        {"only the last extension", t.path("archive.tar.gz"), t.path("archive.tar (2).gz")},
        {"a dangling link is not free", t.path("planted.txt"), t.path("planted (2).txt")},
        {"missing folder on the way", t.path("no/such/dir/f"),
         "error: No such file or directory (os error 2)"},
        {"below a file", t.path("notes.txt/f"), "error: Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(new_file(c.wanted)), c.expected);
    }
    // The contents tell a skipped name from one that was opened and truncated.
    EXPECT_EQ(read_file(t.path("notes.txt")), "keep");
    EXPECT_EQ(read_file(t.path("notes (2).txt")), "keep too");
    // Nothing was written through the planted link.
    EXPECT_FALSE(exists_no_follow("/nonexistent-target-of-a-planted-link"));
}

TEST(NewNames, PlantedLinkOnANumberedName) {
    TempTree t;
    TempTree elsewhere;
    t.file("notes.txt");
    t.link("notes (2).txt", elsewhere.path("victim"));
    EXPECT_EQ(text_of(new_file(t.path("notes.txt"))), t.path("notes (3).txt"));
    EXPECT_FALSE(exists_no_follow(elsewhere.path("victim")));
    // The wanted name is now the link itself. Its stem is "notes (2)", and an existing number is
    // not counted up but kept as part of the stem, which gives "notes (2) (2).txt". Folders get
    // the same split at the extension as files.
    EXPECT_EQ(text_of(make_folder(t.path("notes (2).txt"))), t.path("notes (2) (2).txt"));
    EXPECT_FALSE(exists_no_follow(elsewhere.path("victim")));
}

TEST(NewNames, NewFileModeIs0666LessTheUmask) {
    TempTree t;
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test. With 027 a file gets 0666 & ~027 = 0640 and a folder 0777 & ~027 = 0750.
    mode_t old = ::umask(027);
    auto made = new_file(t.path("f"));
    auto dir = make_folder(t.path("d"));
    ::umask(old);
    ASSERT_TRUE(made && dir);
    EXPECT_EQ(mode_of(*made), 0640u);
    EXPECT_EQ(mode_of(*dir), 0750u);
    EXPECT_EQ(read_file(*made), "");
}

TEST(NewNames, AllNumbersTakenNeverTruncates) {
    TempTree t;
    t.file("full.txt", "precious");
    t.dir("dirs/full");
    // The range is inclusive, so no candidate is left for the file or for the folder.
    for (int n = kFirstNumber; n <= kLastNumber; ++n) {
        t.file("full (" + std::to_string(n) + ").txt", "precious");
        ::mkdir(t.path("dirs/full (" + std::to_string(n) + ")").c_str(), 0755);
    }
    // With all numbers used up, free_path falls back to the wanted name although it is taken. Its
    // answer is therefore no promise, and the operations below still have to refuse when they
    // create the entry.
    EXPECT_EQ(free_path(t.path("full.txt")), t.path("full.txt"));
    EXPECT_EQ(text_of(new_file(t.path("full.txt"))), "error: File exists (os error 17)");
    EXPECT_EQ(text_of(make_folder(t.path("dirs/full"))), "error: File exists (os error 17)");
    // The source already lies in the destination folder, so its own name counts as taken and the
    // numbers are tried; once they run out, the call fails and the source keeps its content.
    EXPECT_EQ(text_of(copy_into({t.path("full.txt")}, t.root())),
              "error: File exists (os error 17)");
    EXPECT_EQ(text_of(move_into({t.path("full.txt")}, t.root())),
              "error: File exists (os error 17)");
    EXPECT_EQ(read_file(t.path("full.txt")), "precious");
    EXPECT_EQ(read_file(t.path("full (9999).txt")), "precious");
}

TEST(NewNames, FreePathForecast) {
    TempTree t;
    t.file("a.txt");
    t.link("a (2).txt", "/nonexistent");
    EXPECT_EQ(free_path(t.path("b.txt")), t.path("b.txt"));
    // The dangling link a (2).txt counts as taken, so the answer skips to 3.
    EXPECT_EQ(free_path(t.path("a.txt")), t.path("a (3).txt"));
}

TEST(NewNames, MakeFolderCreatesParentsAndNumbers) {
    TempTree t;
    EXPECT_EQ(text_of(make_folder(t.path("x/y/z"))), t.path("x/y/z"));
    struct stat st;
    EXPECT_EQ(::stat(t.path("x/y/z").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the last component is numbered. The parents x and y exist by now and are reused.
    EXPECT_EQ(text_of(make_folder(t.path("x/y/z"))), t.path("x/y/z (2)"));
    t.link("to-x", t.path("x"));
    // A link to a folder is accepted as a parent, and the result keeps the path as it was given
    // instead of the resolved one.
    EXPECT_EQ(text_of(make_folder(t.path("to-x/new"))), t.path("to-x/new"));
    t.file("file");
    // A file in a parent position is an error, while a file on the last component is just a taken
    // name and gives "file (2)".
    EXPECT_EQ(text_of(make_folder(t.path("file/sub"))), "error: Not a directory (os error 20)");
    EXPECT_EQ(text_of(make_folder(t.path("file"))), t.path("file (2)"));
}

TEST(Rename, RefusalsAndSuccess) {
    TempTree t;
    t.file("notes.txt", "n");
    t.file("taken.txt", "t");
    t.link("dangling", "/nonexistent");
    t.dir("folder");
    struct Case {
        const char* name;
        std::string path;
        std::string new_name;
        std::string expected;
    };
    // The last two rows really rename taken.txt and notes.txt, so rows that need those names must
    // stay above them. The names "." and ".." are not invalid as such: they exist in the folder,
    // so they fail as taken names.
    const Case cases[] = {
        {"empty name", t.path("notes.txt"), "", "error: invalid name"},
        {"slash in name", t.path("notes.txt"), "a/b", "error: invalid name"},
        {"same name", t.path("notes.txt"), "notes.txt",
         "error: a file with this name already exists"},
        {"dot", t.path("notes.txt"), ".", "error: a file with this name already exists"},
        {"dot dot", t.path("notes.txt"), "..", "error: a file with this name already exists"},
        {"existing file", t.path("notes.txt"), "taken.txt",
         "error: a file with this name already exists"},
        {"existing folder", t.path("notes.txt"), "folder",
         "error: a file with this name already exists"},
        {"dangling link is not replaced", t.path("notes.txt"), "dangling",
         "error: a file with this name already exists"},
        {"missing source", t.path("missing"), "other",
         "error: No such file or directory (os error 2)"},
        {"odd characters are fine", t.path("taken.txt"), " *?\\ é ", t.path(" *?\\ é ")},
        {"case change", t.path("notes.txt"), "Notes.TXT", t.path("Notes.TXT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(rename_entry(c.path, c.new_name)), c.expected);
    }
    EXPECT_EQ(read_file(t.path("Notes.TXT")), "n");
    EXPECT_EQ(read_file(t.path(" *?\\ é ")), "t");
    // readlink works only on links, so a positive length proves that the dangling link was not
    // replaced.
    char buf[64] = {};
    EXPECT_GT(::readlink(t.path("dangling").c_str(), buf, sizeof buf), 0);
}

// Gives each test its own source tree and an empty destination. GoogleTest builds a new fixture
// object per test, so what one test moves or adds does not reach the next.
class CopyTree : public ::testing::Test {
  protected:
    void SetUp() override {
        src.file("proj/a.txt", "alpha");
        // The mode is set with chmod, which the umask does not touch, so the copy can be compared
        // with exactly 0751.
        src.file("proj/sub/b.sh", "#!/bin/sh\n");
        ::chmod(src.path("proj/sub/b.sh").c_str(), 0751);
        src.dir("proj/empty");
        src.link("proj/link-to-a", "a.txt"); // followed: copied as a file
        src.file("loose.txt", "loose");
    }
    TempTree src;
    TempTree dst;
};

TEST_F(CopyTree, CopiesTreesFollowingLinks) {
    // The count is of the sources passed in, not of the entries below them: proj with all its
    // content is one, loose.txt the other.
    EXPECT_EQ(text_of(copy_into({src.path("proj"), src.path("loose.txt")}, dst.root())), "done 2");
    EXPECT_EQ(read_file(dst.path("proj/a.txt")), "alpha");
    EXPECT_EQ(read_file(dst.path("proj/sub/b.sh")), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(dst.path("proj/sub/b.sh")), 0751u);
    EXPECT_EQ(read_file(dst.path("proj/link-to-a")), "alpha");
    struct stat st;
    // Needs lstat: stat would follow a link and report a regular file even if the copy had kept
    // the link.
    ASSERT_EQ(::lstat(dst.path("proj/link-to-a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::stat(dst.path("proj/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(read_file(dst.path("loose.txt")), "loose");
    // The sources are untouched.
    EXPECT_EQ(read_file(src.path("proj/a.txt")), "alpha");
}

TEST_F(CopyTree, DuplicatesInTheSameFolderAndNeverOverwrites) {
    dst.file("loose.txt", "existing");
    EXPECT_EQ(text_of(copy_into({src.path("loose.txt")}, dst.root())), "done 1");
    EXPECT_EQ(read_file(dst.path("loose.txt")), "existing");
    EXPECT_EQ(read_file(dst.path("loose (2).txt")), "loose");
    // Copying proj into the folder that holds it is a duplicate, not a copy into itself, so it
    // gets the name "proj (2)".
    EXPECT_EQ(text_of(copy_into({src.path("proj")}, src.root())), "done 1");
    EXPECT_EQ(read_file(src.path("proj (2)/a.txt")), "alpha");
}

TEST_F(CopyTree, DestinationFolderIsCreatedForFoldersOnly) {
    EXPECT_EQ(text_of(copy_into({src.path("proj")}, dst.path("new/deep"))), "done 1");
    EXPECT_EQ(read_file(dst.path("new/deep/proj/a.txt")), "alpha");
    // With a plain file as the source, a missing destination is an error, and the folder must not
    // appear as a side effect.
    EXPECT_EQ(text_of(copy_into({src.path("loose.txt")}, dst.path("other"))),
              "error: No such file or directory (os error 2)");
    EXPECT_FALSE(exists_no_follow(dst.path("other")));
}

TEST_F(CopyTree, IntoItselfByTextAndByRealPath) {
    src.link("alias", src.path("proj"));
    dst.link("to-src", src.root());
    // The two relative rows resolve against this folder. The working directory is shared by the
    // whole process, so it goes back to / after the loop.
    ASSERT_EQ(::chdir(src.root().c_str()), 0);
    struct Case {
        const char* name;
        std::string source;
        std::string dest;
    };
    // The overlap is not always visible in the text: dst/to-src/proj/sub shares no prefix with
    // src/proj but resolves to src/proj/sub. In the last row x/y does not exist, so the overlap
    // has to be found from the part of the path that does.
    const Case cases[] = {
        {"sub-folder", src.path("proj"), src.path("proj/sub")},
        {"onto itself", src.path("proj"), src.path("proj")},
        {"through a link to an ancestor", src.path("proj"), dst.path("to-src/proj/sub")},
        {"source given by a link", src.path("alias"), src.path("proj/sub/new")},
        {"relative destination", src.path("proj"), "proj/../proj/sub"},
        {"relative source", "proj", src.path("proj/empty")},
        {"destination not there yet", src.path("proj"), dst.path("to-src/proj/x/y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both calls have to refuse, which leaves the source in place for the move and for the
        // next row.
        EXPECT_EQ(text_of(copy_into({c.source}, c.dest)),
                  "error: cannot copy a folder into itself");
        EXPECT_EQ(text_of(move_into({c.source}, c.dest)),
                  "error: cannot move a folder into itself");
    }
    ASSERT_EQ(::chdir("/"), 0);
    // The refusal has to come before any folder is made, so neither a nested proj nor the missing
    // x may show up.
    EXPECT_FALSE(exists_no_follow(src.path("proj/sub/proj")));
    EXPECT_FALSE(exists_no_follow(src.path("proj/x")));
}

TEST_F(CopyTree, LinkToAnAncestorInsideTheTreeStopsTheCopy) {
    // Links are followed while copying, so "up" leads from proj/sub to the source root and down
    // into proj again, and "self" leads straight back to proj. Without a loop check either one
    // would recurse without end.
    src.link("proj/sub/up", "../.."); // the folder holding proj
    src.link("proj/self", ".");
    auto r = copy_into({src.path("proj")}, dst.root());
    EXPECT_EQ(text_of(r), "error: Too many levels of symbolic links (os error 40)");
    // Whatever was made before the loop stays, but it did not grow without end.
    EXPECT_FALSE(exists_no_follow(dst.path("proj/sub/up/proj/sub/up")));
    // One level of self may be left behind, a second one may not.
    EXPECT_FALSE(exists_no_follow(dst.path("proj/self/self")));
}

TEST_F(CopyTree, SpecialFilesFailWithoutBlocking) {
    // Opening a pipe for reading blocks until a writer comes, and /dev/zero has no end, so a copy
    // that simply opened and read these would hang the test.
    src.fifo("proj/sub/pipe");
    src.link("dangling", "/nonexistent");
    src.socket("sock");
    struct Case {
        const char* name;
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {"fifo inside the tree", src.path("proj"), "error: Invalid argument (os error 22)"},
        {"fifo as the source", src.path("proj/sub/pipe"), "error: Invalid argument (os error 22)"},
        {"socket", src.path("sock"), "error: Invalid argument (os error 22)"},
        {"device", "/dev/zero", "error: Invalid argument (os error 22)"},
        {"dangling link", src.path("dangling"), "error: No such file or directory (os error 2)"},
        {"missing", src.path("missing"), "error: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row that fails inside proj may leave part of it in dst. Only the error text is
        // compared, so that does not disturb later rows.
        EXPECT_EQ(text_of(copy_into({c.source}, dst.root())), c.expected);
    }
}

TEST_F(CopyTree, BatchStopsAtTheFirstFailure) {
    // "/" has no last component to name the copy after. The batch is not undone: loose.txt, copied
    // before the failure, stays, and proj, which comes after it, is not tried.
    EXPECT_EQ(text_of(copy_into({src.path("loose.txt"), "/", src.path("proj")}, dst.root())),
              "error: bad source");
    EXPECT_TRUE(exists_no_follow(dst.path("loose.txt")));
    EXPECT_FALSE(exists_no_follow(dst.path("proj")));
    // Names an existing folder, but ends in ".." and so gives no file name either.
    EXPECT_EQ(text_of(copy_into({src.path("proj/..")}, dst.root())), "error: bad source");
    EXPECT_EQ(text_of(copy_into({}, dst.root())), "done 0");

    EXPECT_EQ(text_of(move_into({src.path("loose.txt"), src.path("proj/.."), src.path("proj")},
                                dst.root())),
              "error: bad source");
    EXPECT_FALSE(exists_no_follow(src.path("loose.txt")));
    EXPECT_TRUE(exists_no_follow(src.path("proj")));
    EXPECT_EQ(text_of(move_into({}, dst.root())), "done 0");
}

TEST_F(CopyTree, MoveRenamesToTheNextFreeName) {
    dst.file("loose.txt", "existing");
    dst.link("loose (2).txt", "/nonexistent");
    EXPECT_EQ(text_of(move_into({src.path("loose.txt"), src.path("proj")}, dst.root())), "done 2");
    EXPECT_EQ(read_file(dst.path("loose.txt")), "existing");
    EXPECT_EQ(read_file(dst.path("loose (3).txt")), "loose");
    EXPECT_EQ(read_file(dst.path("proj/sub/b.sh")), "#!/bin/sh\n");
    EXPECT_FALSE(exists_no_follow(src.path("proj")));

    // Into the folder that already holds it: a numbered name there.
    EXPECT_EQ(text_of(move_into({dst.path("loose.txt")}, dst.root())), "done 1");
    // The folder held loose.txt, the link loose (2).txt and loose (3).txt, so the next free number
    // is 4.
    EXPECT_EQ(read_file(dst.path("loose (4).txt")), "existing");
}

TEST_F(CopyTree, MoveOfALinkMovesTheLink) {
    src.link("alias", src.path("proj"));
    // The source is not followed here: the link itself lands in the folder it points to. The alias
    // row of the into-itself table differs in that its destination does not exist yet, and there
    // the move is refused.
    EXPECT_EQ(text_of(move_into({src.path("alias")}, src.path("proj"))), "done 1");
    char buf[256] = {};
    // readlink adds no terminator. Leaving out the last byte of the zeroed buffer keeps one for
    // the std::string below.
    ASSERT_GT(::readlink(src.path("proj/alias").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf), src.path("proj"));
}

TEST(Trash, ResolvingFailsBeforeAnythingMoves) {
    TempTree t;
    t.file("keep.txt");
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string expected;
    };
    // Each row puts a good path before the bad one. That keep.txt is still there shows that all
    // paths are resolved before the first is moved.
    const Case cases[] = {
        {"empty path",
         {t.path("keep.txt"), ""},
         "Error during a `trash` operation: could not resolve ``: empty path"},
        {"parent cannot be resolved",
         {t.path("keep.txt"), t.path("no/such/file")},
         "Error during a `trash` operation: could not resolve `" + t.path("no/such/file") +
             "`: No such file or directory (os error 2)"},
        {"no last component",
         {t.path("keep.txt"), "/"},
         "Error during a `trash` operation: could not resolve `/`: Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = trash_paths(c.paths);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.expected);
        EXPECT_TRUE(exists_no_follow(t.path("keep.txt")));
    }
}

TEST(Trash, LostWorkingFolder) {
    TempTree t;
    t.dir("gone");
    // Removing the folder while it is the working directory leaves a relative path with no base to
    // resolve against.
    ASSERT_EQ(::chdir(t.path("gone").c_str()), 0);
    ASSERT_EQ(::rmdir(t.path("gone").c_str()), 0);
    auto r = trash_paths({"relative.txt"});
    // Comes before the checks on r, so that a failed assertion cannot leave the process in a
    // removed folder.
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "Error during a `trash` operation: could not access "
              "`[Current working directory]`: No such file or directory (os error 2)");
}

TEST(Permissions, FailuresCarryTheSystemText) {
    TempTree t;
    ::chmod(t.root().c_str(), 0755);
    // The root was opened to 0755 so that another user can get as far as ro. Otherwise the same
    // error 13 could come from not reaching the folder instead of from not being allowed to write
    // in it.
    t.dir("ro");
    t.file("ro/f", "x");
    // Root passes permission checks, so these calls would succeed if the tests ran them directly
    // as root.
    EXPECT_EQ(test::as_nobody([&] { return text_of(new_file(t.path("ro/new"))); }),
              "error: Permission denied (os error 13)");
    EXPECT_EQ(test::as_nobody([&] { return text_of(make_folder(t.path("ro/a/b"))); }),
              "error: Permission denied (os error 13)");
    EXPECT_EQ(test::as_nobody([&] { return text_of(rename_entry(t.path("ro/f"), "g")); }),
              "error: Permission denied (os error 13)");
}

} // namespace
} // namespace velto::file_manager
