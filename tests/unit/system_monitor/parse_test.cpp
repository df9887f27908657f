// The pure parsers on files captured on this machine and on hand-made variants.

#include <limits>

#include "system_monitor/parse.hpp"
#include "test_support.hpp"

namespace velto::system_monitor {
namespace {

using test::fixture;

// Text after the last line feed counts as a line only when it is not empty, so "a\nb\n" gives two
// lines, not three. A carriage return belongs to the line end only when a line feed follows
// directly, hence "b\r" at the end of the text stays whole.
TEST(Lines, CarriageReturnIsDroppedOnlyBeforeALineFeed) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"final line feed adds no line", "a\nb\n", {"a", "b"}},
        {"no final line feed", "a\nb", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"last line keeps its cr", "a\r\nb\r", {"a", "b\r"}},
        {"blank lines stay", "\n\nx", {"", "", "x"}},
        {"cr inside a line stays", "a\rb\n", {"a\rb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        // The callback receives a view, which is copied into a string here so that the lines can
        // be compared after the walk.
        for_each_line(c.text, [&](std::string_view l) { got.emplace_back(l); });
        EXPECT_EQ(got, c.lines);
    }
}

// The whole text must be one optional plus and then digits. Blanks are refused even in front, and
// leading zeros do not matter. 4294967295 is the largest value that fits; one more is refused
// instead of wrapping to 0.
TEST(ParseU32, OptionalPlusNoMinusNoOverflow) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"0", 0},           {"1234", 1234}, {"+7", 7},   {"4294967295", 4294967295u},
        {"4294967296", {}}, {"-1", {}},     {"+", {}},   {"", {}},
        {"12a", {}},        {" 12", {}},    {"++1", {}}, {"007", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_u32(c.text), c.value);
    }
}

TEST(ProcStat, CapturedFileGivesEveryProcessorAndTheBootTime) {
    ProcStat st = parse_proc_stat(fixture("stat"));
    // The line "cpu" without a number is the sum over all processors; it goes to st.all and is not
    // counted among the cores.
    EXPECT_EQ(st.cores.size(), 15u);
    ASSERT_TRUE(st.boot.has_value());
    EXPECT_EQ(*st.boot, 1798680082u);
    // cpu  262100 0 28990 1924423 1261 0 2348 342 0 0
    EXPECT_EQ(st.all.busy, 262100u + 0 + 28990 + 0 + 2348 + 342);
    // The fourth and fifth figures, idle and waiting for storage, count towards the total but not
    // as busy: 293780 busy, 2219464 in total.
    EXPECT_EQ(st.all.total, st.all.busy + 1924423 + 1261);
    // cpu0 21166 0 2372 123343 112 0 943 27 0 0
    EXPECT_EQ(st.cores[0].busy, 21166u + 2372 + 943 + 27);
    EXPECT_EQ(st.cores[0].total, st.cores[0].busy + 123343 + 112);
}

TEST(Meminfo, KibibytesAndTheFallbackForOldKernels) {
    MemoryFigures real = parse_meminfo(fixture("meminfo"));
    // The file counts in units of 1024 bytes. The ull suffix makes the product 64 bits wide;
    // 24678060 * 1024 would not fit in 32.
    EXPECT_EQ(real.total, 24678060ull * 1024);
    EXPECT_EQ(real.available, 19132420ull * 1024);
    EXPECT_EQ(real.swap_total, 0u);
    EXPECT_EQ(real.swap_free, 0u);

    // Free + Buffers + Cached + SReclaimable - Shmem; SwapCached is not Cached.
    MemoryFigures old = parse_meminfo(fixture("meminfo-no-available"));
    // Without a MemAvailable line the figure is worked out: 4000000 KiB here, or 4096000000 bytes.
    EXPECT_EQ(old.available, (1000000ull + 200000 + 3000000 + 300000 - 500000) * 1024);
    EXPECT_EQ(old.swap_total, 2097148ull * 1024);
    EXPECT_EQ(old.swap_free, 1048576ull * 1024);

    // When Shmem exceeds the sum of the others the result stops at 0; an unsigned subtraction
    // would wrap to a huge figure instead.
    EXPECT_EQ(parse_meminfo(fixture("meminfo-shmem-larger")).available, 0u);
    EXPECT_EQ(parse_meminfo("").total, 0u);
}

