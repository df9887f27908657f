#pragma once
// What a caller of the shared sign-in builds once and hands to its operations,
// and how those operations fail.

#include <chrono>
#include <filesystem>
#include <string>

#include "shared_signin/net/http_client.hpp"
#include "shared_signin/store.hpp"

namespace velto::signin {

// Every caller of the platform waits this long for the device lock.
inline constexpr std::chrono::milliseconds kLockWait{3000};

struct SigninContext {
    StoreIds store_ids;
    std::filesystem::path runtime_dir;
    std::chrono::milliseconds lock_wait{kLockWait};
    HttpClient http;
};

// The runtime directory given, shared_record_ids(), kLockWait and http_client().
// Changes nothing on disk, in the store or on the network.
SigninContext make_signin_context(std::filesystem::path runtime_dir);

class SigninError {
  public:
    enum class Kind { Busy, Refused, NoVault, Text };

    static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
    static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
    static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
    static SigninError text(std::string t) { return SigninError(Kind::Text, std::move(t)); }

    Kind kind() const { return m_kind; }
    // "busy", "refused", "no-vault", or the carried text.
    const std::string& word() const { return m_word; }
    bool operator==(const SigninError&) const = default;

  private:
    SigninError(Kind k, std::string w) : m_kind(k), m_word(std::move(w)) {}
    Kind m_kind;
    std::string m_word;
};

// False only when VELTO_SHARED_SIGNIN is valid UTF-8 that trims (Unicode white
// space) to exactly "0". Read afresh at every call.
bool shared_signin_enabled();

} // namespace velto::signin
