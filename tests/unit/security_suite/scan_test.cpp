// Signature matching, the tree walk and the top-level scan, on real files in a
// temporary tree.

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "security_suite/scanner.hpp"
#include "security_suite/signatures.hpp"
#include "test_support.hpp"

namespace {

using namespace velto::security_suite;
using namespace suite_test;

// The bytes of the first read: the buffer holds one chunk plus the pattern.
const std::size_t kFirstRead = kReadChunk + 68;

// The walk reports files in whatever order the folder listing gives, so both sides of a comparison
// are sorted by path first. Taking the vector by value leaves the caller's own copy in its order.
std::vector<Finding> sorted(std::vector<Finding> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return v;
}

// The boundary sums in the tests below rest on a pattern of 68 bytes, so the length is checked
// apart from the text.
TEST(Signature, PatternIsTheEicarTestText) {
    EXPECT_EQ(eicar().size(), 68u);
    EXPECT_EQ(eicar_pattern(), eicar());
}

TEST(Signature, ContentCases) {
    const std::string e = eicar();
    // 0xff and 0xfe never occur in UTF-8 and the last sequence is cut short, so a matcher that
    // decoded text first could stumble here. The search has to work on raw bytes.
    const std::string invalid_utf8 = "\xff\xfe\xc3(\xe2\x82";
    struct Case {
        std::string name;
        std::string content;
        bool found;
    };
    std::vector<Case> cases = {
        {"exact test file", e, true},
        {"surrounded by junk and invalid UTF-8", invalid_utf8 + "junk" + e + invalid_utf8 + "\n",
         true},
        {"first 67 bytes only", e.substr(0, 67), false},
        {"67-byte prefix, then junk, then the last byte", e.substr(0, 67) + "x" + e.substr(67),
         false},
        {"last 67 bytes only", e.substr(1), false},
        {"empty file", "", false},
        {"at the very end of a 3 MiB file", std::string(3 << 20, 'a') + e, true},
    };
    // Near misses: copies with one inner byte changed share the first and the last
    // byte, so each is a candidate that must be compared whole and refused.
    std::string near = e;
    // Index 40 is the R of STANDARD, well inside the pattern.
    near[40] = '#';
    std::string misses;
    // The 0 to 6 filler bytes make the distance between copies run from 68 to 74, so the
    // candidates fall at changing offsets instead of a fixed step.
    for (int i = 0; i < 2000; ++i)
        misses += near + std::string(static_cast<std::size_t>(i % 7), 'X');
    cases.push_back({"only near misses", misses, false});
    cases.push_back({"near misses, then the pattern", misses + e, true});
    // The first 40 bytes are a false start and the whole pattern begins at offset 40. A search
    // that jumped 68 bytes after the failed candidate at 0 would land inside the real one and miss
    // it.
    cases.push_back({"the pattern made of two overlapping halves", e.substr(0, 40) + e, true});
    // Around the end of the first read and of the second one (each later read
    // asks for one chunk plus one byte, the carried 67 bytes being in front).
    for (std::size_t boundary : {kFirstRead, kFirstRead + kReadChunk + 1}) {
        // With 68 bytes of pattern, delta -68 ends exactly on the boundary, -64 to -4 are split by
        // it, and 0 starts right behind it. At -80 and 80 the pattern lies clear of the boundary
        // on either side.
        for (int delta = -80; delta <= 80; delta += 4) {
            // A negative delta is converted to unsigned and the sum wraps round to the intended
            // smaller offset, which holds as long as the boundary is at least 80.
            std::size_t at = boundary + delta;
            cases.push_back({"pattern at " + std::to_string(at),
                             std::string(at, '\0') + e + std::string(100, '\0'), true});
        }
        // 30 bytes of the prefix lie before the boundary and 37 after it, then a y stands where
        // the last byte belongs. Joining the carried bytes to the next read must not complete a
        // match.
        cases.push_back({"67-byte prefix straddling " + std::to_string(boundary),
                         std::string(boundary - 30, '\0') + e.substr(0, 67) + std::string(100, 'y'),
                         false});
    }
    TempTree dir;
    SignatureMatcher matcher; // one matcher for all: the carry must not leak between files
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name serves each case in turn; write_file truncates it, so nothing of a longer
        // earlier content remains.
        const std::string path = dir.path("f");
        write_file(path, c.content);
        auto got = matcher.match_path(path.c_str());
        EXPECT_EQ(got.has_value(), c.found);
        if (got) {
            EXPECT_EQ(*got, "EICAR-Test-File");
        }
        // The free function must agree with the reused matcher, so a difference between the two
        // points to state kept from an earlier file.
        EXPECT_EQ(match_signatures(path).has_value(), c.found);
    }
}

