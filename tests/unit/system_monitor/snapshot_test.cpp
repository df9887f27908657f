// The system snapshot over a fixture tree standing in for /proc, /sys and /etc
// (with a clock of the test's own), and over this machine's real files.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "system_monitor/commands.hpp"
#include "system_monitor/json_reply.hpp"
#include "system_monitor/snapshot.hpp"
#include "test_support.hpp"

namespace velto::system_monitor {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::fixture;
using test::TempTree;

// /proc/stat with the given busy and idle ticks (all in "user" and "idle").
std::string stat_text(uint64_t all_busy, uint64_t all_idle,
                      const std::vector<std::pair<uint64_t, uint64_t>>& cores) {
    std::string s =
        "cpu  " + std::to_string(all_busy) + " 0 0 " + std::to_string(all_idle) + " 0 0 0 0 0 0\n";
    for (size_t i = 0; i < cores.size(); ++i)
        s += "cpu" + std::to_string(i) + " " + std::to_string(cores[i].first) + " 0 0 " +
             std::to_string(cores[i].second) + " 0 0 0 0 0 0\n";
    return s + "intr 0\nbtime 1700000000\nprocesses 10\n";
}

// A machine made of files: two processors, one Ethernet card, loopback, a WireGuard
// and a bridge interface, sensors, disks of every kind, no os-release.
struct FixtureMachine {
    TempTree tree;
    std::string root;
    SystemRoots roots;
    TimePoint now = TimePoint{} + 1000s;

