// The file commands through the real page of velto-file-manager, on a tree made in the
// rig's HOME: places, listing, preview, search, properties, the file operations with their
// effects on disk, opening through the xdg-open stand-in, and NUL bytes refused.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app_harness.hpp"

namespace app_pages {
namespace {

// Builds a small tree under HOME, sends file commands to it from the page of velto-file-manager,
// and checks both the answers and the disk. The commands are plain data: they are gathered into
// one JSON array, run_plan starts the app and waits for a single report, and the assertion blocks
// then look results up by step name. The steps share one tree, and later steps build on what
// earlier ones made, so their order matters. Disk checks see the tree as the whole plan left it,
// which is why expected_entry takes its snapshots before the app starts.
std::string read_all(const fs::path& p) {
    return rig::read_file(p);
}

// The listing entry of `path` as the file manager must write it, from our own statx calls.
json expected_entry(const fs::path& path) {
    // `own` describes the path itself and `target` what a link leads to. Both are needed because
    // an entry mixes the two: the link flag comes from the first, the metadata from the second.
    struct statx own {
    }, target{};
    // Birth time is not among the basic stats, so it has to be asked for separately. A filesystem
    // may still not supply it, hence the check of stx_mask below.
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &own) != 0)
        throw std::runtime_error("statx " + path.string());
    // This must come from the call that does not follow links; after following, the mode is the
    // target's and the link can no longer be seen.
    const bool link = S_ISLNK(own.stx_mode);
    const struct statx* meta = &own;
    // When the target cannot be read, as with a dangling link, `meta` stays on the link's own
    // data, so an entry is still produced.
    if (link && ::statx(AT_FDCWD, path.c_str(), 0, mask, &target) == 0)
        meta = &target;
    const std::string name = path.filename().string();
    std::string ext; // "" when the name has none
    // The last dot counts, and a dot in first place does not: "needle-2.TXT" gives "txt", while
    // ".hidden" has its only dot at index 0 and keeps "".
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        std::string e = name.substr(dot + 1);
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        std::transform(e.begin(), e.end(), e.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        ext = std::move(e);
    }
    const bool dir = S_ISDIR(meta->stx_mode);
    // Times are whole seconds, with 0 for an unknown birth time. "readonly" means that no write
    // bit is set for owner, group or others: 0444 & 0222 is 0, so true; 0644 & 0222 is 0200, so
    // false. A folder's size is given as 0.
    return {{"created", (meta->stx_mask & STATX_BTIME) ? meta->stx_btime.tv_sec : 0},
            {"dir", dir},
            {"ext", ext},
            {"hidden", name[0] == '.'},
            {"link", link},
            {"modified", meta->stx_mtime.tv_sec},
            {"name", name},
            {"path", path.string()},
            {"readonly", (meta->stx_mode & 0222) == 0},
            {"size", dir ? 0 : meta->stx_size}};
}

// Keeps the order of the listing, so comparing the result with a vector also checks the sorting.
// Each entry must have a "name", since operator[] on a const json does not check for a missing
// key.
std::vector<std::string> names_of(const json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e["name"]);
    return out;
}

