// Self-update on real files in a temporary TMPDIR: progress, the signature
// check with the test key, and what is started (or not) by install.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "main/update.hpp"
#include "signing.hpp"
#include "velto/build_config.hpp"
#include "window_shell/application.hpp"

namespace velto::shell {
namespace {

using namespace velto::test;
using namespace std::chrono_literals;
using commands::velto_update_begin;
using commands::velto_update_chunk;
using nlohmann::json;

// A success gets a text of its own, so an unexpected one shows up as a readable mismatch instead
// of an access to an error that isn't there.
template <class T> std::string error_of(const Result<T>& r) {
    return r ? std::string("<success>") : r.error().text;
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before being compared.
    std::sort(names.begin(), names.end());
    return names;
}

// What the data limit counts of this process now (VmData of /proc/self/status), in bytes.
rlim_t data_in_use() {
    std::string status = read_file("/proc/self/status");
    size_t at = status.find("VmData:");
    // Skips the 7 characters of "VmData:"; stoull passes over the blanks and stops before the
    // unit. The figure is in units of 1024 bytes, hence the factor. 0 means the line was not
    // found.
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7)) * 1024;
}

class RecordingSink : public EventSink {
  public:
    Result<void> emit(std::string_view name, std::string payload) override {
        // Recorded before the failure is returned, so a test can count an emit that failed.
        events.emplace_back(std::string(name), std::move(payload));
        if (failing)
            return fail("the app is shutting down");
        return {};
    }
    std::vector<std::pair<std::string, std::string>> events;
    bool failing = false;
};

struct PercentCase {
    const char* name;
    uint64_t received, total;
    int32_t expected;
};

TEST(UpdatePercent, Table) {
    // An unknown total of 0 gives -1. Halves round up: 3 of 8 is 37.5 and gives 38, and 1 of 200
    // is 0.5 and gives 1, but 1 of 201 is just below and gives 0. Rounding may show 100 before the
    // end, as for 199 of 200. With UINT64_MAX a multiplication by 100 in 64 bits would overflow,
    // so those rows hold the arithmetic to account.
    const PercentCase cases[] = {
        {"no total", 5, 0, -1},
        {"nothing yet", 0, 8, 0},
        {"37.5 rounds away from zero", 3, 8, 38},
        {"one third", 1, 3, 33},
        {"two thirds", 2, 3, 67},
        {"a half percent rounds up", 1, 200, 1},
        {"just under a half percent", 1, 201, 0},
        {"complete", 8, 8, 100},
        {"beyond the total is capped", 10, 8, 100},
        {"largest counts", UINT64_MAX, UINT64_MAX, 100},
        {"largest beyond a tiny total", UINT64_MAX, 1, 100},
        {"99.5 rounds to 100", 199, 200, 100},
        {"99.4", 994, 1000, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_percent(c.received, c.total), c.expected);
    }
}

