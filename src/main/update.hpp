#pragma once
// Self-update: the page streams a new installer package in base64 pieces into
// a file of the private folder "velto-update" under the temporary folder; the
// shell reports progress to every page, checks the package's Ed25519 signature
// against the keys of the build, starts the installer and quits 0.9 s later so
// that the installer can replace the running program.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ascii_text.hpp"
#include "common/event_sink.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "sorvan/download.hpp"

namespace velto::ws {
class Application;
}

namespace velto::shell {

inline constexpr std::string_view kUpdateProgressEvent = "velto://update-progress";

inline constexpr std::string_view kUpdateStatePoisoned = "state poisoned";
inline constexpr std::string_view kUpdateNoDownload = "no download in progress";
inline constexpr std::string_view kUpdateIncomplete = "incomplete download";
inline constexpr std::string_view kUpdateSizeMismatch = "size mismatch";
inline constexpr std::string_view kUpdateNoTrustedKey = "update refused: no trusted update key";
inline constexpr std::string_view kUpdateMissingSignature = "update refused: missing signature";
inline constexpr std::string_view kUpdateBadSignature = "update refused: bad signature";
inline constexpr std::string_view kFailedToStartInstaller = "Failed to start installer: ";

// How long the shell keeps running after it started an installer.
inline constexpr std::chrono::milliseconds kQuitDelay{900};

struct UpdateDownload {
    sorvan::DownloadFile file;            // the download file, its folder held since begin
    uint64_t total = 0;                   // bytes announced at begin; 0: none announced
    uint64_t received = 0;                // bytes appended since begin
    std::optional<std::string> signature; // base64 of the package's Ed25519 signature
};

// The managed state of the update commands: nothing, or the one download, under
// one lock ("state poisoned"). A successful install empties it.
class UpdateSlot : public Guarded<std::optional<UpdateDownload>> {};

// -1 when `total` is 0; else received/total in percent, rounded half away from
// zero and capped at 100.
int32_t update_percent(uint64_t received, uint64_t total);

// {"received":R,"total":T,"percent":P}, in this order, without spaces.
std::string update_progress_payload(uint64_t received, uint64_t total, int32_t percent);

using Ed25519PublicKey = std::array<unsigned char, 32>;

// Whether `list` is a valid VELTO_UPDATE_KEYS value: Ed25519 public keys of 64
// hex digits each, separated by commas, with spaces around them allowed; empty
// (no key) is valid too.
constexpr bool update_keys_well_formed(std::string_view list);

// The keys of such a list. Items that are not 64 hex digits are skipped.
std::vector<Ed25519PublicKey> parse_update_keys(std::string_view list);

// The authenticity check of an update package: `signature` (standard base64
// of 64 bytes) must be a valid Ed25519 signature of all of `package` under one
// of `trusted_keys` (a VELTO_UPDATE_KEYS value). Fails with "update refused: no
// trusted update key", "update refused: missing signature" (absent or empty)
// or "update refused: bad signature".
Result<void> verify_update_signature(std::span<const unsigned char> package,
                                     const std::optional<std::string>& signature,
                                     std::string_view trusted_keys);

// velto_update_install with the trusted keys given (the command passes the
// build's): copies the slot's download and releases the lock; opens the file
// relative to its folder (no symbolic link) and checks its size against the
// counters ("incomplete download", "size mismatch"). Then the shell copies
// the first `received` bytes of it into a new file of a new folder
// ".installing-XXXXXX" (mode 0700) of the download folder, which no cleaned
// installer name can reach, closes its writing descriptor and opens the copy
// read-only. Only the shell ever held a descriptor that could write the
// copy, so whatever is done to the page's file from here on (by a later
// command, or by a process that opened it before) changes nothing that runs.
// The signature is checked over a mapping of the read-only copy, and exactly
// that copy is started:
//   ".exe"/".msi": from its descriptor with "/S" "/UPDATE" "/R";
//   ".appimage": the copy made 0755, then from its descriptor without arguments;
//   anything else: "xdg-open" <the copy's path>.
// The page's own file keeps its bytes and its mode whatever happens.
// The installer outlives the shell (it is a grandchild; nothing waits for it);
// its output goes to the null device, its input is ours. On success the slot
// is emptied (a later begin of the same name makes a new file), a detached
// thread calls `exit_app(0)` after kQuitDelay, and the reply is the copy's
// path. Fails with the texts above, the system's error text (the copy could
// not be made) or "Failed to start installer: " + the system's error text;
// nothing is started then, no quit follows, the slot is as it was and the copy
// is removed.
Result<nlohmann::json> install_update(UpdateSlot& slot, std::string_view trusted_keys,
                                      std::function<void(int)> exit_app);

namespace commands {

// Event loop. The download file's path, in the run's download folder
// (sorvan::usable_download_folder). Fails with "bad installer name",
// "unsupported installer kind", the system's error text or "state poisoned".
// `signature` is kept for the install.
Result<nlohmann::json> velto_update_begin(UpdateSlot& slot, const std::string& filename,
                                          std::optional<uint64_t> total,
                                          const std::optional<std::string>& signature);

// Event loop. The new `received`, after "velto://update-progress" went to
// `events` (a failure to send is ignored). Fails with "bad base64", "state
// poisoned", "no download in progress" or the system's error text.
Result<nlohmann::json> velto_update_chunk(EventSink& events, UpdateSlot& slot,
                                          const std::string& data);

// Event loop. install_update with the build's keys (VELTO_UPDATE_KEYS); the
// quit after a started installer is app.exit(0), which ends the application
// from any thread (and, when the event loop is already gone, cleans up and
// exits the process with status 0).
Result<nlohmann::json> velto_update_install(ws::Application& app, UpdateSlot& slot);

} // namespace commands

// ---- inline definitions ----

namespace detail {
constexpr std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}
} // namespace detail

constexpr bool update_keys_well_formed(std::string_view list) {
    while (true) {
        size_t comma = list.find(',');
        std::string_view item = detail::trim_spaces(list.substr(0, comma));
        if (!item.empty()) {
            if (item.size() != 64)
                return false;
            for (char c : item)
                if (!is_hex_digit(c))
                    return false;
        }
        if (comma == std::string_view::npos)
            return true;
        list.remove_prefix(comma + 1);
    }
}

} // namespace velto::shell
