/*
 * Checks what is decided before a terminal's shell starts: window size, shell and arguments,
 * working directory, environment, the file to execute, and the list of shells on offer. SHELL,
 * HOME and PATH go in as plain arguments, so the process's own values do not sway the results.
 * Where a path has to exist, be a folder or be executable, a temporary tree supplies it. Most
 * tests walk a table and name the row with SCOPED_TRACE. Failure texts are compared whole, so
 * their wording is part of what is tested.
 */
#include "terminal/shell_choice.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_tree.hpp"

namespace velto::terminal {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

// The shared temporary tree, whose files get a chosen mode.
class ModeTree : public test::TempTree {
  public:
    // Hides the base's file(), so a call on a ModeTree has to give a mode. The mode is set after
    // writing and replaces all permission bits, so the umask has no say in the result.
    string file(const string& rel, fs::perms mode, const string& text = "#!/bin/sh\n") const {
        const string p = TempTree::file(rel, text);
        fs::permissions(p, mode);
        return p;
    }
};

// fs::perms uses the POSIX bit values, so an octal mode can be cast directly. Without any execute
// bit even root may not run a file, so kPlain works for every user who runs the tests.
constexpr fs::perms kExec = fs::perms(0755);
constexpr fs::perms kPlain = fs::perms(0644);

TEST(ShellChoice, WindowSizeMinimumsAndDefaults) {
    struct Case {
        const char* name;
        optional<uint16_t> cols, rows;
        uint16_t want_cols, want_rows;
    };
    // The defaults 100 and 30 stand in only for a value not given. A given 0 is a value like any
    // other and is raised to the minimum of 10 columns and 2 rows. 65535 is the largest uint16_t
    // and must pass unchanged.
    const Case cases[] = {
        {"not given", nullopt, nullopt, 100, 30},
        {"below the minimum", 5, 1, 10, 2},
        {"zero", 0, 0, 10, 2},
        {"exactly the minimum", 10, 2, 10, 2},
        {"large values unchanged", 300, 65535, 300, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_cols(c.cols), c.want_cols);
        EXPECT_EQ(terminal_rows(c.rows), c.want_rows);
    }
}

TEST(ShellChoice, ChoosesShellAndLoginArgument) {
    struct Case {
        const char* name;
        optional<string> requested, shell_var;
        string shell;
        std::vector<string> args;
    };
    // An empty request counts as none, but an empty SHELL is taken as it is; /bin/bash steps in
    // only when SHELL is unset. The "-l" depends on how the path ends: /bin/rbash ends in "bash"
    // and gets it, /bin/bash-static does not.
    const std::vector<Case> cases = {
        {"requested wins", "/usr/bin/zsh", "/bin/dash", "/usr/bin/zsh", {"-l"}},
        {"empty request falls back to SHELL", "", "/bin/dash", "/bin/dash", {}},
        {"no request, SHELL set", nullopt, "/bin/bash", "/bin/bash", {"-l"}},
        {"SHELL set but empty is taken", nullopt, "", "", {}},
        {"SHELL unset", nullopt, nullopt, "/bin/bash", {"-l"}},
        {"rbash is a bash", "/bin/rbash", nullopt, "/bin/rbash", {"-l"}},
        {"fish anywhere", "/usr/local/bin/fish", nullopt, "/usr/local/bin/fish", {"-l"}},
        {"bare name", "bash", nullopt, "bash", {"-l"}},
        {"sh is no login shell here", "/bin/sh", nullopt, "/bin/sh", {}},
        {"dash", "/bin/dash", nullopt, "/bin/dash", {}},
        {"ksh", "/usr/bin/ksh", nullopt, "/usr/bin/ksh", {}},
        {"suffix test only", "/bin/bash-static", nullopt, "/bin/bash-static", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const string shell = choose_shell(c.requested, c.shell_var);
        EXPECT_EQ(shell, c.shell);
        EXPECT_EQ(shell_args(shell), c.args);
    }
}

TEST(ShellChoice, WorkingDirectory) {
    ModeTree t;
    const string dir = t.dir("work");
    const string file = t.file("afile", kPlain);
    fs::create_directory_symlink(dir, t.path("link"));
    struct Case {
        const char* name;
        optional<string> requested, home, account_home;
        string want;
    };
    // Only the requested folder is looked up on disk; HOME and the account's home are passed on
    // untested. A link is returned as written, not resolved. The NUL case needs the explicit
    // length 2: without it the literal would end at the NUL, and the row would ask for the
    // existing folder.
    const std::vector<Case> cases = {
        {"existing folder", dir, "/home/x", "/home/y", dir},
        {"link to a folder", t.path("link"), "/home/x", "/home/y", t.path("link")},
        {"a file falls back to HOME", file, "/home/x", "/home/y", "/home/x"},
        {"a missing folder falls back to HOME", t.path("missing"), "/home/x", "/home/y", "/home/x"},
        {"a NUL byte names no folder", dir + string("\0x", 2), "/home/x", nullopt, "/home/x"},
        {"HOME is not tested", nullopt, "/no/such/home", "/home/y", "/no/such/home"},
        {"no HOME: the account's home", nullopt, nullopt, "/home/y", "/home/y"},
        {"nothing: the root", nullopt, nullopt, nullopt, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_cwd(c.requested, c.home, c.account_home), c.want);
    }
}

TEST(ShellChoice, Environment) {
    struct Case {
        const char* name;
        std::vector<string> inherited;
        std::vector<string> want;
    };
    // Variables already present keep their place; absent ones are appended in the order SHELL,
    // TERM, COLORTERM, TERM_PROGRAM. In the second row the first TERM is rewritten where it stands
    // and the later TERM=vt100 is dropped, so five entries become four. SHELLX and TERMINFO show
    // that the name is compared in full, up to the equals sign.
    const std::vector<Case> cases = {
        {"SHELL added when absent, terminal variables set",
         {"PATH=/bin", "HOME=/root"},
         {"PATH=/bin", "HOME=/root", "SHELL=/bin/fallback", "TERM=xterm-256color",
          "COLORTERM=truecolor", "TERM_PROGRAM=VeltoTerminal"}},
        {"SHELL kept, inherited terminal variables replaced in place",
         {"TERM=dumb", "SHELL=/bin/zsh", "COLORTERM=no", "TERM_PROGRAM=other", "TERM=vt100"},
         {"TERM=xterm-256color", "SHELL=/bin/zsh", "COLORTERM=truecolor",
          "TERM_PROGRAM=VeltoTerminal"}},
        {"an empty SHELL counts as present",
         {"SHELL="},
         {"SHELL=", "TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=VeltoTerminal"}},
        {"similar names are other variables",
         {"SHELLX=1", "TERMINFO=/x"},
         {"SHELLX=1", "TERMINFO=/x", "SHELL=/bin/fallback", "TERM=xterm-256color",
          "COLORTERM=truecolor", "TERM_PROGRAM=VeltoTerminal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell_environment(c.inherited, "/bin/fallback"), c.want);
    }
}

// The given path is kept only if it can be executed; a plain file, a missing one and no path at
// all each give /bin/sh.
TEST(ShellChoice, FallbackShellVariable) {
    ModeTree t;
    const string exec = t.file("login", kExec);
    const string plain = t.file("plain", kPlain);
    EXPECT_EQ(fallback_shell_var(exec), exec);
    EXPECT_EQ(fallback_shell_var(plain), "/bin/sh");
    EXPECT_EQ(fallback_shell_var(t.path("missing")), "/bin/sh");
    EXPECT_EQ(fallback_shell_var(nullopt), "/bin/sh");
}

TEST(ShellChoice, ProgramLookupAndItsTexts) {
    ModeTree t;
    const string exec = t.file("bin/tool", kExec);
    const string plain = t.file("plain", kPlain);
    // A second "plain" and a second "sub" give the PATH search two unusable candidates, so the
    // order of the reasons can be checked.
    t.file("bin/plain", kPlain);
    t.dir("sub");
    t.dir("bin/sub");
    // The tree's own folder name, for a path that leaves the folder with ../ and comes back into
    // it.
    const string base = fs::path(t.root()).filename().string();
    struct Case {
        const char* name;
        string shell;
        optional<string> path_var; // PATH of the shell's environment
        string expected;           // the path to execute, or the failure text
        bool ok;
    };
    // A path starting with /, ./ or ../ is taken directly, and a relative one is joined to the
    // folder without tidying, hence "/./bin/tool". Other names, even "bin/tool", are searched
    // along PATH. Each unusable candidate adds a line to the failure text, while a PATH folder
    // without the name, like /bin for "plain", adds none. The NUL row spans 9 bytes: 7 of /bin/sh,
    // the NUL and the x.
    const std::vector<Case> cases = {
        {"absolute program", exec, nullopt, exec, true},
        {"absolute folder", "/etc", nullopt, "Unable to spawn /etc because it is a directory",
         false},
        {"absolute missing", "/nonexistent", nullopt,
         "Unable to spawn /nonexistent because it doesn't exist on the filesystem (ENOENT: No such "
         "file or directory)",
         false},
        {"absolute, not executable", plain, nullopt,
         "Unable to spawn " + plain + " because it is not executable (EACCES: Permission denied)",
         false},
        {"absolute below a file", plain + "/x", nullopt,
         "Unable to spawn " + plain + "/x because it is not executable (ENOTDIR: Not a directory)",
         false},
        {"./ program", "./bin/tool", nullopt, t.root() + "/./bin/tool", true},
        {"../ program", "../" + base + "/bin/tool", nullopt, t.root() + "/../" + base + "/bin/tool",
         true},
        {"./ missing", "./missing", nullopt, "Unable to spawn ./missing because it does not exist",
         false},
        {"./ folder", "./sub", nullopt, "Unable to spawn ./sub because it is a directory", false},
        {"./ not executable", "./plain", nullopt,
         "Unable to spawn ./plain because it is not executable", false},
        {"bare name found in PATH", "tool", "/nonexistent:" + t.path("bin"), exec, true},
        {"relative PATH entry taken against the folder", "tool", "bin", t.root() + "/bin/tool",
         true},
        {"empty PATH entry is the folder itself", "plain", "",
         "Unable to spawn plain because:\n" + t.root() +
             "/plain exists but is not executable.\nNo viable candidates found in PATH \"\"",
         false},
        {"folder on the search path", "tmp", "/:/usr/bin",
         "Unable to spawn tmp because:\n/tmp exists but is a directory.\nNo viable candidates "
         "found "
         "in PATH \"/:/usr/bin\"",
         false},
        {"every reason in PATH order", "sub", t.path("bin") + ":" + t.root(),
         "Unable to spawn sub because:\n" + t.path("bin/sub") + " exists but is a directory.\n" +
             t.path("sub") + " exists but is a directory.\nNo viable candidates found in PATH \"" +
             t.path("bin") + ":" + t.root() + "\"",
         false},
        {"not executable, then found later", "plain", t.root() + ":" + t.path("bin") + ":/bin",
         "Unable to spawn plain because:\n" + t.path("plain") + " exists but is not executable.\n" +
             t.path("bin/plain") +
             " exists but is not executable.\nNo viable candidates found in "
             "PATH \"" +
             t.root() + ":" + t.path("bin") + ":/bin\"",
         false},
        {"a name with a slash further on is searched too", "bin/tool", t.root(), exec, true},
        {"PATH written with escapes", "nosuch", "/a\"b\\c\td",
         "Unable to spawn nosuch because:\nNo viable candidates found in PATH \"/a\\\"b\\\\c\\td\"",
         false},
        {"no PATH at all", "nosuch", nullopt,
         "Unable to spawn nosuch because:\nUnable to resolve the PATH", false},
        {"a NUL byte is refused", string("/bin/sh\0x", 9), nullopt,
         "Invalid argument (os error 22)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // PATH is added only when the row has one, which keeps "no PATH" apart from an empty PATH:
        // the first cannot be resolved, the second names the folder itself.
        std::vector<string> env = {"HOME=/root"};
        if (c.path_var)
            env.push_back("PATH=" + *c.path_var);
        const Result<string> found = find_program(c.shell, t.root(), env);
        // Success is settled first, so a failure text can't be mistaken for a path in the
        // comparison below.
        ASSERT_EQ(found.has_value(), c.ok) << (found ? *found : found.error().text);
        EXPECT_EQ(found ? *found : found.error().text, c.expected);
    }
}

TEST(ShellChoice, QuotedText) {
    struct Case {
        const char* name;
        string in, out;
    };
    // The control characters are given with their length, 6, because a NUL stands among them. The
    // literal with \xFF is split in two, since a following b would be read as one more hex digit.
    // A lone \xC3 at the end is an unfinished sequence and so comes out as hex.
    const std::vector<Case> cases = {
        {"plain", "/usr/bin:/bin", "\"/usr/bin:/bin\""},
        {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters", string("\t\r\n\0\x1b\x7f", 6), "\"\\t\\r\\n\\0\\u{1b}\\u{7f}\""},
        {"valid UTF-8 kept", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"invalid bytes as hex",
         "a\xFF"
         "b\xC3",
         "\"a\\xFFb\\xC3\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_escaped(c.in), c.out);
    }
}

TEST(ShellList, ParsesEtcShellsAndKeepsEachExistingPathOnce) {
    ModeTree t;
    const string sh = t.file("bin/sh", kExec);
    const string bash = t.file("bin/bash", kExec);
    t.file("usr/bin/sh", kExec);
    t.file("usr/sbin/nologin", kExec);
    t.file("bin/rbash", kExec);
    const string zsh = t.file("usr/bin/zsh", kPlain); // kind and mode are not tested
    fs::create_symlink(zsh, t.path("bin/zlink"));
    fs::create_symlink(t.path("gone"), t.path("bin/broken"));
    // Mixes lines to keep with lines to skip: a comment, a blank line, nologin, rbash, a relative
    // path, a missing file, a broken link and a repeated sh without a final newline. The zsh line
    // has spaces and a carriage return around it that must be trimmed. usr/bin/sh is left out
    // beside bin/sh although they are two files, while zlink stays although it leads to zsh.
    const string etc_shells = "# /etc/shells: valid login shells\n"
                              "\n" +
                              sh + "\n" + bash + "\n" + t.path("usr/bin/sh") + "\n" +
                              t.path("usr/sbin/nologin") + "\n" + t.path("bin/rbash") + "\n" +
                              "  " + zsh + " \r\n" + "relative/sh\n" + t.path("missing") + "\n" +
                              t.path("bin/zlink") + "\n" + t.path("bin/broken") + "\n" + sh;

    // bash comes first because it is passed as SHELL, although the text lists sh before it.
    const std::vector<ShellEntry> want = {
        {"bash", "bash", bash},
        {"sh", "sh", sh},
        {"zsh", "zsh", zsh},
        {"zlink", "zlink", t.path("bin/zlink")},
    };
    EXPECT_EQ(list_shells(bash, etc_shells), want);

    // SHELL unset: /bin/bash is the first candidate.
    const std::vector<ShellEntry> from_bin_bash = list_shells(nullopt, sh + "\n");
    // Stops before the index below if the list came out shorter. This needs a real /bin/bash on
    // the machine.
    ASSERT_EQ(from_bin_bash.size(), 2u);
    EXPECT_EQ(from_bin_bash[0], (ShellEntry{"bash", "bash", "/bin/bash"}));
    // An empty SHELL names nothing and is dropped.
    EXPECT_EQ(list_shells(string(), ""), std::vector<ShellEntry>{});
}

TEST(ShellList, EntryNames) {
    struct Case {
        const char* name;
        string path, id;
    };
    // Where a path has no last component, the whole path serves as id and name.
    const std::vector<Case> cases = {
        {"last component", "/usr/bin/bash", "bash"},
        {"trailing slash ignored", "/bin/", "bin"},
        {"the root has no last component", "/", "/"},
        {"a path ending in .. has none", "/usr/..", "/usr/.."},
        {"trailing . ignored", "/usr/bin/.", "bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new set for each row, because two rows give the id "bin" and the second must not count
        // as seen.
        std::set<string> seen;
        std::vector<ShellEntry> list;
        add_shell_entry(seen, list, c.path);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].id, c.id);
        EXPECT_EQ(list[0].name, c.id);
        // The path is kept as written: "/bin/" keeps its slash although the id is "bin".
        EXPECT_EQ(list[0].path, c.path);
    }
}

TEST(ShellList, RealEtcShells) {
    // Whatever this machine lists: every entry exists, appears once and is
    // none of the skipped kinds.
    const std::vector<ShellEntry> list = list_shells(nullopt, read_etc_shells());
    std::set<string> paths;
    for (const auto& e : list) {
        SCOPED_TRACE(e.path);
        // fs::exists follows links, so a dangling link in the list would fail here.
        EXPECT_TRUE(fs::exists(e.path));
        // insert() reports false for a path already in the set, which exposes a repeat.
        EXPECT_TRUE(paths.insert(e.path).second);
        EXPECT_EQ(e.path.find("nologin"), string::npos);
        EXPECT_FALSE(e.path.ends_with("/rbash"));
    }
}

} // namespace
} // namespace velto::terminal
