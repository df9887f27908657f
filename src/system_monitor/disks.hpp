#pragma once
// The disks of the snapshot: listed once from the mount table, their free space
// refreshed at each snapshot.

#include <cstdint>
#include <string>
#include <vector>

#include "platform.hpp"

namespace velto::system_monitor {

struct DiskKind {
    enum class Type { Hdd, Ssd, Unknown };
    Type type = Type::Unknown;
    int code = -1; // the rotational value read, for Unknown; -1 when unreadable
    // "HDD", "SSD" or "Unknown(<code>)".
    std::string text() const;
};

// From <sys>/class/block/<dev>/queue/rotational ("1" HDD, "0" SSD, another number
// Unknown(number), unreadable Unknown(-1)); a partition is looked up on its parent.
// `device` is the mount source, such as /dev/vda1.
DiskKind disk_kind(const std::string& device, const SystemRoots& roots);

struct Disk {
    std::string name;        // mount source, raw bytes
    std::string mount_point; // raw bytes, escapes decoded
    std::string fs_type;     // raw bytes
    DiskKind kind;
    uint64_t total = 0; // bytes
    uint64_t free = 0;  // bytes available to unprivileged users
    bool removable = false;
};

// Total and available bytes of the file system at `path` (block size × blocks,
// capped at the largest 64-bit value). False when the query fails; an interrupted
// query is repeated.
bool query_space(const std::string& path, uint64_t& total, uint64_t& free);

// The disks of `mounts_text` (the content of /proc/mounts): lines that pass
// is_disk_mount, whose space query succeeds with a total above 0. Removable when
// the source equals the resolved path of a <dev>/disk/by-id/usb-* link.
std::vector<Disk> list_disks(std::string_view mounts_text, const SystemRoots& roots);

// list_disks of <proc>/mounts; none when it cannot be read.
std::vector<Disk> list_disks(const SystemRoots& roots);

// Re-queries the free space of every disk; a failed query keeps the old figure.
void refresh_disk_space(std::vector<Disk>& disks);

} // namespace velto::system_monitor
