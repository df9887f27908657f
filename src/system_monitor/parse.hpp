#pragma once
// Pure parsers of the kernel's and the system's text files (/proc/stat,
// /proc/meminfo, /proc/cpuinfo, /proc/mounts, /proc/<pid>/..., /etc/passwd,
// os-release), kept apart from the reading so that captured files can be fed to
// them directly. None of them fails: what does not parse is left out or empty.
// Lines and fields are split with the helpers of common/ascii_text.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii_text.hpp"

namespace velto::system_monitor {

// A decimal unsigned 32-bit number: an optional "+", then one or more digits and
// nothing else ("-", a sign alone, the empty text and values above 4294967295 fail).
std::optional<uint32_t> parse_u32(std::string_view text);

// The leading decimal digits of `text` (0 when there are none), capped at the
// largest 64-bit value. Used for the interface byte counters.
uint64_t parse_leading_digits(std::string_view text);

// Processor time in clock ticks: busy = user + nice + system + irq + softirq +
// steal, total = busy + idle + iowait (guest time is already part of user time).
struct CpuTicks {
    uint64_t busy = 0;
    uint64_t total = 0;
};

struct ProcStat {
    CpuTicks all;                 // the "cpu" line
    std::vector<CpuTicks> cores;  // the "cpuN" lines, in file order
    std::optional<uint64_t> boot; // "btime": boot time in seconds since the epoch
};
ProcStat parse_proc_stat(std::string_view text);

// Bytes. From MemTotal, MemAvailable, SwapTotal and SwapFree (KiB × 1024). Without
// MemAvailable, available = MemFree + Buffers + Cached + SReclaimable − Shmem, or 0
// when Shmem is the larger.
struct MemoryFigures {
    uint64_t total = 0;
    uint64_t available = 0;
    uint64_t swap_total = 0;
    uint64_t swap_free = 0;
};
MemoryFigures parse_meminfo(std::string_view text);

struct CpuInfo {
    std::string brand;       // "model name" of the first processor; "" when absent
    std::vector<double> mhz; // "cpu MHz" of each processor in file order; 0 when absent
    // Distinct (physical id, core id) pairs; nothing when no processor lists both.
    std::optional<uint64_t> physical_cores;
};
CpuInfo parse_cpuinfo(std::string_view text);

// The three load averages; nothing when the text does not start with three numbers.
std::optional<std::array<double, 3>> parse_loadavg(std::string_view text);

// Seconds since boot (the first number of /proc/uptime).
std::optional<double> parse_uptime(std::string_view text);

struct MountLine {
    std::string source;
    std::string mount_point; // with the \134 \040 \011 \012 escapes decoded
    std::string fs_type;
};
std::vector<MountLine> parse_mounts(std::string_view text);

// Decodes the mount table's octal escapes for backslash, blank, tab and newline;
// any other backslash is kept as it is.
std::string unescape_mount_field(std::string_view field);

// Whether a mount table line can be a disk of the snapshot: not one of the virtual,
// network and image file-system types, not under /sys, /proc or /run (except
// /run/media), and not a "sunrpc" source. (Size and statistics are checked apart.)
bool is_disk_mount(const MountLine& mount);

// The value of the first line that starts with `key` + "=", with every double quote
// removed; nothing when no line does.
std::optional<std::string> parse_release_value(std::string_view text, std::string_view key);

// A whole number such as a sensor value or a sysfs flag: optional white space, an optional sign,
// digits, optional white space (the trailing line feed). Nothing otherwise.
std::optional<int64_t> parse_whole_number(std::string_view text);

// /proc/<pid>/stat, the fields the process table needs.
struct PidStat {
    std::string comm; // the command name, between the first "(" and the last ")"
    char state = '?';
    uint32_t ppid = 0;
    uint32_t session = 0;
    uint64_t utime = 0; // clock ticks
    uint64_t stime = 0; // clock ticks
    int64_t nice = 0;
    uint64_t starttime = 0; // clock ticks after boot
    uint64_t vsize = 0;     // bytes
    uint64_t rss_pages = 0;
};
std::optional<PidStat> parse_pid_stat(std::string_view text);

// The real user id: the first number of the "Uid:" line of /proc/<pid>/status.
std::optional<uint32_t> parse_status_real_uid(std::string_view text);

// "read_bytes" and "write_bytes" of /proc/<pid>/io.
struct IoCounters {
    uint64_t read = 0;
    uint64_t written = 0;
};
std::optional<IoCounters> parse_pid_io(std::string_view text);

// The NUL-separated arguments of /proc/<pid>/cmdline (raw bytes).
std::vector<std::string> parse_cmdline(std::string_view text);

// One account of /etc/passwd.
struct UserEntry {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;
};
// Each line split at every ":"; at least four fields; the third (user id) and
// fourth (group id) must read with parse_u32, else the line is skipped. File order.
std::vector<UserEntry> parse_passwd(std::string_view text);

} // namespace velto::system_monitor