// The verdict depends on what a path leads to: the link to a regular file matches, the link to a
// device does not. What cannot be read as a file gives no match, not an error.
TEST(Signature, ThingsThatAreNotRegularFilesNeverMatchAndNeverBlock) {
    TempTree dir;
    write_file(dir.path("inf"), eicar());
    make_fifo(dir.path("fifo")); // no writer: a blocking open would wait for ever
    make_link(dir.path("inf"), dir.path("link-to-inf"));
    make_link("/dev/zero", dir.path("zero")); // endless
    struct Case {
        std::string name;
        std::string path;
        bool found;
    } cases[] = {
        {"a link to an infected file", dir.path("link-to-inf"), true},
        {"a pipe", dir.path("fifo"), false},
        {"a link to /dev/zero", dir.path("zero"), false},
        {"a folder", dir.root(), false},
        {"a path that does not exist", dir.path("missing"), false},
        {"a path with a NUL byte naming the infected file before it",
         dir.path("inf") + std::string(1, '\0') + "x", false},
    };
    // The NUL case is about the conversion to a C string: the system reads a path only up to the
    // NUL, so passing c_str() on unchecked would open the infected file under a name that is not
    // its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_signatures(c.path).has_value(), c.found);
    }
}

// A sparse file of 3 GiB holding the pattern across the boundary of two reads near
// its end: found, and the process does not grow with the file.
TEST(Signature, LargeSparseFileIsStreamedInConstantMemory) {
    TempTree dir;
    const std::string path = dir.path("big");
    // The shift is done in off_t because 3 << 30 does not fit a 32-bit int.
    const off_t size = off_t{3} << 30;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file leaves a hole that reads as zeros, so 3 GiB of content take hardly any
    // disk space.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const std::string e = eicar();
    // Reads after the first one advance by one chunk plus one byte.
    const off_t reads_before = (size - static_cast<off_t>(kFirstRead)) / (kReadChunk + 1);
    // The division above rounds down, so this is the last read boundary that does not pass the end
    // of the file; less than one chunk plus one byte remains behind it.
    const off_t boundary = static_cast<off_t>(kFirstRead) + reads_before * (kReadChunk + 1);
    // 30 bytes go before the boundary and 38 after it, so the match depends on the bytes carried
    // from one read to the next.
    ASSERT_EQ(::pwrite(fd, e.data(), e.size(), boundary - 30), static_cast<ssize_t>(e.size()));
    ::close(fd);

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(match_signatures(path).has_value());
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark, in KiB on Linux, so the difference is how far the call
    // raised the peak: less than 16 MiB for a file of 3 GiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KiB of peak memory added";
}

// A tree described by lines: "f:rel=content", "e:rel" (the test text), "d:rel",
// "l:rel->target", "p:rel" (a pipe), "s:rel" (a listening socket).
void build(const TempTree& dir, const std::vector<std::string>& lines) {
    // Lines are carried out in order. The file, pipe and link helpers create the folders above
    // their path; the socket branch does not, so its folder must already exist.
    for (const std::string& line : lines) {
        const char kind = line[0];
        std::string rest = line.substr(2);
        if (kind == 'f') {
            auto eq = rest.find('=');
            write_file(dir.path(rest.substr(0, eq)), rest.substr(eq + 1));
        } else if (kind == 'e') {
            // The text around the pattern keeps it away from offset 0 and from the end, so finding
            // it takes a search and not just a comparison at the start.
            write_file(dir.path(rest), "header " + eicar() + " trailer");
        } else if (kind == 'd') {
            fs::create_directories(dir.path(rest));
        } else if (kind == 'l') {
            // The target is stored as written, and a relative one is resolved from the folder that
            // holds the link: "../x" in y/to-x leads to x beside y.
            auto arrow = rest.find("->");
            make_link(rest.substr(arrow + 2), dir.path(rest.substr(0, arrow)));
        } else if (kind == 'p') {
            make_fifo(dir.path(rest));
        } else if (kind == 's') {
            int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string p = dir.path(rest);
            // The strict comparison leaves room for the terminating NUL, which copy() does not
            // write; it comes from the zeroed addr.
            ASSERT_LT(p.size(), sizeof addr.sun_path);
            p.copy(addr.sun_path, p.size());
            ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ::close(s); // the socket file stays
        }
    }
}

