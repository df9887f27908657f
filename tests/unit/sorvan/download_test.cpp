// The installer's download commands on real files in a temporary TMPDIR, and
// the private download folder against what another local user could plant.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sorvan/commands.hpp"
#include "sorvan/download.hpp"
#include "temp_env.hpp"

namespace velto::sorvan {
namespace {

using namespace velto::test;
using commands::velto_sorvan_begin;
using commands::velto_sorvan_cancel;
using commands::velto_sorvan_chunk;
using nlohmann::json;

// Turns either outcome into text, so one EXPECT_EQ checks a failure by its message. An unexpected
// success shows up as "<success>", which no test here expects.
template <class T> std::string error_of(const Result<T>& r) {
    return r ? std::string("<success>") : r.error().text;
}

class Download : public ::testing::Test {
  protected:
    // Builds the path only and creates nothing. Begin can settle on a "velto-sorvan-..." folder
    // beside it, so the tests that plant something here take the real place from begin's answer.
    fs::path folder() const { return env.tmp() / "velto-sorvan"; }
    TempEnv env;
    InstallerSlot slot;
};

TEST_F(Download, BeginChunkCancelWritesTheBytesAndCleansUp) {
    // Only the last part of the name survives: "../x/Setup.deb" lands as Setup.deb in the download
    // folder, so this name does not lead out of it.
    auto path = velto_sorvan_begin(slot, "../x/Setup.deb", 6);
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, json((folder() / "Setup.deb").string()));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(read_file(folder() / "Setup.deb"), "");

    // The answer is the running count of decoded bytes and not the size of the piece: 3 after
    // "abc", 6 after "def", 7 after "g".
    EXPECT_EQ(velto_sorvan_chunk(slot, encode_base64("abc")).value(), json(3));
    EXPECT_EQ(velto_sorvan_chunk(slot, encode_base64("def")).value(), json(6));
    // No comparison with the announced total here: a seventh byte is taken too.
    EXPECT_EQ(velto_sorvan_chunk(slot, encode_base64("g")).value(), json(7));
    EXPECT_EQ(read_file(folder() / "Setup.deb"), "abcdefg");
    {
        // The guard lives in its own block because cancel below needs the slot too, and must not
        // find it still held by this test.
        auto g = slot.lock("x");
        ASSERT_TRUE(g);
        EXPECT_EQ((*g)->total, 6u);
        EXPECT_EQ((*g)->received, 7u);
    }

    EXPECT_EQ(velto_sorvan_cancel(slot).value(), json(nullptr));
    EXPECT_FALSE(exists_no_follow(folder() / "Setup.deb"));
    EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "YWJj")), "no download in progress");
    // Cancelling again, with nothing in progress, still answers null.
    EXPECT_EQ(velto_sorvan_cancel(slot).value(), json(nullptr));
}

TEST_F(Download, SecondBeginTruncatesAndResetsTheCount) {
    ASSERT_TRUE(velto_sorvan_begin(slot, "a.AppImage", std::nullopt));
    ASSERT_TRUE(velto_sorvan_chunk(slot, encode_base64("12345")));
    // Begin on the same name replaces the running download: the file is cut to nothing and the
    // count starts over, so the next two bytes answer 2 and not 7.
    ASSERT_TRUE(velto_sorvan_begin(slot, "a.AppImage", std::nullopt));
    EXPECT_EQ(read_file(folder() / "a.AppImage"), "");
    EXPECT_EQ(velto_sorvan_chunk(slot, encode_base64("xy")).value(), json(2));
    auto g = slot.lock("x");
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)->total, 0u); // absent total stores 0
}

