// Search by name and the totals of folder properties, on real trees.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "file_manager/walk.hpp"
#include "tree.hpp"

namespace velto::file_manager {
namespace {

using test::TempTree;

// A multiset ignores the order in which the folder is read, which the file system decides, but
// still counts duplicates, so an entry reported twice fails the comparison.
std::multiset<std::string> paths_of(const SearchResult& r) {
    std::multiset<std::string> out;
    for (const auto& e : r.entries)
        out.insert(e.path);
    return out;
}

class SearchTree : public ::testing::Test {
  protected:
    // Makes 11 entries below the root: seven at the top (four files, the folders a and Reading,
    // and the link), three below a, and one in Reading. The byte 0xFF can never occur in valid
    // UTF-8, so that file name has to be converted before it can be put into JSON.
    void SetUp() override {
        t.file("readme.txt", "r");
        t.file("Thread.md");
        t.file("other.c");
        t.dir("a/b");
        t.file("a/b/README");
        t.file("a/b/unrelated");
        t.link("read-link", t.path("a")); // matches, but is not walked into
        t.file("x\xffread.bin");
        t.dir("Reading"); // a matching folder is a result and is walked
        t.file("Reading/notes");
    }
    TempTree t;
};

// Only the entry's own name is compared, not its path: Reading/notes is missing from the expected
// set although its parent matches. Walking into read-link would add read-link/b/README as a
// further path and break the equality.
TEST_F(SearchTree, MatchesLowerCasedNamesAndNeverFollowsLinks) {
    SearchResult r = search_tree(t.root(), "READ", 500);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(paths_of(r),
              (std::multiset<std::string>{t.path("readme.txt"), t.path("Thread.md"),
                                          t.path("a/b/README"), t.path("read-link"),
                                          t.path("x\xEF\xBF\xBDread.bin"), t.path("Reading")}));
    auto link = std::find_if(r.entries.begin(), r.entries.end(),
                             [&](const FileEntry& e) { return e.name == "read-link"; });
    ASSERT_NE(link, r.entries.end());
    // Both flags are set: dir describes the folder the link points to, while link tells that the
    // entry itself is a link.
    EXPECT_TRUE(link->link);
    EXPECT_TRUE(link->dir);
}

TEST_F(SearchTree, EmptyQueryMatchesEverythingBelowTheRoot) {
    SearchResult r = search_tree(t.root(), "", 500);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.entries.size(), 11u); // the root itself is never a result
    EXPECT_EQ(paths_of(r).count(t.root()), 0u);
}

// The query holds U+FFFD, not the raw byte, so the match must be made on the converted name.
// Upper-case letters beside it are still lowered.
TEST_F(SearchTree, InvalidBytesMatchAsReplacementCharacter) {
    SearchResult r = search_tree(t.root(), "\xEF\xBF\xBDREAD", 500);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, "x\xEF\xBF\xBDread.bin");
}

// The order of entries is checked here, unlike in the tests above. Entering d1 as soon as it is
// met could put m1 before m0, depending on the order in which the file system lists the root.
TEST(Search, ScansAFolderWholeBeforeDescending) {
    TempTree t;
    t.dir("d1/d2");
    t.file("m0");
    t.file("d1/m1");
    t.file("d1/d2/m2");
    SearchResult r = search_tree(t.root(), "m", 500);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].name, "m0");
    EXPECT_EQ(r.entries[1].name, "m1");
    EXPECT_EQ(r.entries[2].name, "m2");
}

