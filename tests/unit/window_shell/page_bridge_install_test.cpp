/*
 * Checks how the page bridge module is written to disk and how its base folder is chosen.
 * `install_page_bridge` puts the given bytes into a folder of their own under a base and returns
 * that folder; `page_bridge_base` picks the runtime folder or falls back to the cache folder. Each
 * test works under a fresh temporary root, which `TearDown` removes with everything planted in it.
 */
#include "window_shell/page_bridge_install.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velto::ws {
namespace {

namespace fs = std::filesystem;

// Starts like an ELF file, but no test loads it; only the bytes are compared.
const std::vector<unsigned char> kModule = {0x7f, 'E', 'L', 'F', 1, 2, 3, 4};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PageBridgeInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because `mkdtemp` replaces the X characters in place with the name it
        // chose.
        char tmpl[] = "/tmp/page-bridge-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        // Neither `runtime` nor the folder below it exists yet, so the installer has to create
        // both.
        m_base = (m_root / "runtime" / "velto-desktop").string();
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
    std::string m_base;
};

TEST_F(PageBridgeInstall, WritesTheModuleAloneInAPrivateFolderAndReusesIt) {
    auto folder = install_page_bridge(kModule, m_base);
    ASSERT_TRUE(folder) << folder.error().text;
    EXPECT_EQ(fs::path(*folder).parent_path(), fs::path(m_base));
    // Only the module: WebKit loads everything in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(*folder))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"velto-page-bridge.so"});
    const fs::path module = fs::path(*folder) / "velto-page-bridge.so";
    EXPECT_EQ(read_file(module), std::string(kModule.begin(), kModule.end()));
    for (const std::string& f : {m_base, *folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        // The mask drops the file type bits. Both the base and the module's folder must be open to
        // the owner only.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
    }

    // A second start finds the same module and leaves it as it is.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(module.c_str(), &before), 0);
    auto again = install_page_bridge(kModule, m_base);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *folder);
    ASSERT_EQ(::stat(module.c_str(), &after), 0);
    // An unchanged inode shows that the file was not swapped for a new one.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Another build's module lands in a folder of its own.
    const std::vector<unsigned char> other = {0x7f, 'E', 'L', 'F', 9};
    // The same base with different bytes gives a different folder, so two builds do not overwrite
    // each other's module.
    auto elsewhere = install_page_bridge(other, m_base);
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(*elsewhere, *folder);
}

TEST_F(PageBridgeInstall, ReplacesAModuleWhoseBytesDifferOrThatIsALink) {
    auto folder = install_page_bridge(kModule, m_base);
    ASSERT_TRUE(folder);
    const fs::path module = fs::path(*folder) / "velto-page-bridge.so";
    const fs::path planted = m_root / "planted.so";
    for (int round = 0; round < 2; ++round) {
        // Clears the way for the planted file: in the second round the module restored by the
        // first still stands here, and `create_symlink` fails on an existing name.
        fs::remove(module);
        if (round == 0) {
            std::ofstream(module, std::ios::binary) << "tampered";
        } else {
            // The link leads to the right bytes, so comparing contents alone would accept it; the
            // link itself must be noticed.
            std::ofstream(planted, std::ios::binary) << std::string(kModule.begin(), kModule.end());
            fs::create_symlink(planted, module);
        }
        auto again = install_page_bridge(kModule, m_base);
        ASSERT_TRUE(again) << again.error().text;
        EXPECT_FALSE(fs::is_symlink(module));
        EXPECT_EQ(read_file(module), std::string(kModule.begin(), kModule.end()));
    }
}

TEST_F(PageBridgeInstall, RefusesAFolderThatIsNotPrivate) {
    // Only the parent is made, because each case plants something different at the base path
    // itself.
    fs::create_directories(fs::path(m_base).parent_path());
    struct Case {
        const char* name;
        void (*plant)(const std::string& base, const fs::path& root);
        std::string why;
    };
    const Case cases[] = {
        {"open to others",
         [](const std::string& base, const fs::path&) {
             // The mode is set in a separate step, since the umask limits the one a new folder
             // gets.
             fs::create_directory(base);
             ::chmod(base.c_str(), 0755);
         },
         "other users have access to it"},
        {"a link to a folder",
         [](const std::string& base, const fs::path& root) {
             // The target is private, which leaves the link as the only reason to refuse.
             fs::create_directory(root / "elsewhere");
             ::chmod((root / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(root / "elsewhere", base);
         },
         "it is a symbolic link"},
        {"a file", [](const std::string& base, const fs::path&) { std::ofstream(base) << "x"; },
         "it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case planted; for a link this takes the link and not its
        // target.
        fs::remove_all(m_base);
        c.plant(m_base, m_root);
        auto r = install_page_bridge(kModule, m_base);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "unsafe folder " + m_base + ": " + c.why);
    }
}

TEST_F(PageBridgeInstall, TheRuntimeFolderIsUsedOnlyWhenItIsOursAndLetsProgramsRun) {
    const std::string cache = (m_root / "cache").string();
    const fs::path ours = m_root / "ours";
    fs::create_directory(ours);
    // Holds as long as the file system of /tmp is not mounted noexec itself.
    EXPECT_EQ(page_bridge_base(ours.string(), cache), ours.string() + "/velto-desktop");
    // A missing runtime folder and an empty name both lead to the cache, which need not exist for
    // this answer.
    EXPECT_EQ(page_bridge_base((m_root / "missing").string(), cache), cache + "/velto-desktop");
    EXPECT_EQ(page_bridge_base("", cache), cache + "/velto-desktop");
    // Giving a folder to another user needs root, so this part runs only then.
    if (::geteuid() == 0) {
        // Left behind by another user (say, a program started with sudo -E).
        const fs::path foreign = m_root / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(page_bridge_base(foreign.string(), cache), cache + "/velto-desktop");
    }
}

TEST_F(PageBridgeInstall, ARuntimeFolderMountedNoexecIsPassedOver) {
    // A noexec file system of our own, in a mount namespace of a child process.
    const fs::path runtime = m_root / "noexec";
    fs::create_directory(runtime);
    const std::string cache = (m_root / "cache").string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The private, recursive remount keeps the new mount from spreading to the parent's
        // namespace. Mode 0700 leaves noexec as the only reason to pass the folder over. The mount
        // goes away with the child, so nothing has to be unmounted.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", runtime.c_str(), "tmpfs", MS_NOEXEC, "mode=0700") != 0)
            _exit(77);
        // The exit status carries the verdict: 0 for the cache folder, 1 for another answer, 77
        // for no namespace. `_exit` keeps the child from running the test program's exit handlers.
        _exit(page_bridge_base(runtime.string(), cache) == cache + "/velto-desktop" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace velto::ws
