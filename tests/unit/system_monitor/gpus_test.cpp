// Graphics adapters: the number reader, nvidia-smi's two outputs (through a stand-in
// on PATH, since nvidia-smi cannot run here), a fixture DRM tree and the cache.

#include <cmath>
#include <limits>
#include <stdexcept>

#include "system_monitor/commands.hpp"
#include "system_monitor/gpus.hpp"
#include "system_monitor/json_reply.hpp"
#include "test_support.hpp"

namespace velto::system_monitor {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::TempTree;

// An empty value in the table means the text is refused, which differs from reading it as 0. A
// number too large or too small for a double is still accepted: "1e400" gives infinity and
// "1e-400" gives 0. Blanks around the number are skipped, blanks inside it are not.
TEST(ParseNumber, DecimalGrammarAndTheWords) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"42", 42},       {" 42 \n", 42}, {".5", 0.5},   {"5.", 5},        {"+1e3", 1000},
        {"-3.25", -3.25}, {"1E-2", 0.01}, {"INF", inf},  {"-inf", -inf},   {"Infinity", inf},
        {"1e400", inf},   {"1e-400", 0},  {"0x10", {}},  {"nan(1)", {}},   {".", {}},
        {"", {}},         {"1e", {}},     {"e5", {}},    {"1.2.3", {}},    {"[N/A]", {}},
        {"+-1", {}},      {"1 2", {}},    {"0x1p3", {}}, {"infinite", {}}, {"-", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_number(c.text), c.value);
    }
    // NaN is unequal to itself, so a row in the table could not pass; it needs isnan, and the
    // ASSERT comes first because an empty optional must not be dereferenced.
    auto nan = parse_number("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

json nvidia(const std::string& line) {
    // Must start as an array: a default json is null and would not equal the [] expected when no
    // line gives an adapter.
    json out = json::array();
    // Each adapter is wrapped in a sample of its own, without processes or time, so that the
    // record compared is the one gpu_sample_json writes for replies.
    for (const auto& g : parse_nvidia_adapters(line))
        out.push_back(gpu_sample_json(GpuSample{{g}, {}, std::nullopt})["gpus"][0]);
    return out;
}

TEST(NvidiaAdapters, QueryLines) {
    json eight =
        nvidia("0, NVIDIA GeForce RTX 3060, [N/A], 1024, 12288, 45, 550.54, 00000000:01:00.0\n");
    // Memory comes in MiB and is reported in bytes: 1024 * 1048576 = 1073741824. The use of
    // "[N/A]" becomes 0.0, and with eight fields both video engines are 0.0 too.
    EXPECT_EQ(eight,
              json::parse(R"([{"ded_total":12884901888.0,"ded_used":1073741824.0,"driver":"550.54",
        "engines":{"3D":0.0,"VideoDecode":0.0,"VideoEncode":0.0},"id":"nv0","location":"00000000:01:00.0",
        "name":"NVIDIA GeForce RTX 3060","temp":45.0,"util":0.0,"vendor":"nvidia"}])"));

    // Counting from 0, the fields are index, name, use, memory used, memory total, temperature,
    // driver, location, then the optional encoder and decoder. In the row with a comma in the
    // name, "V100" lands in the place of the use and the driver, field 6, reads "3". A use of
    // "nan" is a number that JSON cannot hold, hence null, while "[N/A]" is no number and gives 0.
    struct Case {
        const char* name;
        std::string line;
        std::string key; // a JSON pointer into the first record
        json value;
    } cases[] = {
        {"seven fields are skipped", "0, A, 1, 2, 3, 4, 5\n", "", json::array()},
        {"nine fields: encoder only",
         "1, B, 30, 1, 2, 50, 5, x, 12\n",
         "/0/engines",
         {{"3D", 30.0}, {"VideoDecode", 0.0}, {"VideoEncode", 12.0}}},
        {"ten fields: both",
         "1, B, 30, 1, 2, 50, 5, x, 12, 7\r\n",
         "/0/engines",
         {{"3D", 30.0}, {"VideoDecode", 7.0}, {"VideoEncode", 12.0}}},
        {"temperature [N/A] is null", "0, A, 5, 1, 2, [N/A], 5, x\n", "/0/temp", nullptr},
        {"use [N/A] is 0", "0, A, [N/A], 1, 2, 3, 5, x\n", "/0/util", 0.0},
        {"not finite is null", "0, A, nan, 1, inf, 3, 5, x\n", "/0/util", nullptr},
        {"a comma in the name shifts the fields", "0, Tesla, V100, 20, 1, 2, 3, 4, x\n",
         "/0/driver", "3"},
        {"id from field 0", "3, A, 5, 1, 2, 3, 5, x\n", "/0/id", "nv3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json got = nvidia(c.line);
        // An empty key compares the whole array, as the skipped line leaves no record to point
        // into. Otherwise at() throws on a missing key, so an absent field cannot pass for null.
        if (c.key.empty())
            EXPECT_EQ(got, c.value);
        else
            EXPECT_EQ(got.at(json::json_pointer(c.key)), c.value);
    }
    // The blank line in the middle adds no record, and the last line counts without a final line
    // feed.
    EXPECT_EQ(parse_nvidia_adapters("0, A, 1, 2, 3, 4, 5, x\n\n1, B, 1, 2, 3, 4, 5, y").size(), 2u);
}

TEST(NvidiaProcesses, HighestUsePerProcess) {
    std::string text = "# gpu         pid  type    sm   mem   enc   dec   command\n"
                       "# Idx           #   C/G     %     %     %     %   name\n"
                       "    0       1234     C     7     3     -     -   python\n"
                       "    1       1234     C    30     9     -     -   python\n"
                       "    0       5678     G     -     -     -     -   Xorg\n"
                       "    0      +4321     G     2     1     -     -   firefox\n"
                       "    0  4294967296     G     9     1     -     -   overflow\n"
                       "    0         -     -     -     -     -     -   -\n"
                       "    0       777\n";
    // Process 1234 runs on both adapters with 7 and 30, and the higher one stays. The key is the
    // parsed pid, so "+4321" becomes "4321"; 4294967296 does not fit 32 bits and is dropped. A use
    // of "-" leaves no entry at all, which is why 5678 is missing.
    EXPECT_EQ(parse_nvidia_processes(text),
              (std::map<std::string, double>{{"1234", 30}, {"4321", 2}}));
    // A use that reads as "nan" leaves what was there (0 when nothing was).
    auto nan = parse_nvidia_processes("0 99 C 5 0\n0 99 C nan 0\n0 98 C nan 0\n");
    EXPECT_EQ(nan, (std::map<std::string, double>{{"98", 0}, {"99", 5}}));
}

// card0: Intel with a device link and a sensor; card1: NVIDIA (listed by nvidia-smi);
// card2: AMD with use and memory, no sensor; card3: nothing readable; connectors and
// render nodes that are not adapters.
void make_drm_tree(const TempTree& t) {
    // The sensor file holds thousandths of a degree, so 51000 is expected back as 51.0. The last
    // part of the device folder's path, 0000:00:02.0, is expected as the location.
    t.file("devices/pci0000:00/0000:00:02.0/vendor", "0x8086\n");
    t.file("devices/pci0000:00/0000:00:02.0/hwmon/hwmon3/temp1_input", "51000\n");
    // The target is resolved from drm/card0, so two steps up lead to the root of the tree, where
    // devices lies.
    t.link("drm/card0/device", "../../devices/pci0000:00/0000:00:02.0");
    t.file("devices/pci0000:00/0000:01:00.0/vendor", "0x10de\n");
    t.link("drm/card1/device", "../../devices/pci0000:00/0000:01:00.0");
    // No line feed at the end here, unlike the other vendor files: the reader must cope with both.
    t.file("devices/pci0000:00/0000:03:00.0/vendor", "0x1002");
    t.file("devices/pci0000:00/0000:03:00.0/gpu_busy_percent", "37\n");
    t.file("devices/pci0000:00/0000:03:00.0/mem_info_vram_used", "1073741824\n");
    t.file("devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "8589934592\n");
    t.link("drm/card2/device", "../../devices/pci0000:00/0000:03:00.0");
    t.dir("drm/card3");
    // This connector and the render node below link to card0's device, so accepting either name
    // would report the same adapter twice.
    t.link("drm/card0-DP-1/device", "../../devices/pci0000:00/0000:00:02.0");
    t.link("drm/renderD128/device", "../../devices/pci0000:00/0000:00:02.0");
    t.file("drm/version", "drm 1.1.0 20060810\n");
}

// The order in which a folder is listed is not fixed, so records are compared without order. A
// multiset rather than a set keeps duplicates, so an adapter reported twice fails the test.
// Comparing text works because json writes its keys in sorted order.
std::multiset<std::string> dumps(const json& list) {
    std::multiset<std::string> out;
    for (const auto& g : list)
        out.insert(g.dump());
    return out;
}

TEST(DrmAdapters, FixtureTree) {
    TempTree t;
    make_drm_tree(t);
    GpuSample s;
    s.gpus = read_drm_adapters(t.path("drm"));
    // card1 is absent because adapters of vendor 0x10de are left to nvidia-smi. An unreadable
    // figure is null here, not 0, and card2's memory is already in bytes, so it is passed on
    // unscaled.
    EXPECT_EQ(
        dumps(gpu_sample_json(s)["gpus"]),
        (std::multiset<std::string>{
            R"({"ded_total":null,"ded_used":null,"engines":{"3D":null},"id":"card0","location":"0000:00:02.0","name":"Intel Graphics","temp":51.0,"util":null,"vendor":"0x8086"})",
            R"({"ded_total":8589934592.0,"ded_used":1073741824.0,"engines":{"3D":37.0},"id":"card2","location":"0000:03:00.0","name":"AMD Radeon","temp":null,"util":37.0,"vendor":"0x1002"})",
            R"({"ded_total":null,"ded_used":null,"engines":{"3D":null},"id":"card3","location":null,"name":"GPU","temp":null,"util":null,"vendor":""})",
        }));
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(read_drm_adapters(t.path("no-such-folder")).empty());
}

// A stand-in for nvidia-smi that logs its arguments and answers by its first one.
void make_nvidia_smi(const TempTree& t, bool with_adapter) {
    // The shell command "true" prints nothing and succeeds, which stands for a working nvidia-smi
    // that finds no adapter.
    std::string query =
        with_adapter
            ? "echo '0, NVIDIA RTX A2000, 35, 512, 6144, 52, 550.54, 00000000:01:00.0, 4, 1'"
            : "true";
    // The shell's printf repeats its format for each argument, so a call with two arguments logs
    // "a|b|" and the echo ends the line. The pmon answer lists process 4242 twice, with 12 and 40,
    // so that the reply shows which one is kept.
    t.program("bin/nvidia-smi",
              "#!/bin/sh\n"
              "printf '%s|' \"$@\" >> \"" +
                  t.path("nvidia-smi.log") +
                  "\"\n"
                  "echo >> \"" +
                  t.path("nvidia-smi.log") +
                  "\"\n"
                  "case \"$1\" in\n"
                  "  --query-gpu=*) " +
                  query +
                  " ;;\n"
                  "  pmon) printf '# gpu pid type sm\\n    0  4242  C  12  3\\n    0  4242  C  40  "
                  "3\\n' ;;\n"
                  "esac\n");
}

TEST(GpuSampler, StandInAndFixtureTree) {
    TempTree t;
    make_drm_tree(t);
    make_nvidia_smi(t, true);
    // The sampler thread reads PATH while it runs, so this test leaves it set rather
    // than change it under the thread's feet; the folder is gone after the test.
    ::setenv("PATH", (t.path("bin") + ":" + ::getenv("PATH")).c_str(), 1);

    auto* cache = new GpuCache(t.path("drm"), 20ms);
    // Before the sampler runs, the cache holds its first value: both lists empty and no "t".
    EXPECT_EQ(gpu_cache_reply(*cache), json::parse(R"({"gpus":[],"procs":{}})"));
    ASSERT_TRUE(cache->start_sampler());
    // The sampler works on its own thread, so the reply may only be read once one sample is
    // complete; 60 s is a limit for slow machines, against an interval of 20 ms.
    ASSERT_TRUE(cache->wait_for_samples(1, 60s));
    json reply = gpu_cache_reply(*cache);
    delete cache; // stops the sampler at its next wake-up

    // One adapter from nvidia-smi plus card0, card2 and card3. The nvidia-smi record comes first;
    // the others follow in folder order, which is not fixed, so their ids are collected in a set.
    ASSERT_EQ(reply["gpus"].size(), 4u);
    EXPECT_EQ(reply["gpus"][0],
              json::parse(R"({"ded_total":6442450944.0,"ded_used":536870912.0,"driver":"550.54",
        "engines":{"3D":35.0,"VideoDecode":1.0,"VideoEncode":4.0},"id":"nv0","location":"00000000:01:00.0",
        "name":"NVIDIA RTX A2000","temp":52.0,"util":35.0,"vendor":"nvidia"})"));
    std::set<std::string> drm_ids;
    for (size_t i = 1; i < reply["gpus"].size(); ++i)
        drm_ids.insert(reply["gpus"][i]["id"]);
    EXPECT_EQ(drm_ids, (std::set<std::string>{"card0", "card2", "card3"}));
    EXPECT_EQ(reply["procs"], json::parse(R"({"4242":40.0})"));
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The clock is read after the sample was taken, so the sample's time cannot be later. The
    // lower bound is wide and mainly proves that the time is in seconds since the epoch.
    EXPECT_LE(reply["t"].get<int64_t>(), now);
    EXPECT_GT(reply["t"].get<int64_t>(), now - 600);

    std::string log = read_file(t.path("nvidia-smi.log")).value_or("");
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_EQ(first, nvidia_query_arguments()[0] + "|" + nvidia_query_arguments()[1] + "|");
    // The leading line feed means that pmon starts a log line after an earlier one: adapters are
    // queried before processes.
    EXPECT_NE(log.find("\npmon|-c|1|-s|u|\n"), std::string::npos) << log;
}

TEST(GpuSampler, NoNvidiaAdapterNoProcessQuery) {
    TempTree t;
    make_nvidia_smi(t, false);
    ::setenv("PATH", (t.path("bin") + ":" + ::getenv("PATH")).c_str(), 1);
    // Called directly rather than through the cache, so no thread is involved. The drm folder was
    // never made, which leaves nvidia-smi as the one possible source of adapters.
    GpuSample s = sample_gpus(t.path("drm"));
    EXPECT_TRUE(s.gpus.empty());
    EXPECT_TRUE(s.procs.empty());
    // A sample that found nothing still carries its time, unlike the first value of a cache.
    EXPECT_TRUE(s.t.has_value());
    std::string log = read_file(t.path("nvidia-smi.log")).value_or("");
    EXPECT_EQ(log.find("pmon"), std::string::npos) << log;
}

TEST(GpuCacheReply, PoisonedLockGivesAnEmptyList) {
    GpuCache cache("/nonexistent");
    try {
        // The guard needs a name: a temporary would release the lock before the throw. Here the
        // exception unwinds through the held guard, which poisons the lock.
        auto g = cache.value().lock("");
        throw std::runtime_error("failed while holding the cache");
    } catch (const std::runtime_error&) {
    }
    // After poisoning the reply has neither "procs" nor "t", unlike the first value of a healthy
    // cache.
    EXPECT_EQ(gpu_cache_reply(cache).dump(), R"({"gpus":[]})");
}

TEST(GpusCommand, ACopyOfTheCacheEvenWithAPoisonedState) {
    auto cell = std::make_shared<SysmonStateCell>(take_first_sample());
    try {
        auto g = cell->lock("busy");
        throw std::runtime_error("failed while holding the state");
    } catch (const std::runtime_error&) {
    }
    auto r = commands::sysmon_gpus(*cell);
    // Checked before the possible skip, so even a machine with adapters proves that a poisoned
    // state does not make the command fail.
    ASSERT_TRUE(r.has_value());
    if (std::filesystem::exists("/sys/class/drm"))
        GTEST_SKIP() << "this machine has graphics adapters";
    // No nvidia-smi and no DRM folder here: the first value, or a sample just as empty.
    EXPECT_EQ((*r)["gpus"], json::array());
    EXPECT_EQ((*r)["procs"], json::object());
}

} // namespace
} // namespace velto::system_monitor