TEST(Search, LimitsAndComplete) {
    TempTree t;
    t.file("f1");
    t.file("f2");
    t.file("f3");
    t.file("g");
    struct Case {
        const char* name;
        std::string root;
        std::string query;
        size_t limit;
        size_t found;
        bool complete;
    };
    // Complete means the walk ended by itself. Reaching the limit ends it at once, without a look
    // for further matches, so three matches with limit 3 are already incomplete, and limit 0 is
    // incomplete with no result. A root that is missing, empty or not a folder leaves nothing to
    // walk and so counts as complete.
    const Case cases[] = {
        {"fewer than the limit", t.root(), "f", 500, 3, true},
        {"exactly the limit is not complete", t.root(), "f", 3, 3, false},
        {"stops at the limit", t.root(), "", 2, 2, false},
        {"limit 0", t.root(), "", 0, 0, false},
        {"missing root", t.path("missing"), "", 500, 0, true},
        {"root is a file", t.path("g"), "", 500, 0, true},
        {"empty root", "", "", 500, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchResult r = search_tree(c.root, c.query, c.limit);
        EXPECT_EQ(r.entries.size(), c.found);
        EXPECT_EQ(r.complete, c.complete);
    }
}

TEST(Search, VisitBoundOf300000Entries) {
    // On tmpfs: 300,000 empty files take about a second to make.
    TempTree t("/dev/shm");
    int dirfd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    // O_EXCL makes a name that already exists an error, so the number of files is exact. Opening
    // relative to dirfd spares resolving the folder's path for each file.
    auto make = [&](size_t i) {
        std::string name = "f" + std::to_string(i);
        int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };
    for (size_t i = 0; i < kSearchVisitBound; ++i)
        make(i);
    // The query matches nothing, so the limit of 500 results cannot end the walk; only the number
    // of entries visited can. Exactly kSearchVisitBound entries are still complete, and one more
    // is not.
    SearchResult exact = search_tree(t.root(), "no-such-name", 500);
    EXPECT_TRUE(exact.complete);
    make(kSearchVisitBound);
    SearchResult over = search_tree(t.root(), "no-such-name", 500);
    EXPECT_FALSE(over.complete);
    ::close(dirfd);
}

// to_json_text must give the same bytes as dumping to_json. The quote in the name exercises
// escaping, and both values of complete are compared. A default SearchResult counts as complete.
TEST(Search, Json) {
    TempTree t;
    t.file("a\"b");
    SearchResult r = search_tree(t.root(), "", 500);
    EXPECT_EQ(to_json_text(r), to_json(r).dump());
    r.complete = false;
    EXPECT_EQ(to_json_text(r), to_json(r).dump());
    EXPECT_EQ(to_json_text(SearchResult{}), R"({"complete":true,"entries":[]})");
}

TEST(Properties, TotalsTable) {
    TempTree t;
    t.dir("empty");
    t.dir("full/sub/deeper");
    t.file("full/three", "abc");
    t.file("full/sub/five", "12345");
    t.link("full/link", "three"); // one file, with the link's own size (5)
    t.fifo("full/sub/pipe");      // one file of size 0, never opened
    t.file("plain", "xy");
    t.link("to-full", "full");

    struct Case {
        const char* name;
        std::string path;
        std::optional<Totals> contains;
    };
    // The folder itself is not counted. For full, the files are three, five, link and pipe (4),
    // the folders are sub and deeper (2), and the bytes are 3 + 5 + 5 + 0 = 13. A link given as
    // the path is followed, but one met inside the folder counts as a file.
    const Case cases[] = {
        {"file: no totals", t.path("plain"), std::nullopt},
        {"empty folder", t.path("empty"), Totals{0, 0, 0}},
        {"tree", t.path("full"), Totals{4, 2, 3 + 5 + 5}},
        {"link to a folder is totalled", t.path("to-full"), Totals{4, 2, 13}},
        {"fifo itself: no totals", t.path("full/sub/pipe"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = properties(c.path);
        ASSERT_TRUE(p);
        // Presence has to agree before the numbers are read: ASSERT leaves the test here, so an
        // empty contains is not dereferenced below.
        ASSERT_EQ(p->contains.has_value(), c.contains.has_value());
        if (c.contains) {
            EXPECT_EQ(p->contains->files, c.contains->files);
            EXPECT_EQ(p->contains->dirs, c.contains->dirs);
            EXPECT_EQ(p->contains->bytes, c.contains->bytes);
        }
    }
    // A missing path gives no result at all, whereas a plain file gives a result without totals.
    EXPECT_FALSE(properties(t.path("missing")));
}

TEST(Properties, VisitBoundCutsTheTotals) {
    TempTree t;
    for (int i = 0; i < 5; ++i)
        t.file("f" + std::to_string(i), "1");
    // The second argument bounds the entries visited. Of five one-byte files three are counted,
    // and the partial totals are returned rather than an error.
    auto p = properties(t.root(), 3);
    ASSERT_TRUE(p && p->contains);
    EXPECT_EQ(p->contains->files, 3u);
    EXPECT_EQ(p->contains->bytes, 3u);
}

TEST(Properties, Json) {
    TempTree t;
    t.file("d/f", "abcd");
    auto p = properties(t.path("d"));
    ASSERT_TRUE(p);
    nlohmann::json j = to_json(*p);
    // A folder has one member more than a file, 11 against 10: contains is left out for a file,
    // not written as null.
    EXPECT_EQ(j.size(), 11u);
    EXPECT_EQ(j["contains"], (nlohmann::json{{"bytes", 4}, {"dirs", 0}, {"files", 1}}));
    EXPECT_EQ(j.dump().substr(0, 13), R"({"contains":{)");
    auto f = properties(t.path("d/f"));
    EXPECT_EQ(to_json(*f).size(), 10u);
}

} // namespace
} // namespace velto::file_manager