TEST(ScanPath, Trees) {
    struct Case {
        std::string name;
        std::vector<std::string> tree;
        std::string root; // relative to the temporary folder; "." is the folder itself
        // Entries that are not folders count, folders add nothing, and a missing root counts as
        // one. The case with pipes gives 5: fifo, zero, null, sock and sub/inf.
        uint64_t scanned;
        std::vector<std::string> infected; // relative
    };
    // The cycle and sibling cases belong together: a link back to a folder still being walked is
    // cut, but a second way into a finished one is not. Remembering each folder ever visited would
    // end the cycles too, yet would report x/inf or y/to-x/inf and not both.
    const std::vector<Case> cases = {
        {"a single infected file as root", {"e:inf"}, "inf", 1, {"inf"}},
        {"found three folders deep", {"e:a/b/c/inf", "f:a/clean=x"}, ".", 2, {"a/b/c/inf"}},
        {"an empty folder adds nothing", {"d:empty", "d:a/b"}, ".", 0, {}},
        {"a path that does not exist counts once", {}, "nothing-here", 1, {}},
        {"a dangling link counts once", {"l:dangling->nowhere"}, ".", 1, {}},
        {"a link to a file is tested", {"e:inf", "l:alias->inf"}, ".", 2, {"alias", "inf"}},
        {"pipes, devices and sockets count and are not read",
         {"p:fifo", "l:zero->/dev/zero", "l:null->/dev/null", "s:sock", "e:sub/inf"},
         ".",
         5,
         {"sub/inf"}},
        {"a link cycle ends",
         {"e:a/inf", "l:a/self->.", "l:a/up->..", "l:a/b/top->../..", "l:loop->."},
         ".",
         1,
         {"a/inf"}},
        {"a link to a sibling folder is walked again",
         {"e:x/inf", "l:y/to-x->../x"},
         ".",
         2,
         {"x/inf", "y/to-x/inf"}},
        {"a link to a folder as root is followed",
         {"e:real/inf", "l:entry->real"},
         "entry",
         1,
         {"entry/inf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir;
        build(dir, c.tree);
        const std::string root = c.root == "." ? dir.root() : dir.path(c.root);
        uint64_t scanned = 0;
        std::vector<Finding> findings;
        scan_path(root, scanned, findings);
        EXPECT_EQ(scanned, c.scanned);
        std::vector<Finding> expected;
        // Findings keep the path by which the walk got there, link names included. For root
        // "entry" and "entry/inf", the substr leaves "/inf" to append to the full root; for a file
        // as root it leaves nothing.
        for (const auto& rel : c.infected)
            expected.push_back({c.root == "." ? dir.path(rel) : root + rel.substr(c.root.size()),
                                "EICAR-Test-File"});
        EXPECT_EQ(sorted(findings), sorted(expected));
    }
}

// Plain joining of root, slash and name would give "//a/inf" here.
TEST(ScanPath, RootWithTrailingSlashJoinsWithOneSlash) {
    TempTree dir;
    build(dir, {"e:a/inf"});
    uint64_t scanned = 0;
    std::vector<Finding> findings;
    scan_path(dir.root() + "/", scanned, findings);
    EXPECT_EQ(scanned, 1u);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].path, dir.root() + "/a/inf");
}

TEST(ScanPath, AccumulatesOntoWhatItIsGiven) {
    TempTree dir;
    build(dir, {"e:inf", "f:clean=x"});
    // Starting from 5 shows that the two files are added, giving 7, and that the counter is not
    // reset.
    uint64_t scanned = 5;
    std::vector<Finding> findings = {{"earlier", "EICAR-Test-File"}};
    scan_path(dir.root(), scanned, findings);
    EXPECT_EQ(scanned, 7u);
    EXPECT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].path, "earlier");
}