TEST(Cpuinfo, BrandFrequenciesAndPhysicalCores) {
    CpuInfo here = parse_cpuinfo(fixture("cpuinfo"));
    EXPECT_EQ(here.brand, "AMD EPYC");
    ASSERT_EQ(here.mhz.size(), 2u);
    EXPECT_DOUBLE_EQ(here.mhz[0], 1996.249);
    EXPECT_EQ(here.physical_cores, 2u); // physical id 0 with core ids 0 and 1

    CpuInfo two = parse_cpuinfo(fixture("cpuinfo-two-packages"));
    EXPECT_EQ(two.brand, "Example Xeon(R) CPU E5-2600 @ 2.60GHz");
    // One frequency for each logical processor, so 8 of them for 4 cores with 2 threads each.
    ASSERT_EQ(two.mhz.size(), 8u);
    EXPECT_DOUBLE_EQ(two.mhz[7], 1900.5);
    EXPECT_EQ(two.physical_cores, 4u); // 2 packages x 2 cores, each with 2 threads

    CpuInfo arm = parse_cpuinfo(fixture("cpuinfo-arm64"));
    EXPECT_EQ(arm.brand, "");
    // An entry without a frequency still takes its place as 0, so the length keeps matching the
    // number of processors. The core count is empty rather than 0, because it is unknown.
    EXPECT_EQ(arm.mhz, (std::vector<double>{0, 0}));
    EXPECT_EQ(arm.physical_cores, std::nullopt);
}

TEST(LoadAndUptime, CapturedFiles) {
    auto load = parse_loadavg(fixture("loadavg"));
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(*load, (std::array<double, 3>{16.60, 7.27, 3.13}));
    // All three averages are needed; two give no result rather than a partly filled one.
    EXPECT_EQ(parse_loadavg("1.0 2.0"), std::nullopt);
    EXPECT_EQ(parse_uptime(fixture("uptime")), 1479.85);
    EXPECT_EQ(parse_uptime(""), std::nullopt);
}

TEST(Mounts, EscapesAndExclusions) {
    auto mounts = parse_mounts(fixture("mounts"));
    std::vector<std::string> kept;
    for (const auto& m : mounts)
        if (is_disk_mount(m))
            kept.push_back(m.source + " " + m.mount_point);
    // The file separates its fields by blanks, so special characters in a path are written as
    // octal escapes. Blank, tab, line feed and backslash are decoded, while \041 is left as it
    // stands.
    EXPECT_EQ(kept, (std::vector<std::string>{
                        "devpts /dev/pts",
                        "/dev/vda /",
                        "/dev/sdb1 /run/media/user/USB STICK",
                        "/dev/sdc1 /mnt/back\\slash\ttab\nnewline",
                        "/dev/sde1 /mnt/odd\\041escape",
                    }));
    // Excluded by their names, not their types: under /sys, /proc (a prefix test),
    // /run outside /run/media, and a sunrpc source.
    for (const auto& m : mounts) {
        // "/procfs-lookalike" is not below /proc but starts with the same letters, and it is
        // excluded all the same.
        if (m.mount_point == "/procfs-lookalike" || m.mount_point == "/run/user/1000/doc" ||
            m.source == "sunrpc-other") {
            EXPECT_FALSE(is_disk_mount(m)) << m.mount_point;
        }
    }
    // parse_mounts also returns the mounts that are not disks; leaving those out is the task of
    // is_disk_mount alone.
    EXPECT_EQ(mounts.size(), 20u); // the two-field line is dropped
}

TEST(Release, FirstMatchingLineWithoutQuotes) {
    std::string os = fixture("os-release");
    EXPECT_EQ(parse_release_value(os, "NAME"), "Debian GNU/Linux");
    EXPECT_EQ(parse_release_value(os, "VERSION_ID"), "12");
    // The key must be followed directly by "=", so asking for "NAMES" does not match the line of
    // NAME.
    EXPECT_EQ(parse_release_value(os, "NAMES"), std::nullopt);
    // PRETTY_NAME= must not answer for NAME=.
    EXPECT_EQ(parse_release_value("PRETTY_NAME=\"x\"\n", "NAME"), std::nullopt);
    std::string lsb = fixture("lsb-release");
    EXPECT_EQ(parse_release_value(lsb, "DISTRIB_ID"), "Ubuntu");
    EXPECT_EQ(parse_release_value(lsb, "DISTRIB_RELEASE"), "22.04");
    // Quotes are removed wherever they stand, not only at both ends.
    EXPECT_EQ(parse_release_value("NAME=\"a\"b\"\n", "NAME"), "ab");
}