TEST(UpdateProgressPayload, KeysInOrderWithoutSpaces) {
    // The order is received, total, percent. A default nlohmann::json object sorts its keys and
    // would put percent first. The largest counts must appear digit for digit, without passing
    // through a double.
    EXPECT_EQ(update_progress_payload(3, 8, 38), R"({"received":3,"total":8,"percent":38})");
    EXPECT_EQ(update_progress_payload(3, 0, -1), R"({"received":3,"total":0,"percent":-1})");
    EXPECT_EQ(update_progress_payload(UINT64_MAX, UINT64_MAX, 100),
              R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

TEST(UpdateKeys, WellFormedTable) {
    const std::string k1(64, 'a');
    const std::string k2 = std::string(62, '0') + "Ff";
    struct Case {
        const char* name;
        std::string list;
        bool ok;
        size_t keys;
    } cases[] = {
        {"empty", "", true, 0},
        {"one key", k1, true, 1},
        {"two keys with spaces", " " + k1 + " , " + k2 + " ", true, 2},
        {"empty items", "," + k1 + ",,", true, 1},
        {"too short", k1.substr(1), false, 0},
        {"too long", k1 + "a", false, 0},
        {"not hex", std::string(63, 'a') + "g", false, 0},
        {"a bad item beside a good one", k1 + ",xyz", false, 1},
        {"tab is no separator", k1 + "\t", false, 0},
    };
    // Both functions see the same list but answer differently: one bad item makes the whole list
    // ill-formed, while parsing still yields the good key beside it. Empty items and spaces around
    // a key are ignored by both; a tab is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_keys_well_formed(c.list), c.ok);
        EXPECT_EQ(parse_update_keys(c.list).size(), c.keys);
    }
    // The check also has to work at compile time, which these two lines require.
    static_assert(update_keys_well_formed(""));
    static_assert(!update_keys_well_formed("abc"));
    auto parsed = parse_update_keys(k2);
    ASSERT_EQ(parsed.size(), 1u);
    // k2 is 62 zeros followed by "Ff", so the first of the 32 bytes is 0 and the last is 0xff,
    // with upper and lower case digits mixed.
    EXPECT_EQ(parsed[0][0], 0);
    EXPECT_EQ(parsed[0][31], 0xff);
}

TEST(UpdateSignature, AcceptsOnlyAValidSignatureUnderATrustedKey) {
    PKey test_key = test_update_key();
    PKey other_key = fresh_key();
    const std::string trusted = test_update_public_hex();
    // Ties the two key files together. If they did not match, the rows below would fail as bad
    // signatures and hide the real cause.
    ASSERT_EQ(trusted, public_hex(test_key.get()));
    const std::string package = "#!/bin/sh\necho new version\n";
    const std::string good = sign_base64(test_key.get(), package);
    std::string flipped = sign_raw(test_key.get(), package);
    // Changes one bit and keeps the length, so this case fails in the verification itself and not
    // for its size.
    flipped[10] ^= 1;

    // Three refusals are told apart: no usable key, no signature, and a bad one. Malformed keys
    // count as none, and an empty signature as missing. Line breaks inside the base64 are
    // tolerated. The wrong lengths are 63 and 65 bytes instead of 64. An empty package is
    // acceptable if its signature is valid.
    struct Case {
        const char* name;
        std::string package;
        std::optional<std::string> signature;
        std::string keys;
        std::string expected; // "" for success
    } cases[] = {
        {"valid", package, good, trusted, ""},
        {"valid, second of two keys", package, good, public_hex(other_key.get()) + "," + trusted,
         ""},
        {"valid with line breaks in the base64", package,
         good.substr(0, 40) + "\n" + good.substr(40), trusted, ""},
        {"no key configured", package, good, "", "update refused: no trusted update key"},
        {"only malformed keys", package, good, "abc", "update refused: no trusted update key"},
        {"no signature", package, std::nullopt, trusted, "update refused: missing signature"},
        {"empty signature", package, "", trusted, "update refused: missing signature"},
        {"one byte of the package changed", package + " ", good, trusted,
         "update refused: bad signature"},
        {"signature bit flipped", package, encode_base64(flipped), trusted,
         "update refused: bad signature"},
        {"signed by an untrusted key", package, sign_base64(other_key.get(), package), trusted,
         "update refused: bad signature"},
        {"signature too short", package, encode_base64(sign_raw(test_key.get(), package).substr(1)),
         trusted, "update refused: bad signature"},
        {"signature too long", package, encode_base64(sign_raw(test_key.get(), package) + "x"),
         trusted, "update refused: bad signature"},
        {"signature not base64", package, "not-base64!", trusted, "update refused: bad signature"},
        {"empty package", "", sign_base64(test_key.get(), ""), trusted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_update_signature(
            {reinterpret_cast<const unsigned char*>(c.package.data()), c.package.size()},
            c.signature, c.keys);
        // Success is turned into the empty string, which is what the passing rows expect.
        EXPECT_EQ(r ? std::string() : r.error().text, c.expected);
    }
}

// ---- the commands on real files ----

class Update : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        write_file(bin() / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                       (env.root() / "xdg-open.log").string() + "\"\n",
                   0755);
        ::setenv("PATH", (bin().string() + ":" + std::getenv("PATH")).c_str(), 1);
        ::setenv("UPDATE_MARKER", marker().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("UPDATE_MARKER"); }

    fs::path bin() const { return env.root() / "bin"; }
    // Where begin puts a download unless another user holds that name; then it makes a folder with
    // a suffix instead.
    fs::path folder() const { return env.tmp() / "velto-update"; }
    fs::path marker() const { return env.root() / "marker"; }

    // Begins `name` with `signature` and streams `package` in pieces of up to 1000 bytes.
    void stream(const std::string& name, const std::string& package,
                std::optional<std::string> signature,
                std::optional<uint64_t> total = std::nullopt) {
        ASSERT_TRUE(velto_update_begin(slot, name, total, signature));
        // substr shortens the last piece: 2500 bytes go out as 1000, 1000 and 500. An empty
        // package sends no piece at all.
        for (size_t at = 0; at < package.size(); at += 1000)
            ASSERT_TRUE(velto_update_chunk(sink, slot, encode_base64(package.substr(at, 1000))));
    }

    // An exit function that records its call; `token` tells whether a quit
    // thread holds it.
    std::function<void(int)> exit_app() {
        // Both pointers are copied into the function. The fixture keeps one reference to the
        // token, so a use count of 1 means that no copy of the function is alive any more, neither
        // in a thread nor elsewhere.
        return [token = token, promise = promise](int code) { promise->set_value(code); };
    }

    bool wait_for_marker() {
        // At most 1000 rounds of 10 ms, about 10 seconds, so an installer that was not started
        // ends in a failed check and not in a hang.
        for (int i = 0; i < 1000; ++i) {
            if (fs::exists(marker()))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    TempEnv env;
    UpdateSlot slot;
    RecordingSink sink;
    // The private key and the public keys below belong together, so what a test signs with key is
    // trusted under keys.
    PKey key = test_update_key();
    std::string keys = test_update_public_hex();
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::shared_ptr<std::promise<int>> promise = std::make_shared<std::promise<int>>();
};

TEST_F(Update, BeginCleansTheNameAndMakesAPrivateFolder) {
    // Only the last component of the name counts, with its case kept, so the ../ parts can't lead
    // out of the folder.
    auto r = velto_update_begin(slot, "../../x/Setup.EXE", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, json((folder() / "Setup.EXE").string()));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(error_of(velto_update_begin(slot, "notes.txt", 1, std::nullopt)),
              "unsupported installer kind");
    EXPECT_EQ(error_of(velto_update_begin(slot, "...", 1, std::nullopt)), "bad installer name");
    // The two refused begins must leave the earlier download in place. g is the result of locking,
    // *g the guard and **g the download, which may be absent.
    auto g = slot.lock("x");
    ASSERT_TRUE(g && **g);
    EXPECT_EQ((**g)->file.path, (folder() / "Setup.EXE").string());
}

// The refusals themselves are the download folder's (sorvan download tests):
// here, that begin follows them.
TEST_F(Update, BeginUsesAFreshFolderWhenTheNamedOneIsPlanted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    // The name and the mode are what begin would make itself; only the owner is wrong, so the
    // owner alone has to cause the detour.
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0700);
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    auto r = velto_update_begin(slot, "a.AppImage", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error().text;
    const fs::path path = r->get<std::string>();
    EXPECT_EQ(path.filename(), "a.AppImage");
    // The path is <tmp>/velto-update-<suffix>/a.AppImage, so two steps up from the file is the
    // temporary folder.
    EXPECT_EQ(path.parent_path().parent_path(), env.tmp());
    EXPECT_TRUE(path.parent_path().filename().string().starts_with("velto-update-"));
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    // Begin must neither use nor touch the other user's folder.
    EXPECT_TRUE(fs::is_empty(folder()));
    ASSERT_TRUE(velto_update_chunk(sink, slot, "YWJj"));
    EXPECT_EQ(read_file(path), "abc");
}

// The download folder taken over after begin by another user, once a tmp
// cleaner removed it: no piece reaches their file, and the next begin makes a
// fresh folder of our own.
TEST_F(Update, AFolderTakenOverAfterBeginIsNeverWrittenInto) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    struct Case {
        const char* name;
        Takeover how;
    } cases[] = {
        {"a folder of theirs", Takeover::Folder},
        {"a link of theirs", Takeover::Link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the temporary folder so that begin gets the plain name velto-update again. After
        // the first row that name belongs to another user, and the takeover below is aimed at it.
        for (const auto& e : fs::directory_iterator(env.tmp()))
            fs::remove_all(e.path());
        ASSERT_TRUE(velto_update_begin(slot, "u.AppImage", std::nullopt, std::nullopt));
        ASSERT_EQ(velto_update_chunk(sink, slot, "YWJj").value(), json(3));
        // The swap comes between two pieces, when the file has already been written once, so the
        // second piece has to notice it on its own.
        const fs::path theirs = take_over_folder(folder(), {}, "u.AppImage", c.how);
        sink.events.clear();

        EXPECT_EQ(error_of(velto_update_chunk(sink, slot, "ZGVm")),
                  "No such file or directory (os error 2)");
        // A piece that was not written must not be reported as progress.
        EXPECT_TRUE(sink.events.empty());
        EXPECT_EQ(error_of(install_update(slot, keys, exit_app())), "incomplete download");
        {
            // The inner block gives the slot back before the begin further down, which needs it.
            auto g = slot.lock("x");
            ASSERT_TRUE(g && **g);
            // The refused piece is not counted: 3 bytes from the first piece, not 6.
            EXPECT_EQ((**g)->received, 3u);
        }
        EXPECT_TRUE(untouched_foreign_file(theirs));

        auto again = velto_update_begin(slot, "u.AppImage", std::nullopt, std::nullopt);
        ASSERT_TRUE(again) << again.error().text;
        const fs::path fresh = fs::path(again->get<std::string>()).parent_path();
        EXPECT_EQ(fresh.parent_path(), env.tmp());
        EXPECT_TRUE(fresh.filename().string().starts_with("velto-update-")) << fresh;
        EXPECT_EQ(mode_of(fresh), 0700u);
        // The reply is 3 again, not 6, because a new begin starts the count over.
        EXPECT_EQ(velto_update_chunk(sink, slot, "ZGVm").value(), json(3));
        EXPECT_EQ(read_file(fresh / "u.AppImage"), "def");
        EXPECT_TRUE(untouched_foreign_file(theirs));
    }
    EXPECT_EQ(token.use_count(), 1) << "a quit thread was started";
}

TEST_F(Update, ChunksReportProgressToEveryPage) {
    ASSERT_TRUE(velto_update_begin(slot, "u.AppImage", std::nullopt, std::nullopt));
    // The reply is the running total, not the size of the piece: 3, then 3 + 5 = 8.
    EXPECT_EQ(velto_update_chunk(sink, slot, encode_base64("abc")).value(), json(3));
    EXPECT_EQ(velto_update_chunk(sink, slot, encode_base64("defgh")).value(), json(8));
    // A piece of no bytes still opens the file and reports.
    EXPECT_EQ(velto_update_chunk(sink, slot, "").value(), json(8));
    using E = std::pair<std::string, std::string>;
    // Without a total the events carry 0 and a percent of -1, whatever has been received.
    EXPECT_EQ(
        sink.events,
        (std::vector<E>{{"velto://update-progress", R"({"received":3,"total":0,"percent":-1})"},
                        {"velto://update-progress", R"({"received":8,"total":0,"percent":-1})"},
                        {"velto://update-progress", R"({"received":8,"total":0,"percent":-1})"}}));
    EXPECT_EQ(read_file(folder() / "u.AppImage"), "abcdefgh");

    sink.events.clear();
    // The same name again, now with a total of 8, so the percentages become real: 3 of 8 gives 38.
    ASSERT_TRUE(velto_update_begin(slot, "u.AppImage", 8, std::nullopt));
    EXPECT_EQ(read_file(folder() / "u.AppImage"), ""); // truncated, count reset
    EXPECT_EQ(velto_update_chunk(sink, slot, encode_base64("abc")).value(), json(3));
    EXPECT_EQ(velto_update_chunk(sink, slot, encode_base64("defgh")).value(), json(8));
    // A piece beyond the announced total is still written and counted, with the percent held at
    // 100. The mismatch of 10 against 8 is refused only at install.
    EXPECT_EQ(velto_update_chunk(sink, slot, encode_base64("ij")).value(), json(10));
    EXPECT_EQ(sink.events,
              (std::vector<E>{
                  {"velto://update-progress", R"({"received":3,"total":8,"percent":38})"},
                  {"velto://update-progress", R"({"received":8,"total":8,"percent":100})"},
                  {"velto://update-progress", R"({"received":10,"total":8,"percent":100})"}}));
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())), "size mismatch");

    sink.events.clear();
    ASSERT_TRUE(velto_update_begin(slot, "u.AppImage", 3, std::nullopt));
    // Decoding ends at the equals sign and ignores what follows, so one byte arrives: 1 of 3 gives
    // 33.
    ASSERT_TRUE(velto_update_chunk(sink, slot, "YQ=garbage!"));
    EXPECT_EQ(read_file(folder() / "u.AppImage"), "a");
    EXPECT_EQ(sink.events.back().second, R"({"received":1,"total":3,"percent":33})");
}

