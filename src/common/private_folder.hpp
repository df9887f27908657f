#pragma once
// A folder that is this user's alone: for files that others must not plant,
// swap or read between being written and being used.

#include <string>
#include <string_view>

#include "result.hpp"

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

} // namespace velto
