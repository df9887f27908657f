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

#include "support/temp_tree.hpp"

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

// The temporary tree that the tests of every module share.
using velto::test::TempTree;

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
