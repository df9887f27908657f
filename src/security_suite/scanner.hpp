#pragma once
// Scans of folder trees, of the top level of one folder (a removable medium) and
// the choice of the root of a whole-tree scan.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velto::security_suite {

// One infected file: its path as the walk built it (raw bytes; the reply makes it
// valid UTF-8) and the name of the signature found.
struct Finding {
    std::string path;
    std::string signature;
    bool operator==(const Finding&) const = default;
};

// Walks `path` and adds to the two accumulators:
// - a folder (a symbolic link to a folder counts as one) has its entries walked in
//   the order the listing gives them, at any depth, each at the folder's path + "/"
//   + name (no "/" added when the path already ends in one); a folder that cannot
//   be listed adds nothing; a folder itself is never counted;
// - anything else (a file, a link to a non-folder, a dangling link, a pipe, a
//   device, a socket, a path that does not exist) adds 1 to `scanned`, and when it
//   is a regular file and holds a signature, a Finding.
// Guards that leave ordinary trees alone: a folder that is already on the path
// from the root to here (a link cycle) is passed over; pipes, devices and sockets
// are counted but never opened; files are streamed, never held whole. Folders are
// read whole and closed before their entries are walked, so open descriptors do
// not grow with depth. It reports no failures and takes no lock.
void scan_path(std::string_view path, uint64_t& scanned, std::vector<Finding>& findings);

struct UsbScan {
    uint64_t scanned = 0;
    std::vector<Finding> infected;
};

// The top level of the folder at `path` (following a symbolic link): every entry
// counts, sub-folders too, and each regular file is tested; nothing is descended
// into. A path that is not a folder, or cannot be listed, gives nothing.
UsbScan usb_scan(std::string_view path);

// The root av_scan walks for `mode`: `home` (the value of HOME; "." when absent or
// not UTF-8) for "quick" and "full", `custom_path` (".") for "custom". Any other
// mode, compared exactly, fails with "unknown scan mode".
Result<std::string> scan_root(std::string_view mode, const std::optional<std::string>& custom_path,
                              const char* home);

} // namespace velto::security_suite