TEST_F(Download, BeginFailuresChangeNothing) {
    // A running download with a total of 9 goes first, so that a refused begin that touched the
    // slot would show: its path or its total would no longer be keep.deb and 9.
    ASSERT_TRUE(velto_sorvan_begin(slot, "keep.deb", 9));
    for (const char* name : {"notes.txt", "...", "dir/"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(velto_sorvan_begin(slot, name, 1));
    }
    auto g = slot.lock("x");
    ASSERT_TRUE(g);
    ASSERT_TRUE((*g)->file);
    EXPECT_EQ((*g)->file->path, (folder() / "keep.deb").string());
    EXPECT_EQ((*g)->total, 9u);
}

// One table serves both outcomes. A piece wrongly taken has the file's bytes compared with the
// failure text, and one wrongly refused has its text compared with the bytes, so either mistake
// fails.
struct PieceCase {
    const char* name;
    std::string data;
    std::string expected; // bytes appended, or the failure text
};

// The lenient decoder as the page reaches it: what lands in the file.
TEST_F(Download, Base64EdgeCasesThroughTheChunkCommand) {
    // Each character carries 6 bits and only whole bytes are kept. "YWI" is 18 bits, two bytes
    // with 2 bits dropped; "YQ" is 12 bits, one byte; the lone "Y", or the last "Z" of "YWJjZ",
    // has 6 bits and adds nothing.
    const PieceCase cases[] = {
        {"three bytes", "YWJj", "abc"},
        {"white space anywhere", " Y W\nJ\tj\r\n", "abc"},
        {"padding", "YWI=", "ab"},
        {"no padding", "YWI", "ab"},
        {"one byte padded", "YQ==", "a"},
        {"one byte unpadded", "YQ", "a"},
        {"a single character adds nothing", "Y", ""},
        {"everything after the first = is ignored", "YQ=garbage!", "a"},
        {"= in the middle of a longer text", "YWJj=ZGVm", "abc"},
        {"= first: nothing", "=YWJj", ""},
        {"empty", "", ""},
        {"a character after the last full group", "YWJjZ", "abc"},
        {"url-safe minus", "YW-j", "bad base64"},
        {"url-safe underscore", "YW_j", "bad base64"},
        {"vertical tab", "YW\vj", "bad base64"},
        {"non-ASCII", "YW\xc3\xa9j", "bad base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Begin again for each case, as it empties p.exe and zeroes the count. Without it the
        // answers would add up over the cases and no longer match the size of one expected piece.
        ASSERT_TRUE(velto_sorvan_begin(slot, "p.exe", std::nullopt));
        auto r = velto_sorvan_chunk(slot, c.data);
        if (r) {
            EXPECT_EQ(read_file(folder() / "p.exe"), c.expected);
            EXPECT_EQ(*r, json(c.expected.size()));
        } else {
            EXPECT_EQ(r.error().text, c.expected);
            EXPECT_EQ(read_file(folder() / "p.exe"), "");
        }
    }
}

TEST_F(Download, BadBase64IsAnsweredBeforeTheSlotIsLookedAt) {
    EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "YW-j")), "bad base64");
    EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "YWJj")), "no download in progress");
}

TEST_F(Download, ChunkAfterTheFileWasDeletedFailsAndCountsNothing) {
    ASSERT_TRUE(velto_sorvan_begin(slot, "gone.deb", std::nullopt));
    ASSERT_TRUE(velto_sorvan_chunk(slot, "YWJj"));
    // The file goes away behind the slot's back; the slot still names it, so the next chunk gets
    // as far as opening the file and reports the system's ENOENT text.
    fs::remove(folder() / "gone.deb");
    EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "YWJj")), "No such file or directory (os error 2)");
    // The chunk never creates the file again.
    EXPECT_FALSE(exists_no_follow(folder() / "gone.deb"));
    auto g = slot.lock("x");
    ASSERT_TRUE(g);
    // The count moves only once a piece is written: it stays at 3 from the first piece, where
    // counting before the write would give 6.
    EXPECT_EQ((*g)->received, 3u);
}

TEST_F(Download, PoisonedSlotAnswersStatePoisoned) {
    ASSERT_TRUE(velto_sorvan_begin(slot, "a.deb", std::nullopt));
    // The exception unwinds through the guard's scope while the slot is locked, and that is what
    // poisons it. The catch only keeps the test going.
    try {
        auto g = slot.lock("x");
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(error_of(velto_sorvan_begin(slot, "b.deb", std::nullopt)), "state poisoned");
    // The file of the refused begin was made before the lock and stays.
    EXPECT_TRUE(exists_no_follow(folder() / "b.deb"));
    EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "YWJj")), "state poisoned");
    // Decoding runs before the lock is asked for, so even a poisoned slot answers bad text with
    // "bad base64".
    EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "Y-")), "bad base64");
    EXPECT_EQ(error_of(velto_sorvan_cancel(slot)), "state poisoned");
    EXPECT_EQ(error_of(commands::velto_sorvan_install(slot, std::nullopt)), "state poisoned");
}

TEST_F(Download, EmptyTmpdirPutsTheFolderInTheWorkingFolder) {
    // An empty TMPDIR makes the path relative, so the working folder is moved into the test's own
    // tree before begin creates anything.
    fs::current_path(env.root());
    ::setenv("TMPDIR", "", 1);
    auto path = velto_sorvan_begin(slot, "r.deb", std::nullopt);
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, json("velto-sorvan/r.deb"));
    EXPECT_TRUE(exists_no_follow(env.root() / "velto-sorvan" / "r.deb"));
}

