#pragma once
// Where the system-information layer reads the machine: the roots of /proc, /sys,
// /etc and /dev, so that tests can put a fixture tree in their place, and the small
// file readers it uses (with the text helpers of common/ascii_text.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "common/ascii_text.hpp"

namespace velto::system_monitor {

struct SystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string etc = "/etc";
    std::string dev = "/dev";
};

// The whole content of a file, or nothing when it cannot be opened or read. Opened
// close-on-exec and non-blocking, so that a FIFO standing where a file is expected
// reads as empty instead of blocking the caller.
std::optional<std::string> read_file(const std::string& path);

// Reads the file `name` relative to the folder descriptor `dirfd` into `out`
// (replacing its content). False when it cannot be opened or read.
bool read_file_at(int dirfd, const char* name, std::string& out);

// The last component of a path ("" for a path ending in "/").
std::string_view base_name(std::string_view path);

} // namespace velto::system_monitor
