#pragma once
// Download files in a shared temporary folder, for the installer and the
// self-update alike.
//
// The folder lives where every local user can write (/tmp), so it is ours
// alone: made with mode 0700, and an existing one is used only when it is a
// real folder of this user that no one else may enter. Files in it are opened
// without following symbolic links. Nobody else can then plant, swap or read a
// download between its first byte and the moment it is installed. When another
// user got there first, this run uses a fresh folder of its own beside it
// instead, so a planted folder cannot hold up every download either.

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velto::sorvan {

// The names of the two download folders under the temporary folder.
inline constexpr std::string_view kInstallerFolder = "velto-sorvan";
inline constexpr std::string_view kUpdateFolder = "velto-update";

// TMPDIR unchanged when it is set (an empty value means the working folder),
// else "/tmp".
std::string temporary_folder();

// temporary_folder() joined with `name`.
std::string download_folder(std::string_view name);

// Creates `folder` with mode 0700 (missing parents as mkdir -p makes them), or
// accepts an existing one that is a folder, no symbolic link, owned by this
// user and without group or other permission bits. Fails with the system's
// error text, or with "unsafe download folder <folder>: <why>".
Result<void> ensure_private_folder(const std::string& folder);

// The folder this run downloads into: download_folder(name) when
// ensure_private_folder accepts it; when it refuses it, a fresh folder
// "<that path>-XXXXXX" made by mkdtemp (mode 0700) and kept for the rest of the
// run as long as ensure_private_folder accepts it (so one that was removed is
// made again; one that another user took over is replaced by another fresh
// folder). Nothing is written into a refused folder. Fails with the system's
// error text only.
Result<std::string> usable_download_folder(std::string_view name);

// Cleans `filename` (sanitize_installer_name), takes usable_download_folder
// `folder_name` and creates the download file there empty (truncating one of
// that name; mode 0666 before the mask), then closes it. Returns the file's
// path. Fails with the name's texts or the system's error text.
Result<std::string> create_download_file(std::string_view folder_name, std::string_view filename);

// Appends all of `bytes` to the file at `path`, which must exist and be no
// symbolic link; retries interrupted writes. Fails with the system's error text
// (bytes of a failed write may stay in the file).
Result<void> append_to_file(const std::string& path, std::span<const unsigned char> bytes);

// Removes the file at `path`; a failure is ignored.
void remove_file(const std::string& path);

} // namespace velto::sorvan
