#pragma once
// Every failure text of the installer commands that a page can see.

#include <string>
#include <string_view>

namespace velto::sorvan::messages {

inline constexpr std::string_view kBadInstallerName = "bad installer name";
inline constexpr std::string_view kUnsupportedInstallerKind = "unsupported installer kind";
inline constexpr std::string_view kStatePoisoned = "state poisoned";
inline constexpr std::string_view kNoDownload = "no download in progress";
inline constexpr std::string_view kIncompleteDownload = "incomplete download";
inline constexpr std::string_view kUnknownPackageKind = "unknown package kind";
inline constexpr std::string_view kNoHome = "no home";
inline constexpr std::string_view kNotVeltoProgram = "not a Velto program";
inline constexpr std::string_view kNotInstalled = "not installed";

// Why a download folder in a shared place was refused (see download.hpp).
inline constexpr std::string_view kFolderIsLink = "it is a symbolic link";
inline constexpr std::string_view kFolderNotFolder = "it is not a folder";
inline constexpr std::string_view kFolderForeign = "it belongs to another user";
inline constexpr std::string_view kFolderOpen = "other users have access to it";

// "unsafe download folder /tmp/velto-sorvan: it belongs to another user"
inline std::string unsafe_download_folder(std::string_view folder, std::string_view why) {
    return "unsafe download folder " + std::string(folder) + ": " + std::string(why);
}

} // namespace velto::sorvan::messages
