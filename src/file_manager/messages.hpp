#pragma once
// Failure texts of the file commands that a page can see. System errors read
// as os_error_text() writes them ("No such file or directory (os error 2)").

#include <string_view>

namespace velto::file_manager::messages {

inline constexpr std::string_view kGateRefused =
    "file commands are only available in the File Manager app";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kInvalidName = "invalid name";
inline constexpr std::string_view kNameTaken = "a file with this name already exists";
inline constexpr std::string_view kBadSource = "bad source";
inline constexpr std::string_view kMoveIntoItself = "cannot move a folder into itself";
inline constexpr std::string_view kCopyIntoItself = "cannot copy a folder into itself";
// Followed by the description of what failed: its kind and the path concerned.
inline constexpr std::string_view kTrashFailed = "Error during a `trash` operation: ";
// Stands for the path when the working directory a relative path needs is gone.
inline constexpr std::string_view kCurrentDirectory = "[Current working directory]";

} // namespace velto::file_manager::messages