TEST_F(Download, MissingTmpdirParentsAreCreated) {
    ::setenv("TMPDIR", (env.root() / "a" / "b").c_str(), 1);
    // Neither "a" nor "b" exists yet; begin has to make both before its own folder, and only that
    // last one is checked for mode 0700.
    ASSERT_TRUE(velto_sorvan_begin(slot, "r.deb", std::nullopt));
    EXPECT_EQ(mode_of(env.root() / "a" / "b" / "velto-sorvan"), 0700u);
}

struct FolderCase {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
};

// What another local user could have put at /tmp/velto-sorvan before us: it is
// never used nor written into, and the run downloads into a fresh folder of
// its own beside it instead.
TEST_F(Download, PlantedOrOpenFoldersArePassedOverForAFreshOne) {
    // Where they can, the cases break one condition and keep the others right, so that no check
    // hides behind another: the foreign folder is 0700, the open ones are this user's, and the
    // first link leads to a private folder that would pass by itself.
    const FolderCase cases[] = {
        {"a symbolic link to a folder of ours",
         [](const fs::path& f, const fs::path& elsewhere) {
             fs::create_directory(elsewhere);
             ::chmod(elsewhere.c_str(), 0700);
             fs::create_directory_symlink(elsewhere, f);
         }},
        {"a dangling symbolic link",
         [](const fs::path& f, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, f);
         }},
        {"a folder of another user",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0700);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0) << "the test runs as root";
         }},
        {"a folder others may write to",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0777);
         }},
        {"a folder others may read",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0750);
         }},
        {"a file", [](const fs::path& f, const fs::path&) { write_file(f, "x"); }},
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::remove_all(env.root() / "elsewhere");
        c.plant(folder(), env.root() / "elsewhere");
        // The error code keeps a plain file or a dangling link from throwing; both give an empty
        // list. A link to a folder lists the target, so a file written through the link would show
        // up here.
        auto listing = [&] {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder(), ec))
                names.push_back(e.path().filename().string());
            return names;
        };
        const auto planted = listing();

        auto path = velto_sorvan_begin(slot, "Setup.deb", std::nullopt);
        ASSERT_TRUE(path) << path.error().text;
        const fs::path file = path->get<std::string>();
        const fs::path fresh = file.parent_path();
        EXPECT_EQ(file.filename(), "Setup.deb");
        EXPECT_EQ(fresh.parent_path(), env.tmp());
        EXPECT_TRUE(fresh.filename().string().starts_with("velto-sorvan-")) << fresh;
        struct stat st {};
        // lstat describes the entry itself, so a link to a suitable folder would fail S_ISDIR. The
        // 07777 mask also rules out set-id and sticky bits.
        ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(velto_sorvan_chunk(slot, "YWJj").value(), json(3));
        EXPECT_EQ(read_file(file), "abc");

        // The same fresh folder for the rest of the run, made again when it was
        // removed, and another one when someone else took its name meanwhile.
        auto folder_of_begin = [&] {
            auto r = velto_sorvan_begin(slot, "Other.deb", std::nullopt);
            return r ? fs::path(r->get<std::string>()).parent_path() : fs::path(r.error().text);
        };
        EXPECT_EQ(folder_of_begin(), fresh);
        fs::remove_all(fresh);
        EXPECT_EQ(folder_of_begin(), fresh);
        EXPECT_EQ(mode_of(fresh), 0700u);
        fs::remove_all(fresh);
        // The name begin used so far now belongs to another user. Begin has to look at the folder
        // again, pass over it and leave it empty.
        fs::create_directory(fresh);
        ASSERT_EQ(::chown(fresh.c_str(), 65534, 65534), 0);
        const fs::path another = folder_of_begin();
        EXPECT_NE(another, fresh);
        EXPECT_TRUE(another.filename().string().starts_with("velto-sorvan-")) << another;
        EXPECT_TRUE(fs::is_empty(fresh));

        EXPECT_EQ(listing(), planted);
        EXPECT_FALSE(exists_no_follow(env.root() / "elsewhere" / "Setup.deb"));
        EXPECT_FALSE(exists_no_follow(env.root() / "elsewhere" / "Other.deb"));
        for (const auto& e : fs::directory_iterator(env.tmp()))
            if (e.path() != folder())
                fs::remove_all(e.path());
    }
}

