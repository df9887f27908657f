#pragma once
// What the sign-in command and watcher tests share: a runtime directory of
// their own (VELTO_SIGNIN_DIR, a fresh temporary tree per test), a session bus that cannot be
// reached (so the real secret store is never touched and fails fast), the remembered mark reset,
// and web-view operations that record what they were asked.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "signin/watcher.hpp"
#include "support/temp_tree.hpp"

namespace velto::signin::test {

namespace fs = std::filesystem;

// Records the operations in call order, answering as told.
struct RecordingView {
    std::mutex mutex;
    std::vector<std::string> calls;
    bool navigate_accepted = true;
    bool answers = true;

    WebViewOps ops() {
        WebViewOps o;
        o.clear_browsing_data = [this] { note("clear"); };
        o.navigate = [this](const std::string& address) {
            note("navigate " + address);
            return navigate_accepted;
        };
        o.current_address_answers = [this] {
            note("uri");
            return answers;
        };
        return o;
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

  private:
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

class SigninFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VELTO_SIGNIN_DIR", m_dir.c_str(), 1);
        ::unsetenv("VELTO_SHARED_SIGNIN");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        last_seen_signed_out_at.store(0);
    }
    void TearDown() override {
        ::unsetenv("VELTO_SIGNIN_DIR");
        ::unsetenv("VELTO_SHARED_SIGNIN");
        last_seen_signed_out_at.store(0);
    }

    // Writes "signed-out-at" (nothing: removes it).
    void set_mark(const std::optional<std::string>& text) {
        std::error_code ec;
        fs::remove(m_dir / "signed-out-at", ec);
        if (text)
            std::ofstream(m_dir / "signed-out-at", std::ios::binary) << *text;
    }

    velto::test::TempTree m_tree; // removed after TearDown
    fs::path m_dir{m_tree.root()};
    RecordingView m_view;
};

} // namespace velto::signin::test