    FixtureMachine() {
        root = std::filesystem::canonical(tree.root()).string();
        roots = {root + "/proc", root + "/sys", root + "/etc", root + "/dev"};
        set_stat(stat_text(100, 900, {{50, 450}, {50, 450}}));
        tree.file("proc/meminfo", fixture("meminfo-no-available"));
        tree.file("proc/cpuinfo", fixture("cpuinfo-two-packages"));
        tree.file("proc/loadavg", "0.50 1.25 2.00 1/100 42\n");
        tree.file("proc/uptime", "12345.67 100.00\n");
        tree.file("etc/lsb-release", fixture("lsb-release"));

        tree.dir("sys/devices/pci/eth9");
        tree.link("sys/class/net/eth9/device", "../../../devices/pci/eth9");
        for (const char* n : {"eth9", "lo", "wg0", "br0", "gone0"})
            set_counters(n, 1000, 2000);

        // Sensors. hwmon0: name, labels, a critical value. hwmon1: a model, text
        // where a number belongs. hwmon2: no name file. hwmon9: a regular file.
        tree.file("sys/devices/platform/coretemp.0/hwmon/hwmon0/name", "coretemp\n");
        tree.file("sys/devices/platform/coretemp.0/hwmon/hwmon0/temp1_input", "45100\n");
        tree.file("sys/devices/platform/coretemp.0/hwmon/hwmon0/temp1_crit", "100000\n");
        tree.file("sys/devices/platform/coretemp.0/hwmon/hwmon0/temp1_label", "Package id 0  \n");
        tree.file("sys/devices/platform/coretemp.0/hwmon/hwmon0/temp2_input", "-2500\n");
        tree.file("sys/devices/platform/coretemp.0/hwmon/hwmon0/temp3_crit",
                  "90000\n"); // no input
        tree.link("sys/class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
        tree.file("sys/devices/nvme/hwmon1/name", "nvme\n");
        tree.file("sys/devices/nvme/hwmon1/device/model", "Example SSD 980   \n");
        tree.file("sys/devices/nvme/hwmon1/temp1_input", "38850\n");
        tree.file("sys/devices/nvme/hwmon1/temp1_label", "Composite\n");
        tree.file("sys/devices/nvme/hwmon1/temp2_input", "N/A\n");
        tree.link("sys/class/hwmon/hwmon1", "../../devices/nvme/hwmon1");
        tree.file("sys/class/hwmon/hwmon2/temp1_input", "30000\n");
        tree.file("sys/class/hwmon/hwmon9", "a regular file\n");
        tree.file("sys/class/hwmon/thermal0/temp1_input", "1000\n");

        // Disks: an SSD, a partition of a rotating disk, a disk of unknown kind, a
        // USB stick, a mount point that does not exist.
        tree.file("sys/class/block/vdz/queue/rotational", "0\n");
        tree.file("sys/devices/virtual/block/vdx/queue/rotational", "1\n");
        tree.file("sys/devices/virtual/block/vdx/vdx1/partition", "1\n");
        tree.link("sys/class/block/vdx1", "../../devices/virtual/block/vdx/vdx1");
        tree.file("sys/class/block/vdw/queue/rotational", "7\n");
        tree.file("dev/sdz", "");
        tree.link("dev/disk/by-id/usb-Example_Stick_1234-0:0", "../../sdz");
        tree.link("dev/disk/by-id/ata-Example_Disk", "../../vdz");
        tree.dir("mnt/my disk");
        tree.dir("mnt/part");
        tree.dir("mnt/unknown");
        tree.dir("mnt/odd");
        tree.dir("mnt/usb");
        tree.file("proc/mounts",
                  "/dev/vdz " + root + "/mnt/my\\040disk ext4 rw 0 0\n" + "/dev/vdx1 " + root +
                      "/mnt/part xfs rw 0 0\n" + "/dev/vdy " + root + "/mnt/unknown ext4 rw 0 0\n" +
                      "/dev/vdw " + root + "/mnt/odd ext4 rw 0 0\n" + root + "/dev/sdz " + root +
                      "/mnt/usb vfat rw 0 0\n" + "/dev/vdv " + root + "/mnt/missing ext4 rw 0 0\n" +
                      "tmpfs " + root + "/mnt tmpfs rw 0 0\n");
    }

    void set_stat(const std::string& text) { tree.file("proc/stat", text); }
    void set_counters(const std::string& name, uint64_t rx, uint64_t tx) {
        tree.file("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
        tree.file("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
    }
    MonotonicClock clock() {
        return [this] { return now; };
    }
    std::shared_ptr<SysmonStateCell> state() {
        return std::make_shared<SysmonStateCell>(take_first_sample(roots, clock()));
    }
};

json snapshot(SysmonStateCell& cell) {
    auto r = commands::sysmon_snapshot(cell);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return r ? *r : json();
}

json network(const json& snap, const std::string& name) {
    for (const auto& n : snap["networks"])
        if (n["name"] == name)
            return n;
    return json();
}

TEST(SnapshotFixture, FiguresFromEverySource) {
    FixtureMachine m;
    auto cell = m.state();
    m.now += 2s;
    json s = snapshot(*cell);

    EXPECT_EQ(s["cpu"]["brand"], "Example Xeon(R) CPU E5-2600 @ 2.60GHz");
    EXPECT_EQ(s["cpu"]["logical"], 2);
    EXPECT_EQ(s["cpu"]["physical"], 4);
    // The first two processors of the cpuinfo file: 1200.5 and 1300.5 MHz.
    EXPECT_EQ(s["cpu"]["cores"],
              json::parse(R"([{"mhz":1200,"usage":0.0},{"mhz":1300,"usage":0.0}])"));
    EXPECT_EQ(s["cpu"]["mhz"], 1250);

    EXPECT_EQ(s["memory"],
              json({{"available", (1000000ull + 200000 + 3000000 + 300000 - 500000) * 1024},
                    {"swap_total", 2097148ull * 1024},
                    {"swap_used", (2097148ull - 1048576) * 1024},
                    {"total", 8000000ull * 1024},
                    {"used", (8000000ull - 4000000ull) * 1024}}));
    EXPECT_EQ(s["load"], json::parse("[0.5,1.25,2.0]"));
    EXPECT_EQ(s["os"]["name"], "Ubuntu");
    EXPECT_EQ(s["os"]["version"], "22.04");
    EXPECT_EQ(s["os"]["long"], "Linux 22.04 Ubuntu");
    EXPECT_EQ(s["os"]["uptime"], 12345);
    EXPECT_EQ(s["os"]["boot"], 1700000000);
    EXPECT_EQ(s["processes"], 0); // the fixture has no process folders

    // Keys of every object in byte order, as the page expects.
    EXPECT_EQ(s.dump().substr(0, 17), "{\"cpu\":{\"brand\":\"");
}

TEST(SnapshotFixture, DisksWithEscapesKindsAndRemovable) {
    FixtureMachine m;
    auto cell = m.state();
    json s = snapshot(*cell);
    std::vector<std::string> got;
    for (const auto& d : s["disks"]) {
        got.push_back(d["name"].get<std::string>() + " " +
                      d["mount"].get<std::string>().substr(m.root.size()) + " " +
                      d["fs"].get<std::string>() + " " + d["kind"].get<std::string>() + " " +
                      (d["removable"].get<bool>() ? "removable" : "fixed"));
        EXPECT_GT(d["total"].get<uint64_t>(), 0u);
        EXPECT_LE(d["free"].get<uint64_t>(), d["total"].get<uint64_t>());
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/dev/vdz /mnt/my disk ext4 SSD fixed",
                       "/dev/vdx1 /mnt/part xfs HDD fixed",
                       "/dev/vdy /mnt/unknown ext4 Unknown(-1) fixed",
                       "/dev/vdw /mnt/odd ext4 Unknown(7) fixed",
                       m.root + "/dev/sdz /mnt/usb vfat Unknown(-1) removable",
                   }));

    // Disks are listed once: a mount point that goes away keeps its entry and its
    // last free figure; one that appears later is never listed.
    std::filesystem::remove(m.tree.path("mnt/unknown"));
    m.tree.dir("mnt/missing");
    json again = snapshot(*cell);
    ASSERT_EQ(again["disks"].size(), 5u);
    EXPECT_EQ(again["disks"][2]["free"], s["disks"][2]["free"]);
}

TEST(SnapshotFixture, SensorsAndTheirLabels) {
    FixtureMachine m;
    auto cell = m.state();
    json s = snapshot(*cell);
    std::multiset<std::string> got;
    for (const auto& t : s["temps"])
        got.insert(t.dump());
    EXPECT_EQ(
        got,
        (std::multiset<std::string>{
            R"({"c":45.099998474121094,"critical":100.0,"label":"coretemp Package id 0"})",
            R"({"c":-2.5,"critical":null,"label":"coretemp temp2"})",
            R"({"c":38.849998474121094,"critical":null,"label":"nvme Composite Example SSD 980 temp1"})",
            R"({"c":null,"critical":null,"label":"nvme Example SSD 980"})",
            R"({"c":30.0,"critical":null,"label":" temp1"})",
        }));
}

TEST(SnapshotFixture, NoReleaseFileGivesNullNameAndVersion) {
    FixtureMachine m;
    std::filesystem::remove(m.tree.path("etc/lsb-release"));
    auto cell = m.state();
    json os = snapshot(*cell)["os"];
    EXPECT_EQ(os["name"], nullptr);
    EXPECT_EQ(os["version"], nullptr);
    EXPECT_EQ(os["long"], "Linux  ");

    // os-release wins over lsb-release, key by key.
    m.tree.file("etc/os-release", "NAME=\"Debian GNU/Linux\"\n");
    m.tree.file("etc/lsb-release", "DISTRIB_ID=Other\nDISTRIB_RELEASE=7\n");
    os = snapshot(*cell)["os"];
    EXPECT_EQ(os["long"], "Linux 7 Debian GNU/Linux");
}

TEST(SnapshotFixture, UsageIsRecomputedOnlyAfterMoreThanAFifthOfASecond) {
    FixtureMachine m;
    auto cell = m.state(); // baseline: busy 100 of 1000; cores 50 of 500 each
    TimePoint start = m.now;

    m.set_stat(stat_text(200, 1200, {{150, 550}, {50, 750}}));
    m.now = start + 100ms;
    json a = snapshot(*cell);
    EXPECT_EQ(a["cpu"]["usage"], 0.0); // too soon: the figures of the first sample

    m.now = start + 300ms;
    json b = snapshot(*cell);
    // Overall: 100 busy of 400; processors: 100 of 200, 0 of 300.
    EXPECT_EQ(b["cpu"]["usage"], 25.0);
    EXPECT_EQ(b["cpu"]["cores"][0]["usage"], 50.0);
    EXPECT_EQ(b["cpu"]["cores"][1]["usage"], 0.0);

    // The process list recomputes the overall figure only...
    m.set_stat(stat_text(300, 1300, {{200, 600}, {100, 800}}));
    m.now = start + 600ms;
    ASSERT_TRUE(commands::sysmon_processes(*cell).has_value());
    // ...and a snapshot within 0.2 s of it keeps every figure as it was.
    m.set_stat(stat_text(400, 1400, {{350, 750}, {100, 1100}}));
    m.now = start + 700ms;
    json c = snapshot(*cell);
    EXPECT_EQ(c["cpu"]["usage"], 50.0); // 100 of 200, measured by the process list
    EXPECT_EQ(c["cpu"]["cores"][0]["usage"], 50.0);

    m.now = start + 1000ms;
    json d = snapshot(*cell);
    EXPECT_EQ(d["cpu"]["usage"], 50.0); // 100 of 200 since the process list
    // The processors since the snapshot at 300 ms: 200 of 400 and 50 of 400.
    EXPECT_EQ(d["cpu"]["cores"][0]["usage"], 50.0);
    EXPECT_EQ(d["cpu"]["cores"][1]["usage"], 12.5);
}

TEST(SnapshotFixture, NetworkRatesOverTheIntervalSinceThePreviousCall) {
    FixtureMachine m;
    auto cell = m.state();

    // The first snapshot measures from the first sample.
    m.set_counters("eth9", 1000 + 1'000'000, 2000 + 2);
    m.now += 500ms;
    json a = snapshot(*cell);
    EXPECT_EQ(network(a, "eth9"), json({{"name", "eth9"},
                                        {"rx_per_s", 2000000},
                                        {"rx_total", 1001000},
                                        {"tx_per_s", 4},
                                        {"tx_total", 2002},
                                        {"virtual", false}}));
    EXPECT_EQ(network(a, "lo")["virtual"], true);
    EXPECT_EQ(network(a, "br0")["virtual"], true);
    EXPECT_EQ(network(a, "wg0")["virtual"], false);

    // No time at all: the interval is taken as 1 ms.
    m.set_counters("eth9", 1001005, 2002);
    json b = snapshot(*cell);
    EXPECT_EQ(network(b, "eth9")["rx_per_s"], 5000);
    EXPECT_EQ(network(b, "eth9")["tx_per_s"], 0);

    // A counter reset reads as no traffic; a vanished interface reads 0; one that
    // appeared after the first sample is not listed.
    m.set_counters("eth9", 10, 2002);
    std::filesystem::remove_all(m.tree.path("sys/class/net/gone0"));
    m.set_counters("new0", 5, 5);
    m.now += 1s;
    json c = snapshot(*cell);
    EXPECT_EQ(network(c, "eth9")["rx_per_s"], 0);
    EXPECT_EQ(network(c, "eth9")["rx_total"], 10);
    EXPECT_EQ(network(c, "gone0"), json({{"name", "gone0"},
                                         {"rx_per_s", 0},
                                         {"rx_total", 0},
                                         {"tx_per_s", 0},
                                         {"tx_total", 0},
                                         {"virtual", true}}));
    EXPECT_EQ(network(c, "new0"), json());
    EXPECT_EQ(c["networks"].size(), 5u);
}

TEST(SnapshotFixture, BusyWhenPoisoned) {
    FixtureMachine m;
    auto cell = m.state();
    try {
        auto guard = cell->lock("busy");
        throw std::runtime_error("a command failed while holding the state");
    } catch (const std::runtime_error&) {
    }
    for (auto r : {commands::sysmon_snapshot(*cell), commands::sysmon_processes(*cell),
                   commands::sysmon_kill(*cell, 123456, std::nullopt)}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text, "busy");
    }
}

TEST(RatePerSecond, Arithmetic) {
    struct Case {
        const char* name;
        uint64_t current, previous;
        double elapsed;
        uint64_t rate;
    } cases[] = {
        {"a million bytes in half a second", 1'000'000, 0, 0.5, 2'000'000},
        {"two bytes in three seconds", 2, 0, 3, 0},
        {"five bytes in the 1 ms floor", 5, 0, 0.001, 5000},
        {"counter went backwards", 10, 20, 1, 0},
        {"truncated toward zero", 999, 0, 1000, 0},
        {"saturates at the largest value", UINT64_MAX, 0, 1e-300, UINT64_MAX},
        {"nan elapsed", 5, 0, std::nan(""), 0},
        {"negative elapsed", 5, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rate_per_second(c.current, c.previous, c.elapsed), c.rate);
    }
}

TEST(ElapsedSeconds, FloorOfOneMillisecond) {
    TimePoint t{1000s};
    EXPECT_EQ(elapsed_seconds(t, t + 1500ms), 1.5);
    EXPECT_EQ(elapsed_seconds(t, t + 1ns), 0.001);
    EXPECT_EQ(elapsed_seconds(t, t - 1s), 0.001);
    EXPECT_DOUBLE_EQ(elapsed_seconds(t, t + 2000001ns), 0.002000001);
}

// This machine, read for real.
TEST(SnapshotReal, MatchesThisMachine) {
    auto cell = make_initial_state();
    auto r = commands::sysmon_snapshot(*cell);
    ASSERT_TRUE(r.has_value());
    json s = *r;
    std::string meminfo = read_file("/proc/meminfo").value();
    uint64_t mem_total_kib = std::stoull(meminfo.substr(meminfo.find_first_of("0123456789")));
    EXPECT_EQ(s["memory"]["total"], mem_total_kib * 1024);
    EXPECT_LE(s["memory"]["used"].get<uint64_t>(), s["memory"]["total"].get<uint64_t>());
    auto nproc = static_cast<size_t>(::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(s["cpu"]["cores"].size(), nproc);
    EXPECT_EQ(s["cpu"]["logical"], nproc);
    EXPECT_GT(s["processes"].get<uint64_t>(), 1u);
    ASSERT_EQ(s["load"].size(), 3u);
    EXPECT_GT(s["os"]["uptime"].get<uint64_t>(), 0u);
    EXPECT_TRUE(s["os"]["kernel"].is_string());
    EXPECT_TRUE(s["os"]["arch"].is_string());

    // Facts of this test machine (a Debian 12 virtual machine on one virtio disk,
    // without swap or sensors). Elsewhere they are reported, not asserted.
    bool this_machine = s["os"]["long"] == "Linux 12 Debian GNU/Linux" &&
                        std::filesystem::exists("/sys/class/block/vda");
    if (!this_machine)
        GTEST_SKIP() << "not the Debian 12 test machine: " << s["os"].dump();
    EXPECT_EQ(s["memory"]["swap_total"], 0);
    EXPECT_EQ(s["memory"]["swap_used"], 0);
    EXPECT_EQ(s["temps"], json::array());
    bool root_disk = false;
    for (const auto& d : s["disks"])
        if (d["name"] == "/dev/vda" && d["mount"] == "/")
            root_disk = d["fs"] == "ext4" && d["kind"] == "HDD" && d["removable"] == false;
    EXPECT_TRUE(root_disk) << s["disks"].dump();
    EXPECT_EQ(network(s, "lo")["virtual"], true);
    EXPECT_EQ(network(s, "eth0")["virtual"], false);
    EXPECT_EQ(network(s, "ifb0")["virtual"], true);
}

TEST(SnapshotReal, LoopbackTrafficRaisesTheTotals) {
    auto cell = make_initial_state();
    json before = *commands::sysmon_snapshot(*cell);

    int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string payload(1000, 'x');
    char sink[2000];
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(::sendto(tx, payload.data(), payload.size(), 0,
                           reinterpret_cast<sockaddr*>(&addr), len),
                  static_cast<ssize_t>(payload.size()));
        ASSERT_GT(::recv(rx, sink, sizeof sink, 0), 0);
    }
    ::close(rx);
    ::close(tx);

    json after = *commands::sysmon_snapshot(*cell);
    uint64_t grew = network(after, "lo")["rx_total"].get<uint64_t>() -
                    network(before, "lo")["rx_total"].get<uint64_t>();
    EXPECT_GE(grew, 200u * 1000);
    EXPECT_GT(network(after, "lo")["rx_per_s"].get<uint64_t>(), 0u);
}

} // namespace
} // namespace velto::system_monitor
