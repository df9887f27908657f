/*
 * Keeps a snapshot of the processes under the proc root and works out what each one used since the
 * snapshot before. A refresh reads each numbered folder, compares the entry with the old one of
 * the same process, and then replaces the table and its index. process_record later turns one
 * entry into its display form, with UTF-8 text, a user name and traffic differences.
 */
#include "processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "common/utf8.hpp"

namespace velto::system_monitor {
namespace {

const uint64_t kTicksPerSecond = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
const uint64_t kPageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));

std::optional<uint32_t> pid_of_name(const char* name) {
    // Skips ".", "self" and other names that aren't process folders, and also a leading "+" or
    // "0", which parse_u32 would accept.
    if (*name < '1' || *name > '9')
        return std::nullopt;
    return parse_u32(name);
}

// Reads one process; false when it vanished or its stat file does not parse.
bool read_process(int proc_fd, const char* name, uint32_t pid, const ProcessClock& clock,
                  std::string& buf, ProcessEntry& e) {
    // The files below are all opened through this one folder descriptor, so they can't mix two
    // processes if the id is reused meanwhile.
    int fd = ::openat(proc_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only stat is required. The other files may be unreadable, for example for lack of rights,
    // and then just leave their fields unset.
    bool ok = read_file_at(fd, "stat", buf);
    std::optional<PidStat> st;
    if (ok)
        st = parse_pid_stat(buf);
    if (!st) {
        ::close(fd);
        return false;
    }
    e.pid = pid;
    if (st->ppid != 0)
        e.ppid = st->ppid;
    e.name = std::move(st->comm);
    e.state = st->state;
    e.session = st->session;
    e.nice = st->nice;
    e.cpu_ticks = st->utime + st->stime;
    e.start_ticks = st->starttime;
    e.memory = st->rss_pages * kPageSize;
    e.virtual_memory = st->vsize;
    // Whole seconds, rounded down: with 100 ticks per second, a start at tick 12345 is 123 s after
    // boot, and an uptime of 200.5 s gives a run time of 77 s.
    uint64_t started_after_boot = st->starttime / kTicksPerSecond;
    e.start_time = clock.boot + started_after_boot;
    double run = clock.uptime - static_cast<double>(started_after_boot);
    e.run_time = run > 0 ? static_cast<uint64_t>(run) : 0;

    if (read_file_at(fd, "status", buf))
        e.uid = parse_status_real_uid(buf);
    if (read_file_at(fd, "cmdline", buf))
        e.cmd = parse_cmdline(buf);
    char link[PATH_MAX];
    ssize_t n = ::readlinkat(fd, "exe", link, sizeof link);
    // readlinkat adds no closing NUL, so the string is built from the returned length.
    if (n > 0)
        e.exe = std::string(link, static_cast<size_t>(n));
    if (read_file_at(fd, "io", buf))
        e.io = parse_pid_io(buf).value_or(IoCounters{});
    ::close(fd);
    return true;
}

} // namespace