TEST_F(Update, AFailedEmitDoesNotFailTheChunk) {
    ASSERT_TRUE(velto_update_begin(slot, "u.AppImage", std::nullopt, std::nullopt));
    sink.failing = true;
    // The piece is on disk by the time the event goes out, so the reply still counts its 3 bytes.
    EXPECT_EQ(velto_update_chunk(sink, slot, "YWJj").value(), json(3));
    EXPECT_EQ(sink.events.size(), 1u);
}

TEST_F(Update, OutOfOrderAndBrokenPieces) {
    // The base64 is decoded before the slot is looked at: a broken piece is called bad even with
    // no download begun. "YQ" without padding is accepted and gets as far as the missing download.
    EXPECT_EQ(error_of(velto_update_chunk(sink, slot, "YQ")), "no download in progress");
    EXPECT_EQ(error_of(velto_update_chunk(sink, slot, "YW-j")), "bad base64");
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())), "no download in progress");
    EXPECT_TRUE(sink.events.empty());

    ASSERT_TRUE(velto_update_begin(slot, "u.AppImage", std::nullopt, std::nullopt));
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())), "incomplete download"); // 0 bytes
    ASSERT_TRUE(velto_update_chunk(sink, slot, "YWJj"));
    // The file disappears between two pieces. The next piece must fail and not create it anew,
    // since a new file would lack the first 3 bytes.
    fs::remove(folder() / "u.AppImage");
    EXPECT_EQ(error_of(velto_update_chunk(sink, slot, "YWJj")),
              "No such file or directory (os error 2)");
    EXPECT_FALSE(exists_no_follow(folder() / "u.AppImage"));
    // Only the first piece was reported.
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())), "incomplete download");
    auto g = slot.lock("x");
    ASSERT_TRUE(g && **g);
    // The count stays at 3, so it tells what was written before the file went away.
    EXPECT_EQ((**g)->received, 3u);
}

