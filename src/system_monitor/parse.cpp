/*
 * Turns text that the caller has already read into numbers, strings and small records, without
 * touching the system itself. The line-based parsers hand each line to a lambda through
 * for_each_line, and a return in that lambda only ends the work on that line. Numbers pass through
 * a few strict converters that give nothing on bad input, and the caller then picks a fallback,
 * often 0. Sums and products of counters saturate instead of wrapping, so a huge value stays huge
 * rather than turning small. No state is kept between calls.
 */
#include "parse.hpp"

#include <charconv>
#include <limits>
#include <set>
#include <utility>

namespace velto::system_monitor {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The builtin reports overflow, and the result is then pinned to the largest 64-bit value, so
// adding 1 to that value returns it unchanged.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// Digits only, the whole text.
std::optional<uint64_t> parse_u64_digits(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it can't use and still reports success, so the end
    // check is what makes "12kB" fail instead of reading as 12.
    if (ec != std::errc() || end != text.data() + text.size() || text.front() == '-')
        return std::nullopt;
    return v;
}

std::optional<int64_t> parse_i64(std::string_view text) {
    // from_chars takes a minus sign but no plus, so the plus is dropped first. A lone "+" becomes
    // empty and fails on the next check.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> parse_double(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// "key : value" of /proc/cpuinfo and /proc/meminfo-like files.
std::pair<std::string_view, std::string_view> split_key_value(std::string_view line) {
    // Only the first colon splits, so a value may hold colons itself: "model name : A: B" gives
    // "model name" and "A: B". A line without a colon becomes a key with an empty value.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {trim(line), {}};
    return {trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

CpuTicks ticks_from_fields(const std::vector<std::string_view>& f) {
    // f[0] is the "cpu"/"cpuN" label; then user nice system idle iowait irq softirq steal.
    uint64_t v[8] = {};
    // The i + 1 bound skips the label and tolerates short lines: columns that are absent or don't
    // parse count as 0.
    for (size_t i = 0; i < 8 && i + 1 < f.size(); ++i)
        v[i] = parse_u64_digits(f[i + 1]).value_or(0);
    CpuTicks t;
    // v follows the column order, so v[3] is idle and v[4] iowait, the two left out of busy. For
    // "cpu 10 1 5 80 4 0 0 0" busy is 10 + 1 + 5 = 16 and total is 16 + 80 + 4 = 100.
    t.busy = saturating_add(saturating_add(saturating_add(v[0], v[1]), saturating_add(v[2], v[5])),
                            saturating_add(v[6], v[7]));
    t.total = saturating_add(t.busy, saturating_add(v[3], v[4]));
    return t;
}

} // namespace

std::optional<uint32_t> parse_u32(std::string_view text) {
    // One plus at most is dropped; in "++5" the second one fails the digit check below.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || !is_digit(text.front()))
        return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

uint64_t parse_leading_digits(std::string_view text) {
    uint64_t v = 0;
    for (char c : text) {
        if (!is_digit(c))
            break;
        // Once v reaches the cap it stays there, because multiplying and adding saturate again for
        // each further digit. "12ab" gives 12.
        v = saturating_add(saturating_mul(v, 10), static_cast<uint64_t>(c - '0'));
    }
    return v;
}

ProcStat parse_proc_stat(std::string_view text) {
    ProcStat stat;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("cpu")) {
            auto f = split_whitespace(line);
            if (f.empty())
                return;
            // The label must be exactly "cpu" for the sum of all processors. Otherwise its fourth
            // character must be a digit, so another word that merely starts with "cpu" is ignored.
            if (f[0] == "cpu")
                stat.all = ticks_from_fields(f);
            else if (f[0].size() > 3 && is_digit(f[0][3]))
                stat.cores.push_back(ticks_from_fields(f));
        } else if (line.starts_with("btime ")) {
            auto f = split_whitespace(line);
            if (f.size() >= 2)
                stat.boot = parse_u64_digits(f[1]);
        }
    });
    return stat;
}

MemoryFigures parse_meminfo(std::string_view text) {
    std::optional<uint64_t> total, available, swap_total, swap_free, free, buffers, cached,
        reclaimable, shmem;
    for_each_line(text, [&](std::string_view line) {
        auto [key, value] = split_key_value(line);
        auto f = split_whitespace(value);
        if (f.empty())
            return;
        // Only the first word of the value is read and the unit after it is ignored. A line whose
        // number doesn't parse is skipped, which leaves its figure unset rather than 0.
        auto kib = parse_u64_digits(f[0]);
        if (!kib)
            return;
        uint64_t bytes = saturating_mul(*kib, 1024);
        // Keys are compared whole, so "SwapCached" is not taken for "Cached".
        if (key == "MemTotal")
            total = bytes;
        else if (key == "MemAvailable")
            available = bytes;
        else if (key == "SwapTotal")
            swap_total = bytes;
        else if (key == "SwapFree")
            swap_free = bytes;
        else if (key == "MemFree")
            free = bytes;
        else if (key == "Buffers")
            buffers = bytes;
        else if (key == "Cached")
            cached = bytes;
        else if (key == "SReclaimable")
            reclaimable = bytes;
        else if (key == "Shmem")
            shmem = bytes;
    });
    MemoryFigures m;
    m.total = total.value_or(0);
    m.swap_total = swap_total.value_or(0);
    m.swap_free = swap_free.value_or(0);
    // Being unset, not being 0, selects the estimate: a listed MemAvailable of 0 is kept as it is.
    if (available) {
        m.available = *available;
    } else {
        // Shared memory is counted inside Cached but can't be dropped like file cache, so it is
        // taken off again. With 100 free, 20 buffers, 50 cached, 10 reclaimable and 30 shared KiB,
        // 180 - 30 = 150 KiB remain. The comparison below keeps the unsigned subtraction from
        // wrapping.
        uint64_t sum = saturating_add(saturating_add(free.value_or(0), buffers.value_or(0)),
                                      saturating_add(cached.value_or(0), reclaimable.value_or(0)));
        uint64_t sh = shmem.value_or(0);
        m.available = sum > sh ? sum - sh : 0;
    }
    return m;
}

CpuInfo parse_cpuinfo(std::string_view text) {
    CpuInfo info;
    // A set, because hardware threads of one core list the same pair: the pairs (0,0), (0,1),
    // (0,0), (0,1) count as 2 cores.
    std::set<std::pair<std::string, std::string>> cores;
    bool in_block = false, first_block = true, brand_taken = false;
    // These views point into the input text, which outlives the loop; the set gets its own copies
    // in end_block.
    std::optional<std::string_view> physical_id, core_id;
    double mhz = 0;
    // Closes the current processor: stores its frequency and core pair, then resets the per-block
    // values so that nothing leaks into the next processor. Outside a block it does nothing, so
    // calling it twice in a row adds no extra entry.
    auto end_block = [&] {
        if (!in_block)
            return;
        info.mhz.push_back(mhz);
        if (physical_id && core_id)
            cores.emplace(std::string(*physical_id), std::string(*core_id));
        in_block = false;
        first_block = false;
        physical_id.reset();
        core_id.reset();
        mhz = 0;
    };
    for_each_line(text, [&](std::string_view line) {
        auto [key, value] = split_key_value(line);
        if (key.empty()) {
            end_block();
            return;
        }
        if (key == "processor") {
            // A new "processor" line also closes the block before it, so blocks are told apart
            // even without a blank line between them.
            end_block();
            in_block = true;
        } else if (!in_block) {
            return; // a header outside the processor blocks (some architectures)
        }
        if (key == "model name" && first_block && !brand_taken) {
            info.brand = std::string(value);
            brand_taken = true;
        } else if (key == "cpu MHz") {
            // The value is only remembered here and pushed when the block closes, which keeps mhz
            // at one entry per processor even if the line is absent.
            mhz = parse_double(value).value_or(0);
        } else if (key == "physical id") {
            physical_id = value;
        } else if (key == "core id") {
            core_id = value;
        }
    });
    // The text may end without a blank line, and without this call the last processor would be
    // lost.
    end_block();
    if (!cores.empty())
        info.physical_cores = cores.size();
    return info;
}

std::optional<std::array<double, 3>> parse_loadavg(std::string_view text) {
    auto f = split_whitespace(text);
    // Words after the third are ignored, but one bad number among the first three discards the
    // whole result.
    if (f.size() < 3)
        return std::nullopt;
    std::array<double, 3> load{};
    for (size_t i = 0; i < 3; ++i) {
        auto v = parse_double(f[i]);
        if (!v)
            return std::nullopt;
        load[i] = *v;
    }
    return load;
}

std::optional<double> parse_uptime(std::string_view text) {
    auto f = split_whitespace(text);
    if (f.empty())
        return std::nullopt;
    return parse_double(f[0]);
}

std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // A full escape takes four characters, the backslash and three digits, so a backslash too
        // near the end is copied as it stands.
        if (field[i] == '\\' && i + 4 <= field.size()) {
            std::string_view code = field.substr(i + 1, 3);
            char c = 0;
            if (code == "134")
                c = '\\';
            else if (code == "040")
                c = ' ';
            else if (code == "011")
                c = '\t';
            else if (code == "012")
                c = '\n';
            // Zero means that no known code matched; none of the four decoded characters is zero
            // itself.
            if (c) {
                out.push_back(c);
                // Together with the loop's own step this moves past all four characters. Decoded
                // output is not scanned again, so "\134040" becomes a backslash followed by "040",
                // not a blank.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountLine> parse_mounts(std::string_view text) {
    std::vector<MountLine> mounts;
    for_each_line(text, [&](std::string_view line) {
        auto f = split_whitespace(line);
        if (f.size() < 3)
            return;
        // The line is split before decoding, because an escaped blank in a mount point would
        // otherwise break it into two fields. Source and type are stored undecoded.
        mounts.push_back({std::string(f[0]), unescape_mount_field(f[1]), std::string(f[2])});
    });
    return mounts;
}

bool is_disk_mount(const MountLine& mount) {
    // Types are compared whole, which is why nfs and nfs4 both appear. A type missing from this
    // list passes this test.
    static constexpr std::string_view kSkippedTypes[] = {
        "rootfs",   "sysfs",      "proc",    "devtmpfs", "cgroup", "cgroup2", "pstore",
        "squashfs", "rpc_pipefs", "iso9660", "tmpfs",    "nfs",    "nfs4",    "cifs"};
    for (auto type : kSkippedTypes)
        if (mount.fs_type == type)
            return false;
    std::string_view point = mount.mount_point;
    if (point.starts_with("/sys") || point.starts_with("/proc"))
        return false;
    if (point.starts_with("/run") && !point.starts_with("/run/media"))
        return false;
    if (std::string_view(mount.source).starts_with("sunrpc"))
        return false;
    return true;
}

std::optional<std::string> parse_release_value(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view line) {
        // The "=" must follow the key directly, so "NAME" matches neither "PRETTY_NAME=" nor
        // "NAME_X=". The size check comes before the index to keep it in range, and testing found
        // makes the first match win.
        if (found || !line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            return;
        std::string value;
        for (char c : line.substr(key.size() + 1))
            if (c != '"')
                value.push_back(c);
        found = std::move(value);
    });
    return found;
}

std::optional<int64_t> parse_whole_number(std::string_view text) {
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    // Requiring digits after a single sign rejects "+-5" before parse_i64 drops the plus. A number
    // outside the 64-bit range passes this scan but still gives nothing there.
    size_t digits_at = (text.front() == '+' || text.front() == '-') ? 1 : 0;
    if (digits_at >= text.size())
        return std::nullopt;
    for (size_t i = digits_at; i < text.size(); ++i)
        if (!is_digit(text[i]))
            return std::nullopt;
    return parse_i64(text);
}

std::optional<PidStat> parse_pid_stat(std::string_view text) {
    // A command name may itself hold blanks and parentheses, so the outermost pair delimits it:
    // "42 (a) b) S 1" gives "a) b". Splitting into fields starts only after the last ")".
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    PidStat st;
    st.comm = std::string(text.substr(open + 1, close - open - 1));
    auto f = split_whitespace(text.substr(close + 1));
    // f[0] is field 3 of proc(5): state; f[21] is field 24: rss.
    if (f.size() < 22 || f[0].size() != 1)
        return std::nullopt;
    st.state = f[0][0];
    // f[i] is field i + 3 of the file, so f[11] and f[12] are fields 14 and 15, utime and stime. A
    // field that doesn't parse reads as 0 without failing the record.
    auto u64 = [&](size_t i) { return parse_u64_digits(f[i]).value_or(0); };
    st.ppid = static_cast<uint32_t>(u64(1));
    st.session = static_cast<uint32_t>(u64(3));
    st.utime = u64(11);
    st.stime = u64(12);
    st.nice = parse_i64(f[16]).value_or(0);
    st.starttime = u64(19);
    st.vsize = u64(20);
    // rss is read as signed and a negative value becomes 0; a direct cast would turn it into a
    // huge page count.
    auto rss = parse_i64(f[21]).value_or(0);
    st.rss_pages = rss > 0 ? static_cast<uint64_t>(rss) : 0;
    return st;
}

std::optional<uint32_t> parse_status_real_uid(std::string_view text) {
    std::optional<uint32_t> uid;
    for_each_line(text, [&](std::string_view line) {
        if (uid || !line.starts_with("Uid:"))
            return;
        auto f = split_whitespace(line.substr(4));
        if (!f.empty())
            uid = parse_u32(f[0]);
    });
    return uid;
}

std::optional<IoCounters> parse_pid_io(std::string_view text) {
    std::optional<uint64_t> read, written;
    for_each_line(text, [&](std::string_view line) {
        auto [key, value] = split_key_value(line);
        // The whole key is compared, so "cancelled_write_bytes" doesn't overwrite the written
        // figure.
        if (key == "read_bytes")
            read = parse_u64_digits(value);
        else if (key == "write_bytes")
            written = parse_u64_digits(value);
    });
    // One counter is enough for a result, with the other taken as 0.
    if (!read && !written)
        return std::nullopt;
    return IoCounters{read.value_or(0), written.value_or(0)};
}

std::vector<std::string> parse_cmdline(std::string_view text) {
    std::vector<std::string> args;
    while (!text.empty()) {
        size_t nul = text.find('\0');
        // Text after the last NUL still counts as an argument. With a closing NUL the text is
        // simply used up, so "a\0b\0" gives two arguments and no empty third, while empty
        // arguments in the middle are kept.
        if (nul == std::string_view::npos) {
            args.emplace_back(text);
            break;
        }
        args.emplace_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    return args;
}

std::vector<UserEntry> parse_passwd(std::string_view text) {
    std::vector<UserEntry> users;
    for_each_line(text, [&](std::string_view line) {
        std::vector<std::string_view> fields;
        size_t start = 0;
        while (true) {
            size_t colon = line.find(':', start);
            // Empty fields are kept so that the later ones hold their positions: in
            // "bob::1000:1000" the user id is still field 2. After a trailing colon, start equals
            // the line length, which substr accepts and returns as an empty field.
            fields.push_back(
                line.substr(start, colon == std::string_view::npos ? line.npos : colon - start));
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
        if (fields.size() < 4)
            return;
        auto uid = parse_u32(fields[2]);
        auto gid = parse_u32(fields[3]);
        if (!uid || !gid)
            return;
        users.push_back({std::string(fields[0]), *uid, *gid});
    });
    return users;
}

} // namespace velto::system_monitor
