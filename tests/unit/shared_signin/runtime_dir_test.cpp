/*
 * Exercises the choice of the sign-in directory from environment values, the signed-out mark kept
 * in it, and the rules for a private directory. The directory choice, the mark's parsing and its
 * next value are plain tables of inputs and answers; the rest works on real files in a fresh
 * temporary tree. There make_private_dir has to come first, because its result is what
 * write_signed_out_at takes, while read_signed_out_at takes a path. A read answers 0 for a missing
 * directory, a missing file, a link or a directory open to others, so callers cannot tell these
 * apart from a mark of 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shared_signin/runtime_dir.hpp"
#include "support/temp_tree.hpp"

namespace velto::signin {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next line runs.
    std::ofstream(p, std::ios::binary) << text;
}

TEST(SigninDir, FromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        // A name missing from the map is an unset variable, and an empty value is one set to
        // nothing. The two differ for TMPDIR: unset gives a directory under /tmp, empty gives a
        // relative path.
        Env env;
        std::string expected;
    };
    // A VELTO_SIGNIN_DIR that is not empty is used unchanged, closing slash included. Otherwise
    // the name gets a suffix that varies with HOME, and an unset, empty or non-UTF-8 HOME all give
    // the same one.
    const Case cases[] = {
        {"own directory as it stands",
         {{"VELTO_SIGNIN_DIR", "/x/y/"}, {"XDG_RUNTIME_DIR", "/r"}},
         "/x/y/"},
        {"empty own directory is ignored",
         {{"VELTO_SIGNIN_DIR", ""}, {"XDG_RUNTIME_DIR", "/r"}},
         "/r/velto-signin-84222325"},
        {"runtime dir, HOME unset",
         {{"XDG_RUNTIME_DIR", "/run/user/0"}},
         "/run/user/0/velto-signin-84222325"},
        {"HOME /root", {{"XDG_RUNTIME_DIR", "/r"}, {"HOME", "/root"}}, "/r/velto-signin-d5b83f0a"},
        {"HOME /home/a",
         {{"XDG_RUNTIME_DIR", "/r"}, {"HOME", "/home/a"}},
         "/r/velto-signin-7b2b27c1"},
        {"HOME /home/tester",
         {{"XDG_RUNTIME_DIR", "/r"}, {"HOME", "/home/tester"}},
         "/r/velto-signin-fcbd0b8d"},
        {"HOME empty", {{"XDG_RUNTIME_DIR", "/r"}, {"HOME", ""}}, "/r/velto-signin-84222325"},
        {"HOME not UTF-8",
         {{"XDG_RUNTIME_DIR", "/r"}, {"HOME", "/home/\xff"}},
         "/r/velto-signin-84222325"},
        {"empty runtime dir falls to TMPDIR",
         {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t"}},
         "/t/velto-signin-84222325"},
        {"TMPDIR with a slash at the end", {{"TMPDIR", "/t/"}}, "/t/velto-signin-84222325"},
        {"empty TMPDIR is kept", {{"TMPDIR", ""}}, "velto-signin-84222325"},
        {"nothing set", {}, "/tmp/velto-signin-84222325"},
        {"runtime dir bytes as they are",
         {{"XDG_RUNTIME_DIR", "/r\xff"}},
         "/r\xff/velto-signin-84222325"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers from the row's map, so the process environment is neither read nor changed and
        // no row can affect the next.
        auto lookup = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end())
                return std::nullopt;
            return it->second;
        };
        // Compared as text because fs::path equality goes element by element, and /t//x would pass
        // for /t/x.
        EXPECT_EQ(signin_dir_from(lookup).string(), c.expected);
    }
}

TEST(SignedOutMark, ParsedText) {
    struct Case {
        const char* name;
        std::string text;
        int64_t expected;
    };
    // Text that is not one whole 64-bit number reads as 0, the same as no mark, and a number out
    // of range is not clamped to the nearest limit. The Unicode row splits its literal because \x
    // takes all the hex digits that follow, so \x83 directly before 5 would be read as \x835.
    const Case cases[] = {
        {"white space and line feed", " 42\n", 42},
        {"plus sign", "+7", 7},
        {"minus sign", "-3", -3},
        {"Unicode white space",
         "\xe2\x80\x83"
         "5\xc2\xa0",
         5},
        {"i64 max", "9223372036854775807", INT64_MAX},
        {"i64 min", "-9223372036854775808", INT64_MIN},
        {"one past i64 max", "9223372036854775808", 0},
        {"far past", "99999999999999999999999", 0},
        {"fraction", "4.5", 0},
        {"letters", "abc", 0},
        {"empty", "", 0},
        {"lone sign", "-", 0},
        {"two signs", "+-1", 0},
        {"inner space", "4 2", 0},
        {"not UTF-8", "42\xff", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_signed_out_at(c.text), c.expected);
    }
}

TEST(SignedOutMark, NextMarkAlwaysGrows) {
    // The result is the larger of the clock and the old mark plus one. Here that is the larger of
    // 1000 and 1, and in the next line of 1000 and 5001.
    EXPECT_EQ(next_signed_out_at(1000, 0), 1000);
    EXPECT_EQ(next_signed_out_at(1000, 5000), 5001); // a mark ahead of the clock
    EXPECT_EQ(next_signed_out_at(1000, 999), 1000);
    // A second sign-out in the same millisecond still gets a new mark. The watcher acts only on a
    // mark above the one it remembers, so a repeated 1000 would go unnoticed.
    EXPECT_EQ(next_signed_out_at(1000, 1000), 1001);
    // The addition wraps, as every app computes it.
    EXPECT_EQ(next_signed_out_at(1000, INT64_MAX), 1000);
    // INT64_MAX plus one wraps to INT64_MIN, which equals the clock value given here. In the line
    // above, 1000 beat the same wrapped value.
    EXPECT_EQ(next_signed_out_at(INT64_MIN, INT64_MAX), INT64_MIN);
}

TEST(SignedOutMark, ReadFromTheDirectory) {
    test::TempTree tmp;
    // A child of the tree's root, which does not exist yet; the root itself does, and could not
    // show the case of a missing directory.
    fs::path dir = fs::path(tmp.root()) / "d";
    EXPECT_EQ(read_signed_out_at(dir), 0) << "no directory";
    auto d = make_private_dir(dir);
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(read_signed_out_at(dir), 0) << "no file";

    ASSERT_TRUE(write_signed_out_at(*d, 1234567));
    EXPECT_EQ(read_signed_out_at(dir), 1234567);
    std::ifstream in(dir / "signed-out-at");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Checks the raw bytes as well, since a reader and a writer that changed their format together
    // would still pass the round trip above.
    EXPECT_EQ(text, "1234567\n");
    // Lower than the mark before it and still stored as given: the write does not enforce growth,
    // which is left to next_signed_out_at.
    ASSERT_TRUE(write_signed_out_at(*d, -5));
    EXPECT_EQ(read_signed_out_at(dir), -5);
    // Nothing but the mark is left behind by the writes.
    size_t files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u);

    // A mark that is a link is not followed, and a write replaces the link
    // instead of writing through it.
    write_file(fs::path(tmp.root()) / "elsewhere", "99\n");
    // The old mark has to go first, because create_symlink fails when the name is taken.
    fs::remove(dir / "signed-out-at");
    fs::create_symlink(fs::path(tmp.root()) / "elsewhere", dir / "signed-out-at");
    EXPECT_EQ(read_signed_out_at(dir), 0);
    ASSERT_TRUE(write_signed_out_at(*d, 7));
    EXPECT_EQ(read_signed_out_at(dir), 7);
    std::ifstream other(fs::path(tmp.root()) / "elsewhere");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(other)), {}), "99\n");

    // A directory that others may enter is not trusted for reading.
    ::chmod(dir.c_str(), 0755);
    // The file still holds 7, so the 0 comes from the directory's mode.
    EXPECT_EQ(read_signed_out_at(dir), 0);
}

TEST(PrivateDirCheck, Directories) {
    test::TempTree tmp;
    const fs::path base = fs::path(tmp.root());
    write_file(base / "file", "");
    fs::create_directory(base / "real");
    fs::create_symlink(base / "real", base / "link");
    // The process umask cuts the mode a new directory gets, so chmod sets 0777 explicitly. The row
    // for it then shows that make_private_dir tightens an existing directory to 0700.
    fs::create_directory(base / "open");
    ::chmod((base / "open").c_str(), 0777);
    fs::create_directory(base / "foreign");
    // Giving a directory to another user normally takes root, so the row with a foreign owner is
    // added only then.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((base / "foreign").c_str(), 65534, 65534), 0);
    }

    struct Case {
        const char* name;
        fs::path dir;
        bool ok;
    };
    // A vector, so that the row for root can be appended. The link is refused even though it
    // points to a directory of the caller's own.
    std::vector<Case> cases = {
        {"created with its parents", base / "a" / "b" / "c", true},
        {"existing, made 0700", base / "open", true},
        {"below a regular file", base / "file" / "x", false},
        {"a regular file", base / "file", false},
        {"a link to a directory", base / "link", false},
    };
    if (root)
        cases.push_back({"owned by another user", base / "foreign", false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make_private_dir(c.dir);
        // error() may be called only on a failed result, hence the choice in the message.
        EXPECT_EQ(bool(d), c.ok) << (d ? "" : d.error().text);
        if (c.ok) {
            struct stat st {};
            ASSERT_EQ(::lstat(c.dir.c_str(), &st), 0);
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a
            // stray one of these fails the check too. lstat looks at the entry itself and not at a
            // link's target.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(open_private_dir(c.dir));
        }
    }
    // Opening does not create: make_private_dir would have made this directory, parents included.
    EXPECT_FALSE(open_private_dir(base / "missing"));
}

} // namespace
} // namespace velto::signin