TEST_F(Update, PoisonedSlot) {
    try {
        // The guard is destroyed while the exception unwinds, which marks the slot as poisoned.
        // From then on begin, chunk and install each refuse.
        auto g = slot.lock("x");
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(error_of(velto_update_begin(slot, "u.AppImage", std::nullopt, std::nullopt)),
              "state poisoned");
    EXPECT_EQ(error_of(velto_update_chunk(sink, slot, "YWJj")), "state poisoned");
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())), "state poisoned");
}

TEST_F(Update, SignedImageIsStartedFromTheCheckedCopyAndTheShellQuits) {
    const std::string package = read_file(VELTO_MARKER_PROGRAM);
    // Larger than one piece of stream(), so the package is put together from several writes.
    ASSERT_GT(package.size(), 1000u);
    stream("Velto-9.12.AppImage", package, sign_base64(key.get(), package), package.size());
    const fs::path download = folder() / "Velto-9.12.AppImage";
    // Noted before install, to show afterwards that install left the mode of the download alone.
    const mode_t download_mode = mode_of(download);
    // Taken before install is called, so the time measured at the end can't come out shorter than
    // the delay that install sets off.
    const auto started = std::chrono::steady_clock::now();
    auto r = install_update(slot, keys, exit_app());
    ASSERT_TRUE(r) << r.error().text;
    // A copy in a folder of its own in the download folder, under its own name.
    const fs::path copy = r->get<std::string>();
    EXPECT_EQ(copy.filename(), "Velto-9.12.AppImage");
    EXPECT_EQ(copy.parent_path().parent_path(), folder());
    EXPECT_TRUE(copy.parent_path().filename().string().starts_with(".installing-"));
    EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
    EXPECT_EQ(mode_of(copy), 0755u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print a whole binary.
    EXPECT_TRUE(read_file(copy) == package) << "other bytes at " << copy;
    // The page's own file is left as it was: same bytes, never made executable.
    EXPECT_TRUE(read_file(download) == package);
    EXPECT_EQ(mode_of(download), download_mode);
    EXPECT_EQ(mode_of(download) & 0111, 0u);
    ASSERT_TRUE(wait_for_marker());
    // No arguments; a binary keeps no descriptor of ours, not even its own file.
    EXPECT_EQ(read_file(marker()), "argc=0\nfds=0 1 2 \n");

    auto quit = promise->get_future();
    // The 30 seconds are only a bound against hanging; the length of the delay is tested below.
    ASSERT_EQ(quit.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(quit.get(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, kQuitDelay);
    auto g = slot.lock("x");
    ASSERT_TRUE(g);
    EXPECT_FALSE(**g) << "the slot still names the started file";
}

// What a page may still send in the 0.9 s before the shell quits never
// reaches the started file: a begin of the same name makes a new file.
TEST_F(Update, AStartedPackageIsOutOfReachOfLaterCommands) {
    // The script only creates an empty marker, so its existence is the whole signal.
    const std::string package = "#!/bin/sh\n: > \"$UPDATE_MARKER\"\n";
    stream("Velto.AppImage", package, sign_base64(key.get(), package));
    auto r = install_update(slot, keys, exit_app());
    ASSERT_TRUE(r) << r.error().text;
    const fs::path copy = r->get<std::string>();
    struct stat running {};
    // Remembers the inode of the started copy, to compare it with the file of the next download.
    ASSERT_EQ(::stat(copy.c_str(), &running), 0);

    // A successful install empties the slot, so a late piece or a second install finds no
    // download.
    EXPECT_EQ(error_of(velto_update_chunk(sink, slot, encode_base64("echo page"))),
              "no download in progress");
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())), "no download in progress");
    auto again = velto_update_begin(slot, "Velto.AppImage", std::nullopt, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, json((folder() / "Velto.AppImage").string()));
    ASSERT_TRUE(velto_update_chunk(sink, slot, encode_base64("echo page")));
    struct stat fresh {};
    ASSERT_EQ(::stat((folder() / "Velto.AppImage").c_str(), &fresh), 0);
    // Both files exist at this point, so different inode numbers mean two files and not one that
    // was rewritten.
    EXPECT_NE(fresh.st_ino, running.st_ino);
    EXPECT_EQ(read_file(copy), package);
    EXPECT_EQ(read_file(folder() / "Velto.AppImage"), "echo page");
    // The second download was begun without a signature, so it can't be started on the strength of
    // the first one.
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())),
              "update refused: missing signature");
    EXPECT_TRUE(wait_for_marker()) << "the signed script did not run";
}

