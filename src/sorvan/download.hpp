#pragma once
// Download files in a shared temporary folder, for the installer and the
// self-update alike.
//
// The folder lives where every local user can write (/tmp), so it is ours
// alone: made with mode 0700, and an existing one is used only when it is a
// real folder of this user that no one else may enter. When another user got
// there first, this run uses a fresh folder of its own beside it instead, so a
// planted folder cannot hold up every download either.
//
// A download holds its folder open from begin on, and its file is only ever
// opened relative to that descriptor, without following links. A tmp cleaner
// may still remove an idle folder, and another user may then make one of that
// name: the download's pieces never reach it, they fail instead.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace velto::sorvan {

// The names of the two download folders under the temporary folder.
inline constexpr std::string_view kInstallerFolder = "velto-sorvan";
inline constexpr std::string_view kUpdateFolder = "velto-update";

// TMPDIR unchanged when it is set (an empty value means the working folder),
// else "/tmp".
std::string temporary_folder();

// temporary_folder() joined with `name`.
std::string download_folder(std::string_view name);

// A private download folder, open.
struct DownloadFolder {
    std::string path;
    UniqueFd fd;
};

// The folder this run downloads into, opened (common/private_folder.hpp):
// download_folder(name) when it is accepted; when it is refused, a fresh
// folder "<that path>-XXXXXX" made by mkdtemp (mode 0700) and kept for the
// rest of the run as long as it is accepted (so one that was removed is made
// again; one that another user took over is replaced by another fresh folder).
// Nothing is written into a refused folder. Fails with the system's error text
// only.
Result<DownloadFolder> usable_download_folder(std::string_view name);

// One download's file: its name in a download folder held open since begin.
struct DownloadFile {
    std::string path; // the folder's path joined with `name`, as begin replies it
    std::string name;
    std::shared_ptr<const DownloadFolder> folder;
};

// Cleans `filename` (sanitize_installer_name), opens usable_download_folder
// `folder_name` and creates the download file in it empty (truncating one of
// that name, never following a link; mode 0666 before the mask), then closes
// it. Fails with the name's texts or the system's error text.
Result<DownloadFile> create_download_file(std::string_view folder_name, std::string_view filename);

// Opens the download's file with `flags` (O_NOFOLLOW and O_CLOEXEC added),
// relative to its folder, once the folder's path is seen to lead to that very
// folder still. Fails with "No such file or directory (os error 2)" when it
// does not (the folder was removed, or replaced by another of that name), or
// with the system's error text.
Result<UniqueFd> open_download_file(const DownloadFile& file, int flags);

// Appends all of `bytes` to the download's file (open_download_file), which
// must exist; retries interrupted writes. Fails with open_download_file's
// texts, writing nothing then, or the system's error text (bytes of a failed
// write may stay in the file).
Result<void> append_to_file(const DownloadFile& file, std::span<const unsigned char> bytes);

// Removes the download's file from its folder; a failure is ignored.
void remove_file(const DownloadFile& file);

} // namespace velto::sorvan