TEST(FileManager, CommandsWorkOnRealFilesThroughThePage) {
    const fs::path home = rig::env("HOME");
    const fs::path t = home / "fmt";
    // write_text creates missing parents, so this one call also makes zeta and zeta/deep. The
    // folder properties checked later count exactly this content.
    write_text(t / "zeta/deep/needle-1.txt", "n1");
    write_text(t / "Alpha.txt", "hello\nworld\n");
    write_text(t / "beta.md", "# beta\n");
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold only "ab".
    write_text(t / "Gamma.bin", std::string("ab\0cd", 5));
    write_text(t / ".hidden", "h");
    write_text(t / "needle-2.TXT", "n2");
    // Sixteen bytes: the 8-byte PNG signature, a 4-byte chunk length and the chunk name IHDR. It
    // is only the start of an image. The explicit length keeps the embedded NULs.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    write_text(t / "pic.png", png, fs::perms(0444));
    // The target is relative, so it resolves from the link's own folder, t.
    fs::create_symlink("beta.md", t / "link-to-beta");
    const auto s = [&](const fs::path& p) { return p.string(); };
    const std::string nul("\0", 1);

    // Order carries meaning here. "new file again" gets a numbered name because "new file" came
    // first, "rename onto a name" needs the Renamed.txt left by "rename", and the copy and move
    // steps need the folder `made` from "mkdir". The listing and searches come before the first
    // change.
    json steps = json::array({
        step("roots", "fm_roots"),
        step("list", "fm_list", {{"path", s(t)}}),
        step("list missing", "fm_list", {{"path", s(t / "missing")}}),
        step("preview text", "fm_preview", {{"path", s(t / "Alpha.txt")}}),
        step("preview media", "fm_preview", {{"path", s(t / "pic.png")}}),
        step("preview binary", "fm_preview", {{"path", s(t / "Gamma.bin")}}),
        step("preview folder", "fm_preview", {{"path", s(t / "zeta")}}),
        step("search", "fm_search", {{"root", s(t)}, {"query", "NEEDLE"}}),
        step("search limited", "fm_search", {{"root", s(t)}, {"query", "needle"}, {"limit", 1}}),
        step("props folder", "fm_props", {{"path", s(t / "zeta")}}),
        step("props missing", "fm_props", {{"path", s(t / "missing")}}),
        step("new file", "fm_new_file", {{"path", s(t / "new.txt")}}),
        step("new file again", "fm_new_file", {{"path", s(t / "new.txt")}}),
        step("mkdir", "fm_mkdir", {{"path", s(t / "made/a/b")}}),
        step("mkdir existing", "fm_mkdir", {{"path", s(t / "made/a/b")}}),
        step("rename", "fm_rename", {{"path", s(t / "Alpha.txt")}, {"name", "Renamed.txt"}}),
        step("rename onto a name", "fm_rename",
             {{"path", s(t / "beta.md")}, {"name", "Renamed.txt"}}),
        step("rename with a slash", "fm_rename", {{"path", s(t / "beta.md")}, {"name", "a/b"}}),
        step("copy", "fm_copy",
             {{"sources", {s(t / "beta.md"), s(t / "zeta")}}, {"dest", s(t / "made")}}),
        step("copy to a taken name", "fm_copy",
             {{"sources", {s(t / "beta.md")}}, {"dest", s(t / "made")}}),
        step("copy into itself", "fm_copy",
             {{"sources", {s(t / "zeta")}}, {"dest", s(t / "zeta/deep")}}),
        step("move", "fm_move", {{"sources", {s(t / "Gamma.bin")}}, {"dest", s(t / "made")}}),
        step("move into itself", "fm_move",
             {{"sources", {s(t / "zeta")}}, {"dest", s(t / "zeta/deep")}}),
        step("copy nothing", "fm_copy", {{"sources", json::array()}, {"dest", s(t / "made")}}),
        step("trash", "fm_trash", {{"paths", {s(t / "new.txt")}}}),
        step("trash empty path", "fm_trash", {{"paths", {s(t / "new (2).txt"), ""}}}),
        step("open", "fm_open", {{"path", s(t / "beta.md")}}),
        step("list with NUL", "fm_list", {{"path", s(t) + nul + "x"}}),
        step("new file with NUL", "fm_new_file", {{"path", s(t / "nul") + nul + ".txt"}}),
        step("rename to NUL", "fm_rename", {{"path", s(t / "beta.md")}, {"name", "a" + nul + "b"}}),
        step("mkdir with NUL", "fm_mkdir", {{"path", s(t / "nul") + nul + "dir"}}),
    });
    // Entries expected in the listing, taken before anything changes.
    const json alpha = expected_entry(t / "Alpha.txt");
    const json link = expected_entry(t / "link-to-beta");
    const json zeta = expected_entry(t / "zeta");
    const json needle1 = expected_entry(t / "zeta/deep/needle-1.txt");
    const json needle2 = expected_entry(t / "needle-2.TXT");

    // Declared here rather than inside run_plan so that the process outlives the report; its
    // destructor stops and reaps the app when the test ends.
    std::unique_ptr<App> app;
    Report report = run_plan(app, VELTO_FILE_MANAGER, "file-manager", steps);
    ASSERT_TRUE(app->running());

    {
        SCOPED_TRACE("fm_roots");
        const json& v = report.value("roots");
        // The comparison is ordered: home first, then the six folders in this sequence. The test
        // creates none of those six itself, so it is their paths that are checked, not their
        // presence.
        json places = json::array({{{"id", "home"}, {"path", s(home)}}});
        for (auto [id, folder] : {std::pair{"desktop", "Desktop"},
                                  {"documents", "Documents"},
                                  {"downloads", "Downloads"},
                                  {"pictures", "Pictures"},
                                  {"music", "Music"},
                                  {"videos", "Videos"}})
            places.push_back({{"id", id}, {"path", s(home / folder)}});
        EXPECT_EQ(v["places"], places);
        EXPECT_EQ(v["sep"], "/");
        // Fatal on purpose, because the next line indexes element 0, which must exist. Further
        // drives depend on the machine and are not compared.
        ASSERT_FALSE(v["drives"].empty());
        EXPECT_EQ(v["drives"][0], json({{"name", "/"}, {"path", "/"}}));
    }
    {
        SCOPED_TRACE("fm_list");
        const json& v = report.value("list");
        EXPECT_EQ(v["path"], s(t));
        EXPECT_EQ(v["parent"], s(home));
        // Folders come first, then names without regard to case: "beta.md" stands before
        // "Gamma.bin", although an upper-case G sorts before a lower-case b by byte value.
        EXPECT_EQ(names_of(v["entries"]),
                  (std::vector<std::string>{"zeta", ".hidden", "Alpha.txt", "beta.md", "Gamma.bin",
                                            "link-to-beta", "needle-2.TXT", "pic.png"}));
        // Indexed by name so that the checks on single entries do not depend on their position.
        std::map<std::string, json> by_name;
        for (const auto& e : v["entries"])
            by_name[e["name"]] = e;
        EXPECT_EQ(by_name["Alpha.txt"], alpha);
        EXPECT_EQ(by_name["link-to-beta"], link);
        EXPECT_EQ(by_name["zeta"], zeta);
        EXPECT_EQ(by_name["pic.png"]["readonly"], true);
        EXPECT_EQ(by_name[".hidden"]["hidden"], true);
        EXPECT_EQ(by_name[".hidden"]["ext"], "");
        EXPECT_EQ(by_name["needle-2.TXT"]["ext"], "txt");
        EXPECT_EQ(report.outcome("list missing"), "No such file or directory (os error 2)");
    }
    {
        SCOPED_TRACE("fm_preview");
        EXPECT_EQ(report.value("preview text"),
                  json({{"kind", "text"}, {"text", "hello\nworld\n"}, {"truncated", false}}));
        // The data is the file in Base64: 16 bytes are five groups of three plus one left over,
        // which gives 24 characters ending in "==".
        EXPECT_EQ(
            report.value("preview media"),
            json({{"kind", "media"}, {"mime", "image/png"}, {"data", "iVBORw0KGgoAAAANSUhEUg=="}}));
        EXPECT_EQ(report.value("preview binary"), json({{"kind", "binary"}}));
        EXPECT_EQ(report.outcome("preview folder"), "Is a directory (os error 21)");
    }
    {
        SCOPED_TRACE("fm_search");
        const json& all = report.value("search");
        EXPECT_EQ(all["complete"], true);
        // A set makes the comparison independent of the order in which the search finds things.
        std::set<json> got(all["entries"].begin(), all["entries"].end());
        // The query was "NEEDLE", so both hits show that case is ignored, and needle-1.txt, two
        // folders down, that the search descends.
        EXPECT_EQ(got, (std::set<json>{needle1, needle2}));
        const json& one = report.value("search limited");
        // Two names match but the limit is 1, so the answer must admit that it was cut short.
        EXPECT_EQ(one["complete"], false);
        EXPECT_EQ(one["entries"].size(), 1u);
    }
    {
        SCOPED_TRACE("fm_props");
        // Properties are the listing entry plus a "contains" total. For zeta that is the 2 bytes
        // of "n1", one folder (deep, with zeta itself not counted) and one file.
        json want = zeta;
        want["contains"] = {{"bytes", 2}, {"dirs", 1}, {"files", 1}};
        EXPECT_EQ(report.value("props folder"), want);
        EXPECT_EQ(report.outcome("props missing"), "not found");
    }
    {
        SCOPED_TRACE("new file, mkdir, rename");
        EXPECT_EQ(report.value("new file"), json({{"path", s(t / "new.txt")}}));
        // The number goes before the extension: "new (2).txt", not "new.txt (2)".
        EXPECT_EQ(report.value("new file again"), json({{"path", s(t / "new (2).txt")}}));
        EXPECT_EQ(report.value("mkdir"), json({{"path", s(t / "made/a/b")}}));
        // A taken folder name gets the next free one, like a new file.
        EXPECT_EQ(report.value("mkdir existing"), json({{"path", s(t / "made/a/b (2)")}}));
        EXPECT_TRUE(fs::is_directory(t / "made/a/b"));
        EXPECT_TRUE(fs::is_directory(t / "made/a/b (2)"));
        EXPECT_EQ(report.value("rename"), json({{"path", s(t / "Renamed.txt")}}));
        EXPECT_FALSE(fs::exists(t / "Alpha.txt"));
        EXPECT_EQ(read_all(t / "Renamed.txt"), "hello\nworld\n");
        EXPECT_EQ(report.outcome("rename onto a name"), "a file with this name already exists");
        EXPECT_EQ(report.outcome("rename with a slash"), "invalid name");
        EXPECT_EQ(read_all(t / "beta.md"), "# beta\n");
    }
    {
        SCOPED_TRACE("copy and move");
        // "done" counts the sources given, not the files copied: zeta brings a nested folder and a
        // file but adds only 1.
        EXPECT_EQ(report.value("copy"), json({{"done", 2}}));
        EXPECT_EQ(read_all(t / "made/beta.md"), "# beta\n");
        EXPECT_EQ(read_all(t / "made/zeta/deep/needle-1.txt"), "n1");
        EXPECT_EQ(report.value("copy to a taken name"), json({{"done", 1}}));
        EXPECT_EQ(read_all(t / "made/beta (2).md"), "# beta\n");
        EXPECT_EQ(report.outcome("copy into itself"), "cannot copy a folder into itself");
        EXPECT_FALSE(fs::exists(t / "zeta/deep/zeta"));
        EXPECT_EQ(report.value("move"), json({{"done", 1}}));
        EXPECT_FALSE(fs::exists(t / "Gamma.bin"));
        // Compared with the full five bytes, so a move that stopped at the NUL would fail here.
        EXPECT_EQ(read_all(t / "made/Gamma.bin"), std::string("ab\0cd", 5));
        EXPECT_EQ(report.outcome("move into itself"), "cannot move a folder into itself");
        EXPECT_TRUE(fs::exists(t / "zeta/deep/needle-1.txt"));
        EXPECT_EQ(report.value("copy nothing"), json({{"done", 0}}));
    }
    {
        SCOPED_TRACE("trash");
        EXPECT_EQ(report.value("trash"), json({{"done", 1}}));
        EXPECT_FALSE(fs::exists(t / "new.txt"));
        const fs::path trash = home / ".local/share/Trash";
        // The freedesktop trash layout keeps the item under files/ and its record under info/, so
        // both halves are checked.
        EXPECT_TRUE(fs::exists(trash / "files/new.txt"));
        EXPECT_TRUE(fs::exists(trash / "info/new.txt.trashinfo"));
        // Every path is resolved before anything moves: the good one stays.
        EXPECT_EQ(report.outcome("trash empty path").rfind("Error during a `trash` operation: ", 0),
                  0u)
            << report.outcome("trash empty path");
        EXPECT_TRUE(fs::exists(t / "new (2).txt"));
    }
    {
        SCOPED_TRACE("fm_open through xdg-open");
        EXPECT_EQ(report.outcome("open"), "ok null");
        EXPECT_EQ(wait_for_standin("xdg-open", 1), json({"xdg-open", s(t / "beta.md")}));
    }
    {
        SCOPED_TRACE("NUL bytes");
        for (const char* name :
             {"list with NUL", "new file with NUL", "rename to NUL", "mkdir with NUL"})
            EXPECT_EQ(report.outcome(name), "Invalid argument (os error 22)") << name;
        // If a path were cut at its NUL, the new-file and mkdir steps would leave something called
        // "nul" in t. rfind with position 0 tests only for that prefix.
        for (const auto& e : fs::directory_iterator(t))
            EXPECT_EQ(e.path().filename().string().rfind("nul", 0), std::string::npos) << e.path();
        // A name cut at its NUL would have renamed beta.md to "a".
        EXPECT_TRUE(fs::exists(t / "beta.md"));
    }
    // Counted again at the end, and exactly, so that a second launch by any step in the plan would
    // show.
    EXPECT_EQ(rig::standin_calls("xdg-open").size(), 1u);
}

} // namespace
} // namespace app_pages