// The check maps the file instead of reading it into memory: with the data
// limit of the process (which counts heap and private writable mappings, not
// a read-only mapping of a file) far below the package's size, a package of
// 64 MiB still installs.
TEST_F(Update, TheSignatureIsCheckedWithoutCopyingThePackageIntoMemory) {
    constexpr size_t kSize = 64 << 20;
    constexpr size_t kPiece = 4 << 20;
    // The filler after "exit 0" is one long comment line, so the package stays a valid script at
    // its full size.
    std::string package = "#!/bin/sh\nexit 0\n";
    package.resize(kSize, '#');
    ASSERT_TRUE(velto_update_begin(slot, "Big.AppImage", kSize, sign_base64(key.get(), package)));
    // 64 MiB in pieces of 4 MiB makes 16 rounds. The string is released afterwards, so its memory
    // does not count towards the limit set below.
    for (size_t at = 0; at < kSize; at += kPiece)
        ASSERT_TRUE(velto_update_chunk(sink, slot, encode_base64(package.substr(at, kPiece))));
    package.clear();
    package.shrink_to_fit();

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The limit is set in a child process, so it does not burden the tests that follow. The
    // child's result comes back as text through the pipe.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // The limit becomes what is in use now plus 24 MiB. A copy of the 64 MiB package on the
        // heap would exceed it, and the failed allocation would arrive as an exception.
        struct rlimit limit {};
        ::getrlimit(RLIMIT_DATA, &limit);
        // Room for the quit thread's stack (8 MiB) and the check's own needs.
        limit.rlim_cur = data_in_use() + (24 << 20);
        ::setrlimit(RLIMIT_DATA, &limit);
        std::string text;
        // An exception is turned into text as well, so the parent can show why the child failed.
        try {
            auto r = install_update(slot, keys, [](int) {});
            text = r ? "installed" : r.error().text;
        } catch (const std::exception& e) {
            text = std::string("threw: ") + e.what();
        }
        ssize_t ignored = ::write(report[1], text.data(), text.size());
        (void)ignored;
        // Leaves without running destructors or the test framework's exit code, which belong to
        // the parent; the temporary tree, for one, is still needed there.
        _exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    // read() returns 0 only when no write end is open any more, which is why the parent closes its
    // own first.
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(text, "installed");
}

