#pragma once
// Every failure text of the installer commands that a page can see.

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

// "unsafe download folder /tmp/velto-sorvan: it belongs to another user", the
// reasons being those of common/private_folder.hpp: why a named download
// folder is not used (the run then takes a fresh one, see download.hpp).
inline constexpr std::string_view kUnsafeDownloadFolder = "unsafe download folder";

} // namespace velto::sorvan::messages
