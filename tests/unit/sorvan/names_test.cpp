// The installer-name rule and the name and version read from an installed file name.

#include <gtest/gtest.h>

#include "sorvan/installed_apps.hpp"
#include "sorvan/installer_name.hpp"

namespace velto::sorvan {
namespace {

struct NameCase {
    const char* name;
    std::string input;
    std::string expected; // the clean name, or the failure text
};

TEST(SanitizeInstallerName, Table) {
    const std::string ok128 = std::string(124, 'a') + ".deb";
    const std::string long129 = std::string(125, 'a') + ".deb";
    const NameCase cases[] = {
        {"folder and spaces dropped, case kept", "Downloads\\Setup (1).EXE", "Setup1.EXE"},
        {"dots trimmed after the last slash", "../x/.hidden.deb.", "hidden.deb"},
        {"parent folders dropped", "../../x/Setup.EXE", "Setup.EXE"},
        {"mixed slashes: the last one counts", "a\\b/c\\Tool-2.1.AppImage", "Tool-2.1.AppImage"},
        {"msi", "pkg.MSI", "pkg.MSI"},
        {"appimage in any case", "x.aPpImAgE", "x.aPpImAgE"},
        {"underscores and dashes stay", "my_tool-1.exe", "my_tool-1.exe"},
        {"non-ASCII letters dropped", "n\xc3\xa4me.deb", "nme.deb"},
        {"non-ASCII then .deb leaves deb", "\xd9\x88\xd9\x84\xd8\xaa\xd9\x88.deb",
         "unsupported installer kind"},
        {"NUL and control bytes dropped", std::string("a\0b\tc.deb", 9), "abc.deb"},
        {"exactly 128 bytes", ok128, ok128},
        {"129 bytes", long129, "bad installer name"},
        {"ends with a slash", "dir/", "bad installer name"},
        {"ends with a backslash", "dir\\", "bad installer name"},
        {"only dots", "...", "bad installer name"},
        {"dots and non-ASCII", ".\xc3\xa9.", "bad installer name"},
        {"empty", "", "bad installer name"},
        {"no known suffix", "notes.txt", "unsupported installer kind"},
        {"archive", "app.tar.gz", "unsupported installer kind"},
        {"suffix only as a middle part", "setup.exe.txt", "unsupported installer kind"},
        {"a bare suffix word", "deb", "unsupported installer kind"},
        {"the suffix alone after trimming", ".deb", "unsupported installer kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = sanitize_installer_name(c.input);
        EXPECT_EQ(r ? *r : r.error().text, c.expected);
    }
}

struct AppNameCase {
    const char* file;
    const char* name;
    const char* version;
};

TEST(InstalledAppNames, NameAndVersionTable) {
    const AppNameCase cases[] = {
        {"Tool-2.1.AppImage", "Tool-2.1", "2.1"},
        {"Editor-1.2.3-x86_64.AppImage", "Editor-1.2.3-x86_64", "1.2.3"},
        {"App.r2.AppImage", "App.r2", "2"},
        {"x264-0.164.AppImage", "x264-0.164", "0.164"},
        {"tool.appimage", "tool.appimage", ""},
        {"Tool.APPIMAGE", "Tool.APPIMAGE", ""},
        {"Tool.AppImage.AppImage", "Tool", ""},
        {".AppImage", "", ""},
        {"3.AppImage", "3", "3"},
        {"v10..AppImage", "v10.", "10"},
        {"a..1.AppImage", "a..1", ""}, // the run "..1." starts with a dot
        {"1.2.3", "1.2.3", "1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(app_name_of(c.file), c.name);
        EXPECT_EQ(version_of_name(c.file), c.version);
    }
}

} // namespace
} // namespace velto::sorvan