// Unlike parse_u32 this takes a minus sign and a line feed at the end, as in "45100\n". Anything
// else after the digits refuses the whole text.
TEST(WholeNumber, SignDigitsAndTheLineFeed) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {{"45100\n", 45100}, {"-5000", -5000}, {"+12", 12}, {"abc", {}},
                 {"", {}},           {"-", {}},        {"1.5", {}}, {"12 3", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_whole_number(c.text), c.value);
    }
}

TEST(PidFiles, CapturedStatStatusAndIo) {
    auto st = parse_pid_stat(fixture("pid-stat"));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->comm, "sleep");
    EXPECT_EQ(st->state, 'S');
    EXPECT_EQ(st->ppid, 9113u);
    EXPECT_EQ(st->session, 9387u);
    EXPECT_EQ(st->starttime, 149122u);
    // vsize is in bytes, but the resident size next to it counts pages.
    EXPECT_EQ(st->vsize, 2990080u);
    EXPECT_EQ(st->rss_pages, 393u);
    EXPECT_EQ(st->nice, 0);

    // The name may hold blanks and parentheses: it ends at the last ")".
    auto odd =
        parse_pid_stat("77 (a) b (c)) R 1 77 77 0 -1 0 0 0 0 0 5 6 0 0 20 -3 1 0 99 4096 -1");
    // A search for the first ")" would cut the name to "a" and shift every later field, so the
    // values below also prove that the fields after the name are counted from the right place.
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->comm, "a) b (c)");
    EXPECT_EQ(odd->state, 'R');
    EXPECT_EQ(odd->utime, 5u);
    EXPECT_EQ(odd->stime, 6u);
    EXPECT_EQ(odd->nice, -3);
    // The last field is -1 in this line; it becomes 0, since as an unsigned number it would be
    // enormous.
    EXPECT_EQ(odd->rss_pages, 0u);
    // Without a closing parenthesis the end of the name is unknown, so there is no result.
    EXPECT_EQ(parse_pid_stat("77 (cut"), std::nullopt);

    EXPECT_EQ(parse_status_real_uid(fixture("pid-status")), 0u);
    // The Uid line holds four ids with the real one first: 1000 here, although the effective id is
    // 0.
    EXPECT_EQ(parse_status_real_uid("Name:\tx\nUid:\t1000\t0\t0\t0\n"), 1000u);
    auto io = parse_pid_io(fixture("pid-io"));
    ASSERT_TRUE(io.has_value());
    EXPECT_EQ(io->read, 0u);
    EXPECT_EQ(parse_pid_io("read_bytes: 4096\nwrite_bytes: 8192\n")->written, 8192u);
}

TEST(Cmdline, NulSeparatedArguments) {
    // The length of 10 is needed because a string built from a plain literal ends at its first
    // NUL. The final NUL closes the last argument and adds no empty one, and the blank inside "a
    // b" does not split it.
    EXPECT_EQ(parse_cmdline(std::string("sh\0-c\0a b\0", 10)),
              (std::vector<std::string>{"sh", "-c", "a b"}));
    EXPECT_TRUE(parse_cmdline("").empty());
    // Text without any NUL is one argument, blanks included.
    EXPECT_EQ(parse_cmdline("rewritten title"), (std::vector<std::string>{"rewritten title"}));
}

TEST(Passwd, SkipsLinesWhoseIdsAreNotUnsigned32BitNumbers) {
    auto users = parse_passwd(fixture("passwd"));
    std::vector<std::string> got;
    for (const auto& u : users)
        got.push_back(u.name + ":" + std::to_string(u.uid) + ":" + std::to_string(u.gid));
    // Entries keep the order of the file, and neither an empty name nor a repeated id removes one:
    // daemon and daemon2 share uid 1.
    EXPECT_EQ(got, (std::vector<std::string>{"root:0:0", "daemon:1:1", "plus:1001:1001",
                                             ":2000:2000", "crlf:1002:1002", "daemon2:1:1"}));
}

// Reading stops at the first character that is not a digit, and no digits at all give 0. A number
// too large for 64 bits becomes the largest value instead of wrapping.
TEST(LeadingDigits, CountersSaturate) {
    EXPECT_EQ(parse_leading_digits("103391451\n"), 103391451u);
    EXPECT_EQ(parse_leading_digits("12abc"), 12u);
    EXPECT_EQ(parse_leading_digits("x"), 0u);
    EXPECT_EQ(parse_leading_digits("99999999999999999999999"),
              std::numeric_limits<uint64_t>::max());
}

} // namespace
} // namespace velto::system_monitor
