#pragma once
// The sign-in runtime directory that the apps of one user share: where it is,
// the check that keeps another local user out of it, the signed-out mark
// ("signed-out-at") and the millisecond clock of the mark and the record.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace velto::signin {

// Reads an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The low 32 bits of 64-bit FNV-1a over `bytes` (start 0x84222325, multiplier
// 0x1b3). Every app of the platform names the directory by it.
uint32_t home_hash(std::string_view bytes);

// VELTO_SIGNIN_DIR when not empty; otherwise (XDG_RUNTIME_DIR when not empty, else
// TMPDIR when set, even empty, else "/tmp") joined with "velto-signin-" and the
// eight lower-case hex digits of home_hash(HOME) (HOME unset or not UTF-8: "").
std::filesystem::path signin_dir_from(const EnvLookup& env);
std::filesystem::path signin_dir(); // from the process environment

// The system clock in whole milliseconds since the Unix epoch; 0 before it.
int64_t now_ms();

// An open descriptor of the runtime directory once it has been found to be a real
// directory (no symbolic link) owned by the effective user with no group or other
// permission bits. Files inside are reached relative to it.
class PrivateDir {
  public:
    PrivateDir() = default;
    explicit PrivateDir(int fd) : m_fd(fd) {}
    PrivateDir(PrivateDir&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    PrivateDir& operator=(PrivateDir&& o) noexcept;
    ~PrivateDir();
    int fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

// Creates `dir` with its missing parents (0777 before the umask), restricts it to
// 0700 and checks it as above. Failures: the OS error text of the creation, or
// "runtime directory is not private" when the check fails.
Result<PrivateDir> make_private_dir(const std::filesystem::path& dir);

// Opens an existing `dir` and checks it as above, without creating or changing it.
Result<PrivateDir> open_private_dir(const std::filesystem::path& dir);

// Reads a mark's text: Unicode white space trimmed, then an optional sign and
// ASCII digits within the signed 64-bit range; anything else is 0.
int64_t parse_signed_out_at(std::string_view text);

// The mark in the directory's "signed-out-at"; 0 when the directory fails the
// check, or the file is missing, a symbolic link, unreadable or not a number.
int64_t read_signed_out_at(const std::filesystem::path& dir);

// The larger of `now` and `previous` + 1, where the addition wraps at the top of
// the signed 64-bit range (computed unsigned: no signed overflow).
int64_t next_signed_out_at(int64_t now, int64_t previous);

// Writes "<mark>\n" to "signed-out-at" through a temporary file and a rename,
// so that a reader never sees half a mark and no planted link is followed.
Result<std::monostate> write_signed_out_at(const PrivateDir& dir, int64_t mark);

} // namespace velto::signin