// The download folder taken over after begin by another user, once a tmp
// cleaner removed it or someone moved it aside: no piece reaches their file,
// the chunk fails with the system's text, install and cancel remove nothing of
// theirs (only our own file, where it went), and the next begin makes a fresh
// folder of our own.
TEST_F(Download, AFolderTakenOverAfterBeginIsNeverWrittenInto) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    struct Case {
        const char* name;
        Takeover how;
        bool moved_aside;
        bool cancel; // else install
    } cases[] = {
        {"removed, a folder of theirs, then install", Takeover::Folder, false, false},
        {"removed, a link of theirs, then cancel", Takeover::Link, false, true},
        {"moved aside, a folder of theirs, then cancel", Takeover::Folder, true, true},
        {"moved aside, a link of theirs, then install", Takeover::Link, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the temporary folder emptied, the fixed name is free again and begin returns to
        // folder(), which the takeover below relies on.
        for (const auto& e : fs::directory_iterator(env.tmp()))
            fs::remove_all(e.path());
        ASSERT_TRUE(velto_sorvan_begin(slot, "Setup.deb", std::nullopt));
        ASSERT_EQ(velto_sorvan_chunk(slot, "YWJj").value(), json(3));
        const fs::path aside = c.moved_aside ? env.tmp() / "aside" : fs::path();
        const fs::path theirs = take_over_folder(folder(), aside, "Setup.deb", c.how);

        // "ZGVm" is "def". The chunk fails though something stands at the folder's path again, and
        // the count stays at the 3 bytes of "abc".
        EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "ZGVm")),
                  "No such file or directory (os error 2)");
        {
            auto g = slot.lock("x");
            ASSERT_TRUE(g);
            EXPECT_EQ((*g)->received, 3u);
        }
        if (c.moved_aside) {
            EXPECT_EQ(read_file(aside / "Setup.deb"), "abc");
        }
        if (c.cancel) {
            EXPECT_EQ(velto_sorvan_cancel(slot).value(), json(nullptr));
        } else {
            // The slot counts 3 bytes, yet the file is no longer at its place, so install takes
            // the download for incomplete.
            EXPECT_EQ(error_of(commands::velto_sorvan_install(slot, std::nullopt)),
                      "incomplete download");
        }
        EXPECT_TRUE(untouched_foreign_file(theirs));
        if (c.moved_aside) {
            EXPECT_FALSE(exists_no_follow(aside / "Setup.deb"));
        }

        auto again = velto_sorvan_begin(slot, "Setup.deb", std::nullopt);
        ASSERT_TRUE(again) << again.error().text;
        const fs::path fresh = fs::path(again->get<std::string>()).parent_path();
        EXPECT_EQ(fresh.parent_path(), env.tmp());
        EXPECT_TRUE(fresh.filename().string().starts_with("velto-sorvan-")) << fresh;
        EXPECT_EQ(mode_of(fresh), 0700u);
        EXPECT_EQ(velto_sorvan_chunk(slot, "ZGVm").value(), json(3));
        EXPECT_EQ(read_file(fresh / "Setup.deb"), "def");
        EXPECT_TRUE(untouched_foreign_file(theirs));
    }
}

// A system error is no planted folder: it is answered, not passed over.
TEST_F(Download, ATemporaryFolderThatIsAFileFailsTheBegin) {
    write_file(env.root() / "not-a-folder", "x");
    ::setenv("TMPDIR", (env.root() / "not-a-folder").c_str(), 1);
    EXPECT_EQ(error_of(velto_sorvan_begin(slot, "Setup.deb", std::nullopt)),
              "Not a directory (os error 20)");
}

// A link under the download's name is neither followed by begin (which would
// truncate its target) nor by chunk (which would append to it).
TEST_F(Download, FilesAreOpenedWithoutFollowingLinks) {
    // The folder has to exist before any begin, because the link is planted in it first.
    ASSERT_TRUE(usable_download_folder(kInstallerFolder));
    const fs::path victim = env.home() / ".bashrc";
    write_file(victim, "keep me");
    fs::create_symlink(victim, folder() / "Setup.deb");
    // ELOOP is what an open with O_NOFOLLOW gives when the last part of the path is a link.
    EXPECT_EQ(error_of(velto_sorvan_begin(slot, "Setup.deb", std::nullopt)),
              "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(victim), "keep me");

    // The second half swaps the file for the link between begin and chunk, so the chunk's own open
    // is what has to refuse it.
    fs::remove(folder() / "Setup.deb");
    ASSERT_TRUE(velto_sorvan_begin(slot, "Setup.deb", std::nullopt));
    fs::remove(folder() / "Setup.deb");
    fs::create_symlink(victim, folder() / "Setup.deb");
    EXPECT_EQ(error_of(velto_sorvan_chunk(slot, "YWJj")),
              "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(Download, AnExistingPrivateFolderIsUsed) {
    // The mode is set in a second call because a new folder's mode depends on the umask, and a
    // wider one such as 0750 would be passed over.
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0700);
    write_file(folder() / "old.deb", "old");
    ASSERT_TRUE(velto_sorvan_begin(slot, "new.deb", std::nullopt));
    EXPECT_EQ(read_file(folder() / "old.deb"), "old");
}

} // namespace
} // namespace velto::sorvan
