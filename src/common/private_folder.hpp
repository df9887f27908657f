#pragma once
// A folder that is this user's alone: for files that others must not plant,
// swap or read between being written and being used.

#include <string>
#include <string_view>

#include "result.hpp"
#include "unique_fd.hpp"

namespace velto {

// Why an existing folder was refused.
inline constexpr std::string_view kFolderIsLink = "it is a symbolic link";
inline constexpr std::string_view kFolderNotFolder = "it is not a folder";
inline constexpr std::string_view kFolderForeign = "it belongs to another user";
inline constexpr std::string_view kFolderOpen = "other users have access to it";

// Creates `folder` with mode 0700 (missing parents as mkdir -p makes them), or
// accepts an existing one that is a folder, no symbolic link, owned by this
// user and without group or other permission bits. Fails with the system's
// error text, or with "<refusal> <folder>: <why>" (the folder's name with
// invalid UTF-8 replaced).
Result<void> ensure_private_folder(const std::string& folder, std::string_view refusal);

// ensure_private_folder, then opens the folder (no symbolic link followed) and
// judges what was opened by the same rules, so the descriptor is of the very
// folder that passed even when its name was swapped in between. Files opened
// relative to it later never land in another folder of that name. Fails as
// ensure_private_folder does (a refusal carries no errno).
Result<UniqueFd> open_private_folder(const std::string& folder, std::string_view refusal);

} // namespace velto