// Runs `fn` in a child process that has dropped to uid/gid 65534 (when we are root,
// as in CI) and returns what it wrote to the pipe.
std::string run_as_nobody(const std::function<std::string()>& fn) {
    // The result travels back as text because the child works on a copy of the memory: nothing it
    // changes, captured variables included, reaches the parent.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        // Groups go first and the user last, since a process that has given up uid 0 may no longer
        // change its groups. Without root the child simply keeps the current user.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        std::string out = fn();
        (void)!::write(p[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The read ends when no write end is left open, which is why the parent closes its own copy
    // first. Reading before waitpid also keeps a child with much output from blocking on a full
    // pipe.
    while ((n = ::read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed or could not drop its rights must not pass for one that wrote an
    // empty result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("child failed");
    return out;
}

TEST(ScanPath, UnreadableFileCountsAndUnlistableFolderIsPassedOver) {
    TempTree dir;
    ::chmod(dir.root().c_str(), 0755); // 65534 walks into it
    // The tree is built before any permissions are taken away, as locked/inner could otherwise not
    // be created.
    build(dir, {"e:secret", "e:locked/inner", "f:clean=x", "e:open"});
    fs::permissions(dir.path("secret"), fs::perms(0600)); // root's, unreadable for 65534
    fs::permissions(dir.path("locked"), fs::perms::none);
    // Without root the child is the owner of the file, whom mode 0600 would still let read it.
    if (::geteuid() != 0)
        fs::permissions(dir.path("secret"), fs::perms::none);
    const std::string out = run_as_nobody([&] {
        uint64_t scanned = 0;
        std::vector<Finding> findings;
        scan_path(dir.root(), scanned, findings);
        std::string s = std::to_string(scanned);
        for (auto& f : findings)
            s += "|" + f.path;
        return s;
    });
    // The 3 are secret, clean and open; locked adds nothing, and inner is never seen. Of the
    // infected files only open could be read.
    EXPECT_EQ(out, "3|" + dir.path("open"));
}

// Descriptors stay bounded by the tree's breadth, not its depth: a tree 300 folders
// deep scans under a limit of 32 open files.
TEST(ScanPath, DeepTreeUnderALowDescriptorLimit) {
    TempTree dir;
    ::chmod(dir.root().c_str(), 0755); // 65534 walks into it
    std::string rel;
    for (int i = 0; i < 300; ++i)
        rel += "d/";
    build(dir, {"e:" + rel + "inf"});
    const std::string out = run_as_nobody([&] {
        // The limit covers the standard streams and the pipe as well, so fewer than 32 are left
        // for the walk. It is set in the child, which leaves the test process with its own limit.
        rlimit lim{32, 32};
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return std::string("setrlimit failed");
        uint64_t scanned = 0;
        std::vector<Finding> findings;
        scan_path(dir.root(), scanned, findings);
        return std::to_string(scanned) + "|" + std::to_string(findings.size());
    });
    EXPECT_EQ(out, "1|1");
}

TEST(UsbScan, TopLevelOnly) {
    TempTree dir;
    // The 4 entries of medium are inf, clean, sub and fifo. Unlike scan_path, this scan counts a
    // sub-folder as an entry, but does not go into it, so sub/deep is not reported.
    build(dir, {"e:medium/inf", "f:medium/clean=x", "e:medium/sub/deep", "p:medium/fifo",
                "e:single", "l:medium-link->medium"});
    struct Case {
        std::string name;
        std::string path;
        uint64_t scanned;
        std::vector<std::string> infected;
    } cases[] = {
        {"a folder with a file, a clean file, a sub-folder and a pipe",
         dir.path("medium"),
         4,
         {dir.path("medium/inf")}},
        {"the same with a trailing slash", dir.path("medium/"), 4, {dir.path("medium/inf")}},
        {"a link to the folder", dir.path("medium-link"), 4, {dir.path("medium-link/inf")}},
        {"an infected file is not a folder", dir.path("single"), 0, {}},
        {"a path that does not exist", dir.path("missing"), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbScan got = usb_scan(c.path);
        EXPECT_EQ(got.scanned, c.scanned);
        std::vector<Finding> expected;
        for (auto& p : c.infected)
            expected.push_back({p, "EICAR-Test-File"});
        EXPECT_EQ(got.infected, expected);
    }
}

TEST(ScanRoot, Modes) {
    struct Case {
        std::string name;
        std::string mode;
        std::optional<std::string> path;
        const char* home;
        // The mark tells an expected failure from an expected path, of which "" is a valid one.
        std::string expected; // "!" + failure text
    } cases[] = {
        {"quick is HOME", "quick", std::nullopt, "/home/u", "/home/u"},
        {"full is HOME too", "full", "/ignored", "/home/u", "/home/u"},
        {"HOME unset", "full", std::nullopt, nullptr, "."},
        {"HOME not UTF-8", "quick", std::nullopt, "/home/\xff", "."},
        {"HOME empty stays empty", "quick", std::nullopt, "", ""},
        {"custom is the path", "custom", "/data", "/home/u", "/data"},
        {"custom without a path", "custom", std::nullopt, "/home/u", "."},
        {"capital Quick", "Quick", std::nullopt, "/home/u", "!unknown scan mode"},
        {"empty mode", "", std::nullopt, "/home/u", "!unknown scan mode"},
        {"trailing blank", "full ", std::nullopt, "/home/u", "!unknown scan mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // HOME is handed in as an argument, with a null pointer for unset, so the test leaves the
        // environment alone. Modes must match exactly, without folding case or trimming blanks.
        auto got = scan_root(c.mode, c.path, c.home);
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text, c.expected.substr(1));
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, c.expected);
        }
    }
}

} // namespace