TEST_F(Update, SignedScriptImageRuns) {
    const std::string package = "#!/bin/sh\necho \"script $#\" > \"$UPDATE_MARKER\"\n";
    stream("u.AppImage", package, sign_base64(key.get(), package));
    auto r = install_update(slot, keys, exit_app());
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_TRUE(wait_for_marker());
    // The shell creates the marker when it sets up the redirection and fills it only afterwards,
    // so an existing marker may still be empty. This waits up to one more second for its text.
    for (int i = 0; i < 100 && read_file(marker()).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // The 0 is the script's argument count: it is started without arguments.
    EXPECT_EQ(read_file(marker()), "script 0\n");
}

TEST_F(Update, RefusedPackagesStartNothing) {
    const std::string package = "#!/bin/sh\necho ran > \"$UPDATE_MARKER\"\n";
    PKey other = fresh_key();
    // tamper changes the file after it has been streamed and before install; a null one leaves it
    // as it is. The overwritten file keeps its length and fails on the signature, while the
    // shortened one and the link are refused as incomplete. The link leads to the right bytes, so
    // it is the link itself that is refused.
    struct Case {
        const char* name;
        std::optional<std::string> signature;
        std::string keys;
        std::function<void(const fs::path&)> tamper;
        std::string expected;
    } cases[] = {
        {"unsigned", std::nullopt, keys, nullptr, "update refused: missing signature"},
        {"signed by another key", sign_base64(other.get(), package), keys, nullptr,
         "update refused: bad signature"},
        {"no trusted key in the build", sign_base64(key.get(), package), "", nullptr,
         "update refused: no trusted update key"},
        {"bytes changed on disk after streaming", sign_base64(key.get(), package), keys,
         [](const fs::path& p) { write_file(p, std::string(read_file(p).size(), 'x')); },
         "update refused: bad signature"},
        {"truncated on disk", sign_base64(key.get(), package), keys,
         [](const fs::path& p) { fs::resize_file(p, 5); }, "incomplete download"},
        {"replaced by a link to a signed copy", sign_base64(key.get(), package), keys,
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".real");
             fs::create_symlink(p.string() + ".real", p);
         },
         "incomplete download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream("u.AppImage", package, c.signature);
        const fs::path file = folder() / "u.AppImage";
        if (c.tamper)
            c.tamper(file);
        // Taken after the tampering, so that only a change made by install shows.
        const mode_t before = mode_of(file);
        EXPECT_EQ(error_of(install_update(slot, c.keys, exit_app())), c.expected);
        EXPECT_EQ(mode_of(file), before); // the page's file is never made executable
        // Install puts its checked copy into a folder of this prefix, and a refusal must leave
        // none behind.
        for (const auto& name : names_in(folder()))
            EXPECT_FALSE(name.starts_with(".installing-")) << "a refused copy was left";
        EXPECT_EQ(token.use_count(), 1) << "a quit thread was started";
        // Clears the way for the next row. fs::remove returns false for a name that isn't there,
        // so the second call is harmless in the rows that made no ".real" file.
        fs::remove(file);
        fs::remove(file.string() + ".real");
    }
    std::this_thread::sleep_for(200ms); // a wrongly started installer would have written by now
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Update, WindowsInstallerIsNotRunnableHere) {
    const std::string package = "MZ not a program for this system";
    stream("Setup.exe", package, sign_base64(key.get(), package));
    // The signature is valid, so the refusal comes from trying to start the file and not from the
    // check.
    EXPECT_EQ(error_of(install_update(slot, keys, exit_app())),
              "Failed to start installer: Permission denied (os error 13)");
    EXPECT_EQ(token.use_count(), 1) << "no quit after a failed start";
    // The copy made for starting is gone again; only the download is left, with its bytes
    // unchanged.
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"Setup.exe"});
    EXPECT_EQ(read_file(folder() / "Setup.exe"), package);
}