void ProcessTable::refresh(const SystemRoots& roots, const ProcessClock& clock) {
    std::vector<ProcessEntry> fresh;
    fresh.reserve(m_entries.size() + 16);
    int proc_fd = ::open(roots.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns proc_fd and closedir closes it, so it is closed by hand only when
    // fdopendir fails. The number stays usable for read_process while the stream is open.
    DIR* dir = proc_fd >= 0 ? ::fdopendir(proc_fd) : nullptr;
    if (!dir && proc_fd >= 0)
        ::close(proc_fd);

    double interval_ticks = 0;
    // The total covers all processors, so dividing by their count gives the ticks of one. A rise
    // of 800 on 8 processors is an interval of 100, and a process that used 150 ticks shows 150 %.
    // On the first refresh, or if the total didn't rise, the interval stays 0 and no usage is
    // computed.
    if (m_refreshed && clock.total_ticks > m_prev_total_ticks)
        interval_ticks = static_cast<double>(clock.total_ticks - m_prev_total_ticks) /
                         static_cast<double>(clock.logical ? clock.logical : 1);
    double prev_uptime_ticks = m_prev_uptime * static_cast<double>(kTicksPerSecond);

    std::string buf;
    while (dir) {
        dirent* d = ::readdir(dir);
        if (!d)
            break;
        auto pid = pid_of_name(d->d_name);
        if (!pid)
            continue;
        ProcessEntry e;
        if (!read_process(proc_fd, d->d_name, *pid, clock, buf, e))
            continue;
        // find still looks in the previous snapshot here, which is why the new entries are
        // gathered in fresh and moved in only after the loop.
        const ProcessEntry* old = find(*pid);
        // A process id can be reused; the same id with the same start time is taken as the same
        // process.
        if (old && old->start_ticks == e.start_ticks) {
            uint64_t used = e.cpu_ticks > old->cpu_ticks ? e.cpu_ticks - old->cpu_ticks : 0;
            if (interval_ticks > 0)
                e.cpu_usage =
                    static_cast<float>(static_cast<double>(used) / interval_ticks * 100.0);
            e.previous_io = old->io;
        } else if (m_refreshed && static_cast<double>(e.start_ticks) >= prev_uptime_ticks) {
            // Started within the interval: all of its time and traffic belong to it.
            if (interval_ticks > 0)
                e.cpu_usage =
                    static_cast<float>(static_cast<double>(e.cpu_ticks) / interval_ticks * 100.0);
        } else {
            // First seen now but started earlier, so its counters cover an unknown span. Using
            // them as the baseline makes the first difference 0.
            e.previous_io = e.io;
        }
        fresh.push_back(std::move(e));
    }
    if (dir)
        ::closedir(dir);

    // If the proc folder couldn't be opened, this leaves the table empty. The index must be
    // rebuilt right after, since it stores positions in m_entries.
    m_entries = std::move(fresh);
    index_entries();
    m_refreshed = true;
    m_prev_total_ticks = clock.total_ticks;
    m_prev_uptime = clock.uptime;
}

ProcessTable ProcessTable::with_entries(std::vector<ProcessEntry> entries) {
    ProcessTable table;
    table.m_entries = std::move(entries);
    table.index_entries();
    return table;
}

void ProcessTable::index_entries() {
    m_index.clear();
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_index.emplace(m_entries[i].pid, i);
}

// The pointer refers into m_entries and is valid only until the next refresh.
const ProcessEntry* ProcessTable::find(uint32_t pid) const {
    auto it = m_index.find(pid);
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}

const char* process_status(char state) {
    switch (state) {
    case 'R':
        return "running";
    case 'S':
    case 'I':
        return "sleeping";
    case 'T':
        return "stopped";
    case 'Z':
        return "zombie";
    case 'X':
    case 'x':
        return "dead";
    default:
        return "other";
    }
}

std::optional<ProcessRecord> process_record(const ProcessEntry& entry,
                                            const std::vector<UserEntry>& users, float logical) {
    if (entry.is_thread)
        return std::nullopt;
    ProcessRecord r;
    r.pid = entry.pid;
    r.ppid = entry.ppid;
    r.name = lossy_utf8(entry.name);
    // Linux cuts the command name to 15 bytes, so a name that long may be incomplete. The
    // executable's file name replaces it only if it begins with it: "gnome-terminal-" becomes
    // "gnome-terminal-server".
    if (entry.name.size() >= 15 && entry.exe) {
        std::string file = lossy_utf8(base_name(*entry.exe));
        if (!file.empty() && std::string_view(file).starts_with(r.name))
            r.name = std::move(file);
    }
    // Turns a share of one processor into a share of the machine: 150 on 8 processors gives 18.75.
    // logical must not be 0.
    r.cpu = entry.cpu_usage / logical;
    r.mem = entry.memory;
    r.vmem = entry.virtual_memory;
    r.status = process_status(entry.state);
    r.start = entry.start_time;
    r.run = entry.run_time;
    if (entry.uid)
        for (const auto& u : users)
            if (u.uid == *entry.uid) {
                // Several accounts may share a user id; the first in the list wins.
                r.user = lossy_utf8(u.name);
                break;
            }
    if (entry.exe)
        r.exe = lossy_utf8(*entry.exe);
    std::string cmd;
    for (size_t i = 0; i < entry.cmd.size(); ++i) {
        if (i)
            cmd += ' ';
        cmd += entry.cmd[i];
    }
    // The arguments are joined as raw bytes and converted once at the end.
    r.cmd = lossy_utf8(cmd);
    // A counter that didn't grow gives 0 instead of wrapping around.
    r.read = entry.io.read > entry.previous_io.read ? entry.io.read - entry.previous_io.read : 0;
    r.written = entry.io.written > entry.previous_io.written
                    ? entry.io.written - entry.previous_io.written
                    : 0;
    return r;
}

} // namespace velto::system_monitor
