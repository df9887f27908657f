#pragma once
// The process table of the sample, read from <proc>/<pid>/, and the process
// record the page shows for each entry.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "parse.hpp"
#include "platform.hpp"

namespace velto::system_monitor {

struct ProcessEntry {
    uint32_t pid = 0;
    std::optional<uint32_t> ppid;   // nothing for a parent id of 0
    std::string name;               // the kernel's command name (at most 15 bytes), raw
    std::optional<std::string> exe; // the executable's path, raw; nothing when unknown
    std::vector<std::string> cmd;   // the arguments, raw
    uint64_t memory = 0;            // resident bytes
    uint64_t virtual_memory = 0;    // bytes
    char state = '?';               // the state letter of /proc/<pid>/stat
    uint64_t start_time = 0;        // seconds since the epoch
    uint64_t run_time = 0;          // seconds
    std::optional<uint32_t> uid;    // real user id
    uint32_t session = 0;
    int64_t nice = 0;
    float cpu_usage = 0;    // percent of one processor since the previous refresh
    IoCounters io;          // storage bytes at the latest refresh
    IoCounters previous_io; // and at the previous one
    // Only processes are listed (top-level /proc has no thread entries), so this is
    // never set; the record builder still honours it.
    bool is_thread = false;

    uint64_t cpu_ticks = 0;   // user + system ticks at the latest refresh
    uint64_t start_ticks = 0; // start in ticks after boot: tells a reused pid apart
};

// What a process refresh needs from the rest of the sample.
struct ProcessClock {
    uint64_t boot = 0;        // boot time, seconds since the epoch
    double uptime = 0;        // seconds since boot
    uint64_t total_ticks = 0; // ticks of all processors together (/proc/stat "cpu")
    uint64_t logical = 1;     // logical processors, at least 1
};

class ProcessTable {
  public:
    // Re-reads every process of <proc>. Processor usage and storage counters are
    // measured against the previous refresh; a process that started since then counts
    // from zero, one seen for the first time otherwise from now.
    void refresh(const SystemRoots& roots, const ProcessClock& clock);

    // A table holding `entries` as they are (for callers that build their own).
    static ProcessTable with_entries(std::vector<ProcessEntry> entries);

    // In the order of the /proc listing.
    const std::vector<ProcessEntry>& entries() const { return m_entries; }
    const ProcessEntry* find(uint32_t pid) const;

  private:
    void index_entries();

    std::vector<ProcessEntry> m_entries;
    std::unordered_map<uint32_t, size_t> m_index;
    bool m_refreshed = false;
    uint64_t m_prev_total_ticks = 0;
    double m_prev_uptime = 0;
};

// The process record, text already decoded as UTF-8.
struct ProcessRecord {
    uint32_t pid = 0;
    std::optional<uint32_t> ppid;
    std::string name;
    float cpu = 0; // percent of the whole machine, single precision
    uint64_t mem = 0;
    uint64_t vmem = 0;
    std::string status;
    uint64_t start = 0;
    uint64_t run = 0;
    std::optional<std::string> user;
    std::optional<std::string> exe;
    std::string cmd;
    uint64_t read = 0;
    uint64_t written = 0;
};

// "running" R; "sleeping" S, I; "stopped" T; "zombie" Z; "dead" X, x; else "other".
const char* process_status(char state);

// The record of `entry`, or nothing for a thread. `logical` is at least 1. The name
// is the executable's file name instead of the kernel's when that name has 15 bytes
// or more (the kernel cuts it there) and the file name begins with it.
std::optional<ProcessRecord> process_record(const ProcessEntry& entry,
                                            const std::vector<UserEntry>& users, float logical);

} // namespace velto::system_monitor
