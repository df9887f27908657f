#pragma once
// The installer's one download slot and the operations on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "sorvan/download.hpp"

namespace velto::sorvan {

struct InstallerDownload {
    std::optional<DownloadFile> file; // absent: no download in progress
    uint64_t total = 0;               // bytes announced at begin; 0: none announced
    uint64_t received = 0;            // bytes appended since begin
};

// The managed state of the installer commands: one lock around at most one
// download. A poisoned lock answers "state poisoned".
class InstallerSlot : public Guarded<InstallerDownload> {};

// A download taken out of the slot for installation.
struct TakenDownload {
    DownloadFile file;
    uint64_t total = 0;
    uint64_t received = 0;
};

// Creates the download file in the private folder "velto-sorvan" under the
// temporary folder and then, under the lock, makes it the slot's download with
// `total` and nothing received; an earlier download's file stays where it is.
// Returns the file's path. Fails with the texts of create_download_file or
// "state poisoned" (the empty file then stays).
Result<std::string> begin_download(InstallerSlot& slot, std::string_view filename, uint64_t total);

// Decodes `data` (decode_base64, before the slot is looked at) and appends the
// bytes to the download's file under the lock (append_to_file). Returns the
// new `received`. Fails with "bad base64", "state poisoned", "no download in
// progress" or the system's error text (then `received` is unchanged).
Result<uint64_t> append_piece(InstallerSlot& slot, std::string_view data);

// Empties the slot and removes the download's file, if any (a failure to
// remove is ignored). Fails with "state poisoned" only.
Result<void> cancel_download(InstallerSlot& slot);

// Empties the slot and hands out its download. Fails with "state poisoned" or
// "no download in progress" (the slot then stays as it was).
Result<TakenDownload> take_download(InstallerSlot& slot);

// Opens the download's file for reading (open_download_file: relative to its
// folder, no symbolic link) and returns it when it is a file that is not
// empty, is `received` bytes long and `total` is 0 or equal to `received`.
// Otherwise removes the file from the download's folder and fails with
// "incomplete download".
Result<UniqueFd> open_complete(const TakenDownload& download);

} // namespace velto::sorvan
