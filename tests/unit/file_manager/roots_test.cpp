// Places from the XDG user-directories file and drives from /proc/mounts text.

#include <gtest/gtest.h>

#include <cstdlib>

#include "file_manager/roots.hpp"
#include "tree.hpp"

namespace velto::file_manager {
namespace {

using test::TempTree;

// Joins each place into "id=path" in list order, so a single EXPECT_EQ checks order, ids and paths
// together and a failure prints readable text.
std::vector<std::string> flat(const std::vector<Place>& places) {
    std::vector<std::string> out;
    for (const auto& p : places)
        out.push_back(p.id + "=" + p.path);
    return out;
}

std::vector<std::string> flat(const std::vector<Drive>& drives) {
    std::vector<std::string> out;
    for (const auto& d : drives)
        out.push_back(d.name + "=" + d.path);
    return out;
}

TEST(Places, FromUserDirsFile) {
    TempTree home;
    TempTree other;
    // No Pictures or Videos folder is made under home, so those two places can appear only when
    // the text names an existing folder for them.
    home.dir("Desktop");
    home.dir("Documents");
    home.dir("Downloads");
    home.dir("Music");
    home.dir("Vids");
    other.dir("Pics");
    // The third case expects videos at /Films, not /Vids: a link is accepted as a folder but its
    // path is reported as configured, not resolved.
    home.link("Films", home.path("Vids"));
    const std::string h = home.root();

    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // Places come out in a fixed order, whatever the order of the lines. A value naming home
    // itself or a missing folder drops the place: "$HOME/NoSuchFolder" removes music although the
    // default Music exists. An absent key, an empty value or a line without = gets the default
    // folder instead. Two places may share one path, as downloads and music do in the fourth case.
    const Case cases[] = {
        {"no file: the default folders that exist",
         "",
         {"home=" + h, "desktop=" + h + "/Desktop", "documents=" + h + "/Documents",
          "downloads=" + h + "/Downloads", "music=" + h + "/Music"}},
        {"quoted $HOME path, $HOME/ is home itself, empty value falls back",
         "XDG_DESKTOP_DIR=\"$HOME/\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DOCUMENTS_DIR=\n",
         {"home=" + h, "documents=" + h + "/Documents", "downloads=" + h + "/Downloads",
          "music=" + h + "/Music"}},
        {"absolute value used as is; first line wins; a link to a folder counts",
         "# comment\n"
         "XDG_PICTURES_DIR=\"" +
             other.path("Pics") +
             "\"\n"
             "XDG_VIDEOS_DIR=\"$HOME/Films\"\n"
             "XDG_VIDEOS_DIR=\"$HOME/Vids\"\n"
             "XDG_MUSIC_DIR=\"$HOME/NoSuchFolder\"\n",
         {"home=" + h, "desktop=" + h + "/Desktop", "documents=" + h + "/Documents",
          "downloads=" + h + "/Downloads", "pictures=" + other.path("Pics"),
          "videos=" + h + "/Films"}},
        {"white space and quotes trimmed; line without = falls back",
         "XDG_DOWNLOAD_DIR =  \"\"$HOME/Music\"\"  \r\n"
         "XDG_DESKTOP_DIR\n",
         {"home=" + h, "desktop=" + h + "/Desktop", "documents=" + h + "/Documents",
          "downloads=" + h + "/Music", "music=" + h + "/Music"}},
        {"the key must start the line",
         "  XDG_MUSIC_DIR=\"$HOME/Vids\"\n",
         {"home=" + h, "desktop=" + h + "/Desktop", "documents=" + h + "/Documents",
          "downloads=" + h + "/Downloads", "music=" + h + "/Music"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flat(places_from(h, c.text)), c.expected);
    }
}

TEST(Places, UnsetHomeLooksRelativeToTheWorkingFolder) {
    TempTree cwd;
    cwd.dir(".config");
    cwd.dir("Here");
    cwd.file(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Here\"\n");
    // Copied into a string before unsetenv, because the pointer from getenv need not stay valid
    // once the environment changes.
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("HOME");
    // The working folder and HOME belong to the whole process, so only read_roots runs while both
    // are altered; they are changed again before the results are compared.
    ASSERT_EQ(::chdir(cwd.root().c_str()), 0);
    Roots roots = read_roots();
    ASSERT_EQ(::chdir("/"), 0);
    ::setenv("HOME", saved_home.c_str(), 1);
    // Home stays in the list even with an empty path, and "Here" stays relative because nothing is
    // put in front of it.
    EXPECT_EQ(flat(roots.places), (std::vector<std::string>{"home=", "documents=Here"}));
    // The remaining drives depend on the machine that runs the test, so only the first one is
    // fixed.
    EXPECT_EQ(roots.drives.front().path, "/");
}

TEST(Drives, FromMountsText) {
    // Kept are / and /dev devices mounted below /media, /run/media or /mnt. Left out are the
    // network share, tmpfs, /media itself, /srv/data and the line with only two fields. Fields may
    // be split by tabs or several spaces. The escape \040 becomes a space while \011 stays as four
    // characters, and a mount listed twice is reported twice.
    const std::string mounts = "/dev/vda / ext4 rw,relatime 0 0\n"
                               "/dev/sdb1 /media/u/My\\040Disk ext4 rw 0 0\n"
                               "server:/share /mnt/share nfs4 rw 0 0\n"
                               "/dev/sdc1 /media vfat rw 0 0\n"
                               "/dev/sdd1\t/run/media/u/USB  vfat rw 0 0\n"
                               "/dev/sde1 /mnt/tab\\011name ext4 rw 0 0\n"
                               "/dev/sdf1 /mnt/short\n"
                               "/dev/sdb1 /media/u/My\\040Disk ext4 rw 0 0\n"
                               "tmpfs /mnt/ram tmpfs rw 0 0\n"
                               "/dev/sdg1 /srv/data ext4 rw 0 0\n";
    EXPECT_EQ(
        flat(drives_from(mounts)),
        (std::vector<std::string>{"/=/", "My Disk=/media/u/My Disk", "USB=/run/media/u/USB",
                                  "tab\\011name=/mnt/tab\\011name", "My Disk=/media/u/My Disk"}));
    // The root drive does not depend on the text: with no mounts at all it is still listed.
    EXPECT_EQ(flat(drives_from("")), (std::vector<std::string>{"/=/"}));
}

TEST(Roots, Json) {
    Roots r{{{"home", "/h"}}, {{"/", "/"}, {"USB", "/media/u/USB"}}};
    // The keys come out in alphabetical order, not in the order of the struct, where places
    // precede drives.
    EXPECT_EQ(to_json(r).dump(),
              R"({"drives":[{"name":"/","path":"/"},{"name":"USB","path":"/media/u/USB"}],)"
              R"("places":[{"id":"home","path":"/h"}],"sep":"/"})");
}

} // namespace
} // namespace velto::file_manager
