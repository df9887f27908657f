#pragma once
// Installing a finished download: application images into the user's
// applications folder, Debian packages through the system's privilege prompt.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "sorvan/download.hpp"

namespace velto::sorvan {

// The folder "Applications" in the user's home.
inline constexpr std::string_view kApplicationsFolder = "Applications";

struct InstallOutcome {
    // The installing program's exit status: 0 for an application image; for a
    // Debian package pkexec's exit code, or -1 when a signal ended it.
    int exit = 0;
    std::optional<std::string> path; // where an application image was placed (lossy text)
};

// The home folder from HOME, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> home_folder();

// Installs the download `file`, held open for reading as `fd` (at its start).
// The route: an application image when its path ends (ASCII case ignored) in
// ".appimage" or `kind` is "appimage" in any case; else a Debian package when
// it ends in ".deb"; else "unknown package kind" and the file stays.
//
// An image is copied from `fd` to a temporary name in $HOME/Applications,
// made 0755 and renamed over its own file name there, so a program of that
// name is never half-written (and a running one is replaced, not
// overwritten); then the download is removed. Fails with "no home" or the
// system's error text (the download then stays).
//
// A package is installed by "pkexec apt-get install -y <absolute path>" with
// our standard streams (pkexec changes the working folder, so a relative path
// would name another file), waited for, and the download removed whatever
// the outcome. Fails with the system's error text when pkexec cannot start
// (the download then stays).
//
// Blocks: run it on a blocking worker.
Result<InstallOutcome> install_package(const DownloadFile& file, int fd, std::string_view kind);

} // namespace velto::sorvan