TEST_F(Update, OtherPackagesAreOpenedByTheDesktop) {
    const std::string package = "!<arch>\ndebian-binary";
    stream("velto.deb", package, sign_base64(key.get(), package));
    auto r = install_update(slot, keys, exit_app());
    ASSERT_TRUE(r) << r.error().text;
    auto quit = promise->get_future();
    ASSERT_EQ(quit.wait_for(30s), std::future_status::ready);
    // The opener reads the file by name, maybe long after: the name it gets is
    // the copy's, which no command can reach.
    const fs::path copy = r->get<std::string>();
    EXPECT_EQ(copy.filename(), "velto.deb");
    EXPECT_EQ(copy.parent_path().parent_path(), folder());
    EXPECT_TRUE(copy.parent_path().filename().string().starts_with(".installing-"));
    EXPECT_EQ(read_file(env.root() / "xdg-open.log"), copy.string() + "\n");
    EXPECT_EQ(read_file(copy), package);
    // The desktop only opens this copy, so unlike a started image it gets no execute bit.
    EXPECT_EQ(mode_of(copy) & 0111, 0u);
}

TEST_F(Update, TheCommandTrustsTheBuildsKeys) {
    // A default build trusts no key and refuses; the test build trusts the test key.
    const std::string package = "#!/bin/sh\n";
    stream("u.AppImage", package, sign_base64(key.get(), package));
    // The quit thread of a started installer calls the application after the
    // reply, so the application outlives the test.
    static ws::Application* const app = new ws::Application(ws::AppContext{}, nullptr, "k");
    auto r = commands::velto_update_install(*app, slot);
    // The outcome depends on the keys built in. With none, the refusal is certain; if the first
    // one is the test key, the package has to install. With some other key first, the result is
    // not tested.
    const auto trusted = parse_update_keys(build::kUpdateKeys);
    if (trusted.empty()) {
        EXPECT_EQ(error_of(r), "update refused: no trusted update key");
    } else if (parse_update_keys(keys)[0] == trusted[0]) {
        EXPECT_TRUE(r) << r.error().text;
    }
}

} // namespace
} // namespace velto::shell
