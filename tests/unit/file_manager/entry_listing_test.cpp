// File entries on a real tree, and the listing with its order and failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/utf8.hpp"
#include "file_manager/entry.hpp"
#include "file_manager/listing.hpp"
#include "tree.hpp"

namespace velto::file_manager {
namespace {

using test::TempTree;

void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct Expected {
    std::string name;
    std::string ext;
    bool dir, hidden, link, readonly;
    std::uint64_t size;
};

TEST(FileEntry, FieldsTable) {
    TempTree t;
    t.file("Photo.JPG", "12345");
    t.file("archive.tar.gz", "xy");
    t.file(".bashrc", "abc");
    t.file("x.", "");
    t.dir("sub");
    t.file("sub/inner", "1234567");
    t.link("to-sub", "sub");
    t.link("dangling", "/nonexistent/elsewhere");
    t.file("locked.txt", "ro");
    ::chmod(t.path("locked.txt").c_str(), 0444);
    t.link("to-locked", "locked.txt");
    t.file("weird\xff.TXT", "w");
    t.fifo("pipe");

    struct Case {
        const char* name;
        std::string path;
        Expected e;
    };
    const Case cases[] = {
        {"regular, upper-case extension",
         t.path("Photo.JPG"),
         {"Photo.JPG", "jpg", false, false, false, false, 5}},
        {"last extension only",
         t.path("archive.tar.gz"),
         {"archive.tar.gz", "gz", false, false, false, false, 2}},
        {"hidden, no extension", t.path(".bashrc"), {".bashrc", "", false, true, false, false, 3}},
        {"ends in a dot", t.path("x."), {"x.", "", false, false, false, false, 0}},
        {"folder has size 0", t.path("sub"), {"sub", "", true, false, false, false, 0}},
        {"trailing slash ignored", t.path("sub/"), {"sub", "", true, false, false, false, 0}},
        {"link to a folder", t.path("to-sub"), {"to-sub", "", true, false, true, false, 0}},
        {"dangling link: its own size",
         t.path("dangling"),
         {"dangling", "", false, false, true, false, std::strlen("/nonexistent/elsewhere")}},
        {"read-only", t.path("locked.txt"), {"locked.txt", "txt", false, false, false, true, 2}},
        {"link takes target's readonly",
         t.path("to-locked"),
         {"to-locked", "", false, false, true, true, 2}},
        {"invalid UTF-8 replaced",
         t.path("weird\xff.TXT"),
         {"weird\xEF\xBF\xBD.TXT", "txt", false, false, false, false, 1}},
        {"fifo is examined, not opened",
         t.path("pipe"),
         {"pipe", "", false, false, false, false, 0}},
        {"root", "/", {"/", "", true, false, false, false, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = file_entry(c.path);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->name, c.e.name);
        EXPECT_EQ(e->path, lossy_utf8(c.path));
        EXPECT_EQ(e->ext, c.e.ext);
        EXPECT_EQ(e->dir, c.e.dir);
        EXPECT_EQ(e->hidden, c.e.hidden);
        EXPECT_EQ(e->link, c.e.link);
        EXPECT_EQ(e->readonly, c.e.readonly);
        EXPECT_EQ(e->size, c.e.size);
    }
}

TEST(FileEntry, NameOfAPathEndingInDotDotIsThePath) {
    TempTree t;
    t.dir("a");
    auto e = file_entry(t.path("a/.."));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, t.path("a/.."));
    EXPECT_TRUE(e->dir);
    EXPECT_FALSE(e->hidden);
}

TEST(FileEntry, Times) {
    TempTree t;
    t.file("f");
    set_mtime(t.path("f"), 1'700'000'123);
    t.file("old");
    set_mtime(t.path("old"), -86'400); // 1969-12-31
    t.link("dangling", "/nonexistent");
    set_mtime(t.path("dangling"), 1'600'000'000);
    t.link("to-f", "f");
    set_mtime(t.path("to-f"), 1'500'000'000);

    EXPECT_EQ(file_entry(t.path("f"))->modified, 1'700'000'123u);
    EXPECT_EQ(file_entry(t.path("old"))->modified, 0u);
    EXPECT_EQ(file_entry(t.path("dangling"))->modified, 1'600'000'000u);
    EXPECT_EQ(file_entry(t.path("to-f"))->modified, 1'700'000'123u);
    // /proc records no birth time, and its files report size 0.
    auto proc = file_entry("/proc/self/status");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->created, 0u);
    EXPECT_EQ(proc->size, 0u);
}

TEST(FileEntry, NothingWithoutOwnMetadata) {
    TempTree t;
    t.file("f");
    EXPECT_FALSE(file_entry(t.path("missing")));
    EXPECT_FALSE(file_entry(t.path("f/below-a-file")));
    EXPECT_FALSE(file_entry(""));
    ::chmod(t.root().c_str(), 0755);
    t.dir("closed");
    t.file("closed/inside");
    ::chmod(t.path("closed").c_str(), 0700);
    std::string seen =
        test::as_nobody([&] { return file_entry(t.path("closed/inside")) ? "entry" : "nothing"; });
    EXPECT_EQ(seen, "nothing");
}

TEST(FileEntry, StreamedJsonEqualsTheDocument) {
    FileEntry e;
    e.name = "quo\"te\\ \n\x01 é";
    e.path = "/a/" + e.name;
    e.ext = "é";
    e.dir = true;
    e.hidden = true;
    e.size = 18'446'744'073'709'551'615u;
    e.modified = 1;
    e.created = 2;
    std::string out;
    append_json(out, e);
    EXPECT_EQ(out, to_json(e).dump());
    EXPECT_EQ(to_json(e).size(), 10u);
}

FileEntry named(std::string name, bool dir) {
    FileEntry e;
    e.name = std::move(name);
    e.path = "/x/" + e.name;
    e.dir = dir;
    return e;
}

TEST(Listing, OrderFoldersFirstThenLowerCasedBytes) {
    struct Case {
        const char* name;
        std::vector<FileEntry> in;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the example",
         {named("beta", false), named("Alpha", false), named("zeta", true), named("Gamma", false)},
         {"zeta", "Alpha", "beta", "Gamma"}},
        {"prefix first", {named("abc", false), named("ab", false)}, {"ab", "abc"}},
        {"bytes after lower-casing: é sorts after z",
         {named("Élan", false), named("zoo", false), named("eel", false)},
         {"eel", "zoo", "Élan"}},
        {"equal keys keep the folder's order",
         {named("B", false), named("a", false), named("b", false), named("A", false)},
         {"a", "A", "B", "b"}},
        {"folders among themselves",
         {named("y", true), named("X", true), named("a", false)},
         {"X", "y", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = c.in;
        sort_listing(entries);
        std::vector<std::string> names;
        for (const auto& e : entries)
            names.push_back(e.name);
        EXPECT_EQ(names, c.expected);
        for (size_t i = 1; i < entries.size(); ++i)
            EXPECT_LE(compare_listing_entries(entries[i - 1], entries[i]), 0);
    }
    EXPECT_EQ(compare_listing_entries(named("a", false), named("A", false)), 0);
    EXPECT_EQ(compare_listing_entries(named("z", true), named("a", false)), -1);
    EXPECT_EQ(compare_listing_entries(named("b", false), named("a", false)), 1);
}

TEST(Listing, RealFolder) {
    TempTree t;
    t.file("beta");
    t.file("Alpha");
    t.file("Gamma");
    t.dir("zeta");
    t.file(".hidden");
    t.link("dangling", "/nonexistent");
    auto listing = list_folder(t.root());
    ASSERT_TRUE(listing) << listing.error().text;
    std::vector<std::string> names;
    for (const auto& e : listing->entries)
        names.push_back(e.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"zeta", ".hidden", "Alpha", "beta", "dangling", "Gamma"}));
    EXPECT_EQ(listing->entries[0].path, t.path("zeta"));
    EXPECT_EQ(listing->path, t.root());
    EXPECT_EQ(listing->parent, t.root().substr(0, t.root().rfind('/')));
    EXPECT_EQ(to_json_text(*listing), to_json(*listing).dump());
}

TEST(Listing, ParentsAndEmptyFolder) {
    TempTree t;
    t.dir("empty");
    auto empty = list_folder(t.path("empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->parent, t.root());
    EXPECT_EQ(to_json(*empty)["entries"], nlohmann::json::array());

    auto root = list_folder("/");
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->parent);
    EXPECT_TRUE(to_json(*root)["parent"].is_null());
    EXPECT_EQ(to_json_text(*root), to_json(*root).dump());

    ASSERT_EQ(::chdir(t.root().c_str()), 0);
    auto relative = list_folder("empty");
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->parent, "");
}

TEST(Listing, Failures) {
    TempTree t;
    t.file("file");
    t.fifo("pipe");
    ::chmod(t.root().c_str(), 0755);
    t.dir("closed");
    ::chmod(t.path("closed").c_str(), 0700);
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"missing", t.path("missing"), "No such file or directory (os error 2)"},
        {"a regular file", t.path("file"), "Not a directory (os error 20)"},
        {"a fifo is not opened for reading", t.path("pipe"), "Not a directory (os error 20)"},
        {"empty path", "", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = list_folder(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.expected);
    }
    EXPECT_EQ(test::as_nobody([&] {
                  auto r = list_folder(t.path("closed"));
                  return r ? std::string("listed") : r.error().text;
              }),
              "Permission denied (os error 13)");
}

TEST(Listing, EntriesThatCannotBeExaminedAreLeftOut) {
    TempTree t;
    ::chmod(t.root().c_str(), 0755);
    t.dir("readable-only");
    t.file("readable-only/a");
    t.file("readable-only/b");
    // Read but not search permission: names are delivered, their metadata is not.
    ::chmod(t.path("readable-only").c_str(), 0744);
    EXPECT_EQ(test::as_nobody([&] {
                  auto r = list_folder(t.path("readable-only"));
                  return r ? std::to_string(r->entries.size()) : r.error().text;
              }),
              "0");
}

} // namespace
} // namespace velto::file_manager
