#pragma once
// A temporary folder that serves as TMPDIR and HOME for one test, with small
// file helpers. The previous environment and working folder come back after.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/temp_tree.hpp"

namespace velto::test {

namespace fs = std::filesystem;

class SavedEnv {
  public:
    explicit SavedEnv(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name))
            m_value = v;
    }
    ~SavedEnv() {
        if (m_value)
            ::setenv(m_name, m_value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_value;
};

// The shared temporary tree, with its "tmp" and "home" folders as TMPDIR and HOME.
class TempEnv {
  public:
    TempEnv() {
        fs::create_directories(tmp());
        fs::create_directories(home());
        ::setenv("TMPDIR", tmp().c_str(), 1);
        ::setenv("HOME", home().c_str(), 1);
        m_cwd = fs::current_path();
    }
    ~TempEnv() {
        std::error_code ec;
        fs::current_path(m_cwd, ec);
    }
    const fs::path& root() const { return m_root; }
    fs::path tmp() const { return m_root / "tmp"; }
    fs::path home() const { return m_root / "home"; }

  private:
    // Declared in this order: the tree is removed before the environment it was
    // made under comes back.
    SavedEnv m_tmpdir{"TMPDIR"};
    SavedEnv m_home{"HOME"};
    SavedEnv m_path{"PATH"};
    TempTree m_tree;
    fs::path m_root{m_tree.root()};
    fs::path m_cwd;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(p.c_str(), mode);
}

inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

inline bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// How another local user (uid 65534) may take over an idle download folder of
// ours once a tmp cleaner, or anyone else who may, has moved it away.
enum class Takeover {
    Folder, // a folder of theirs under the name, open to all
    Link,   // a link of theirs under the name, to such a folder elsewhere
};

// Moves `folder` aside to `aside` (or removes it when `aside` is empty) and
// lets the other user take its name as `how` says, with a file `name` in
// their folder that anyone may write. Returns that file. Needs root.
inline fs::path take_over_folder(const fs::path& folder, const fs::path& aside,
                                 const std::string& name, Takeover how) {
    if (aside.empty())
        fs::remove_all(folder);
    else
        fs::rename(folder, aside);
    const fs::path theirs = how == Takeover::Link ? fs::path(folder.string() + ".theirs") : folder;
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0777);
    write_file(theirs / name, "theirs", 0666);
    if (::chown(theirs.c_str(), 65534, 65534) != 0 ||
        ::chown((theirs / name).c_str(), 65534, 65534) != 0)
        throw std::runtime_error("chown failed: the test must run as root");
    if (how == Takeover::Link) {
        fs::create_directory_symlink(theirs, folder);
        if (::lchown(folder.c_str(), 65534, 65534) != 0)
            throw std::runtime_error("lchown failed");
    }
    return theirs / name;
}

// Whether `file` is still the other user's, as take_over_folder left it.
inline bool untouched_foreign_file(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 65534 &&
           (st.st_mode & 07777) == 0666 && read_file(file) == "theirs";
}

// Standard base64 with padding, for the pieces a page would send.
inline std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace velto::test
