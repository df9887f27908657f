#pragma once
// Helpers shared by the system-monitor tests: fixture files, temporary trees,
// environment changes undone at the end of a test.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace velto::system_monitor::test {

inline std::string fixture_path(const std::string& name) {
    return std::string(VELTO_SYSMON_FIXTURES) + "/" + name;
}

inline std::string fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary tree that the tests of every module share.
using velto::test::TempTree;

// Sets (or, with nothing, unsets) an environment variable until the end of scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = ::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Puts `folder` first on PATH until the end of scope (stand-ins for programs that
// cannot run here).
class ScopedPathPrefix {
  public:
    explicit ScopedPathPrefix(const std::string& folder)
        : m_env("PATH", folder + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")) {}

  private:
    ScopedEnv m_env;
};

inline const std::string kGateText =
    "system monitor commands are only available in the System Monitor app";

} // namespace velto::system_monitor::test
