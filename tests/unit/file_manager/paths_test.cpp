// Path components, names and extensions, the free-name rule's candidate names
// and lower-casing.

#include <gtest/gtest.h>

#include "file_manager/operations.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/text.hpp"

namespace velto::file_manager {
namespace {

// Checks path splitting, comparing, joining and numbering, and lower-casing, on strings alone,
// with no files on disk. Tables of literals go through the functions, and show turns optional
// results into text. Apart from normalize_lexically, the functions leave ".." as it is written.
constexpr const char* kNone = "<none>";

// Keeps an absent value apart from an empty one: "x." has an empty extension, shown as "", while
// Makefile has none, shown as the marker.
std::string show(std::optional<std::string_view> v) {
    return v ? std::string(*v) : kNone;
}

TEST(Paths, NameAndParent) {
    struct Case {
        const char* name;
        const char* path;
        const char* file_name;
        const char* parent;
    };
    // An empty parent is not the same as no parent: "notes.txt" gives "", while "/" and "" give
    // none. A path that ends in ".." has no file name but still has a parent.
    const Case cases[] = {
        {"root", "/", kNone, kNone},
        {"empty", "", kNone, kNone},
        {"absolute file", "/home/u/notes.txt", "notes.txt", "/home/u"},
        {"in root", "/notes.txt", "notes.txt", "/"},
        {"single relative", "notes.txt", "notes.txt", ""},
        {"trailing slash ignored", "/home/u/Music/", "Music", "/home/u"},
        {"doubled slashes", "a//b", "b", "a"},
        {"inner dot dropped", "a/./b", "b", "a"},
        {"trailing dot dropped", "a/b/.", "b", "a"},
        {"leading dot kept", "./a", "a", "."},
        {"dot alone", ".", kNone, ""},
        {"ends in dotdot", "/home/u/..", kNone, "/home/u"},
        {"dotdot alone", "..", kNone, ""},
        {"hidden", "/home/u/.bashrc", ".bashrc", "/home/u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(file_name(c.path)), c.file_name);
        EXPECT_EQ(show(parent_path(c.path)), c.parent);
    }
}

TEST(Paths, ExtensionAndStem) {
    struct Case {
        const char* name;
        const char* ext;
        const char* stem;
    };
    // The name is also the input. The last dot splits unless it is the first character, so "..."
    // gives the stem ".." and an empty extension; ".." is an exception and stays whole.
    const Case cases[] = {
        {"Photo.JPG", "JPG", "Photo"},
        {"archive.tar.gz", "gz", "archive.tar"},
        {".bashrc", kNone, ".bashrc"},
        {"Makefile", kNone, "Makefile"},
        {"x.", "", "x"},
        {"..", kNone, ".."},
        {"...", "", ".."},
        {".a.b", "b", ".a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(extension_of(c.name)), c.ext);
        EXPECT_EQ(stem_of(c.name), c.stem);
    }
}

TEST(Paths, ComponentComparisons) {
    struct Case {
        const char* name;
        const char* path;
        const char* prefix;
        bool starts;
        bool same;
    };
    // Whole components are compared: "/a/bc" begins with the bytes of "/a/b", but bc is not b. In
    // the ".." row the second components, x and b, already differ.
    const Case cases[] = {
        {"equal", "/a/b", "/a/b", true, true},
        {"trailing slash", "/a/b/", "/a/b", true, true},
        {"sub-folder", "/a/b/c", "/a/b", true, false},
        {"not by bytes", "/a/bc", "/a/b", false, false},
        {"relative vs absolute", "a/b", "/a", false, false},
        {"dotdot not resolved", "/a/x/../b", "/a/b", false, false},
        {"dot dropped", "/a/./b/c", "/a/b", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_starts_with(c.path, c.prefix), c.starts);
        EXPECT_EQ(same_path(c.path, c.prefix), c.same);
    }
}

TEST(Paths, JoinRenameAndNormalize) {
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(join_path("", "b"), "b");
    // An absolute right side replaces the left side.
    EXPECT_EQ(join_path("/a", "/b"), "/b");
    EXPECT_EQ(with_file_name("/a/old.txt", "new.txt"), "/a/new.txt");
    EXPECT_EQ(with_file_name("old.txt", "new.txt"), "new.txt");
    EXPECT_EQ(with_file_name("/a/b/", "c"), "/a/c");
    // "/a/.." has no file name to replace, so the new name is appended.
    EXPECT_EQ(with_file_name("/a/..", "c"), "/a/../c");
    EXPECT_EQ(normalize_lexically("/a/./b/../c/"), "/a/c");
    // At the root ".." has nowhere to go and is dropped. In the next line the leading ".." has
    // nothing before it to cancel and stays, while "a/.." cancels out.
    EXPECT_EQ(normalize_lexically("/../a"), "/a");
    EXPECT_EQ(normalize_lexically("../a/.."), "..");
}

TEST(Paths, NumberedNames) {
    struct Case {
        const char* name;
        int n;
        const char* expected;
    };
    // Number 1 stands for the plain name. The empty extension of "x." keeps its dot after the
    // number: "x (2).".
    const Case cases[] = {
        {"notes.txt", 3, "notes (3).txt"},
        {"Makefile", 2, "Makefile (2)"},
        {".env", 2, ".env (2)"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"x.", 2, "x (2)."},
        {"notes.txt", 9999, "notes (9999).txt"},
        {"notes.txt", 1, "notes.txt"},
    };
    for (const Case& c : cases) {
        // Traces the expected text because notes.txt occurs in several rows.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(numbered_name(c.name, c.n), c.expected);
    }
}

TEST(Text, LowerCaseIsFullUnicodeAndLocaleFree) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // Lower-casing can change the length, as with the dotted I, which becomes two code points, and
    // can depend on position: only the sigma at the end of the word takes the final form. The
    // replacement character is a separate literal because a hex escape would otherwise swallow the
    // "A" after it.
    const Case cases[] = {
        {"ascii", "ReadMe.TXT", "readme.txt"},
        {"latin", "ÀÉÎÕÜ", "àéîõü"},
        {"dotted capital I (root locale: i + combining dot)", "İ", "i\xCC\x87"},
        {"capital I stays i (no Turkish rule)", "I", "i"},
        {"final sigma", "ΟΔΟΣ", "οδος"},
        {"titlecase digraph", "ǅ", "ǆ"},
        {"replacement character",
         "\xEF\xBF\xBD"
         "A",
         "\xEF\xBF\xBD"
         "a"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lower_case(c.in), c.out);
    }
}

} // namespace
} // namespace velto::file_manager
