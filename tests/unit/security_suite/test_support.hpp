#pragma once
// Small helpers for the security-suite tests: a temporary tree, files in it, the
// EICAR test text built at run time, and the two start addresses.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace suite_test {

namespace fs = std::filesystem;

inline constexpr std::string_view kSuiteApp =
    "https://web.velto.example/app/security-suite?standalone=1&sv=9.11.0.11";
inline constexpr std::string_view kOtherApp =
    "https://web.velto.example/app/system-monitor?standalone=1&sv=9.11.0.11";
inline constexpr std::string_view kGateText =
    "security suite commands are only available in the Security Suite app";

// The EICAR anti-virus test text, put together here so that no file of the
// repository holds it whole.
inline std::string eicar() {
    std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-";
    s += "STANDARD-ANTIVIRUS-";
    s += "TEST-FILE!$H+H*";
    return s;
}

// A folder under TMPDIR (or /tmp), removed with everything in it at the end.
// Mode 0755, so that a test that drops to another user can still walk into it.
class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velto-suite-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
        fs::permissions(m_path, fs::perms(0755));
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // Folders a test made unreadable must be opened again to be removed.
        for (auto it = fs::recursive_directory_iterator(
                 m_path, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms(0755), ec);
        }
        fs::permissions(m_path, fs::perms(0755), ec);
        fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view rel) const { return m_path + "/" + std::string(rel); }

  private:
    std::string m_path;
};

// Writes `content` to `path`, making its folders first.
inline void write_file(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void make_fifo(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo failed: " + path);
}

inline void make_link(const std::string& target, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
}

// Restores an environment variable at the end of a test.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name))
            m_old = v;
    }
    ~EnvGuard() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Restores the working folder at the end of a test.
class CwdGuard {
  public:
    CwdGuard() : m_old(fs::current_path()) {}
    ~CwdGuard() {
        std::error_code ec;
        fs::current_path(m_old, ec);
    }

  private:
    fs::path m_old;
};

} // namespace suite_test
