// Self-update end to end: a page of a real window streams a package through
// velto_update_begin and velto_update_chunk, hears the progress events, and
// asks velto_update_install to start it. A signed package starts and the shell
// ends with status 0 about 0.9 s later; refused ones start nothing and the
// shell stays; signed bytes that cannot start never become a program; what
// the page sends after a start, or a writer that opened the download before,
// never runs; a download folder planted by another user is passed over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "common/child_process.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "rig.hpp"
#include "signing.hpp"

namespace velto::test {
namespace {

namespace rig = velto::rig;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr size_t kPiece = 1 << 20; // bytes per velto_update_chunk from the page

const char* const kUpdatePage = R"(<!doctype html>
<meta charset="utf-8"><title>update</title>
<script>
(async () => {
  const report = { kind: 'update', events: [], results: {} };
  const api = window.veltoDesktop;
  try {
    const plan = await (await fetch('/update/plan.json', { cache: 'no-store' })).json();
    await api.event.listen('velto://update-progress', e => report.events.push(JSON.stringify(e.payload)));
    const fetched = async url => new Uint8Array(await (await fetch(url, { cache: 'no-store' })).arrayBuffer());
    const bytes = await fetched(plan.url);
    const forged = plan.after ? await fetched(plan.after.url) : null;
    const b64 = a => {
      let s = '';
      for (let i = 0; i < a.length; i += 32768) s += String.fromCharCode.apply(null, a.subarray(i, i + 32768));
      return btoa(s);
    };
    const call = async (name, cmd, args) => {
      try {
        report.results[name] = { ok: true, value: await api.core.invoke(cmd, args) };
      } catch (e) {
        report.results[name] = { ok: false, error: String(e) };
      }
      return report.results[name].ok;
    };
    const args = { filename: plan.filename };
    if (plan.announce_total) args.total = bytes.length;
    if (plan.signature !== null) args.signature = plan.signature;
    if (await call('begin', 'velto_update_begin', args)) {
      const send = plan.send_bytes === null ? bytes.length : plan.send_bytes;
      report.results.chunks = [];
      for (let at = 0; at < send; at += plan.piece) {
        const piece = bytes.subarray(at, Math.min(at + plan.piece, send));
        try {
          report.results.chunks.push(await api.core.invoke('velto_update_chunk', { data: b64(piece) }));
        } catch (e) {
          report.results.chunks.push('error: ' + e);
        }
      }
      // Events may trail the replies: wait for one per piece.
      const end = Date.now() + 10000;
      while (report.events.length < report.results.chunks.length && Date.now() < end)
        await new Promise(r => setTimeout(r, 20));
      // A test may hold the install until something beside the shell is ready.
      if (plan.gate)
        while ((await fetch(plan.gate, { cache: 'no-store' })).status !== 200)
          await new Promise(r => setTimeout(r, 20));
      await call('install', 'velto_update_install', {});
      // Then, whatever the install answered, the plan's further calls.
      for (const step of plan.then) {
        const stepArgs = Object.assign({}, step.args);
        if (step.forged_data) stepArgs.data = b64(forged);
        if (step.path_of_begin) stepArgs.path = report.results.begin.value;
        await call(step.name, step.cmd, stepArgs);
      }
    }
  } catch (e) {
    report.error = String(e);
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
})();
</script>)";

struct Plan {
    std::string filename;
    std::string package;
    std::optional<std::string> signature;
    std::optional<size_t> send_bytes = std::nullopt; // only this many bytes are streamed
    // Other bytes the page fetches, for the calls of `then`.
    std::optional<std::string> after = std::nullopt;
    // Page calls after the install, whatever it answered: {name, cmd, args},
    // with "forged_data": true for `data` = the bytes of `after` in base64 and
    // "path_of_begin": true for `path` = begin's reply.
    json then = json::array();
    std::optional<fs::path> tmpdir = std::nullopt; // the shell's TMPDIR, when not the rig's
    bool announce_total = true;                    // begin gets the package's size as `total`
    // Runs on a thread of the test while the shell runs; the page calls
    // install only once it has called open_gate().
    std::function<void()> beside = nullptr;
};

// Lets the page of a plan with `beside` go on to its install.
void open_gate() {
    rig::write_route("40-update-gate", {{"path", "/update/gate"}, {"status", 200}, {"body", ""}});
}

// The calls of a page that begins `filename` again right after the install,
// without a signature, and sends the bytes of the plan's `after`.
json begin_again_unsigned(const std::string& filename, size_t size) {
    return json::array(
        {{{"name", "after_begin"},
          {"cmd", "velto_update_begin"},
          {"args", {{"filename", filename}, {"total", size}}}},
         {{"name", "after_chunk"}, {"cmd", "velto_update_chunk"}, {"forged_data", true}},
         {{"name", "after_install"}, {"cmd", "velto_update_install"}, {"args", json::object()}}});
}

struct Outcome {
    json report;
    std::optional<int> status; // the shell's exit status, if it ended by itself
    std::vector<json> log;
};

fs::path tmpdir() {
    return rig::env("TMPDIR");
}
fs::path update_folder() {
    return tmpdir() / "velto-update";
}
fs::path marker() {
    return fs::path(rig::env("RIG_DIR")) / "update-marker";
}

int reports_so_far() {
    int n = 0;
    if (fs::exists(rig::reports_dir()))
        for (const auto& e : fs::directory_iterator(rig::reports_dir()))
            n += e.path().extension() == ".json";
    return n;
}

// Runs the shell on the update page with `plan`. Waits for the page's report,
// then up to `wait_for_exit` for the shell to end; a shell still running is
// stopped then.
Outcome run_update(const Plan& plan, std::chrono::milliseconds wait_for_exit) {
    const fs::path log = fs::path(rig::env("RIG_DIR")) / "update-shell.jsonl";
    fs::remove(log);
    rig::write_page("/update/run.html", kUpdatePage);
    rig::write_route("40-update-package",
                     {{"path", "/update/package"}, {"body_base64", encode_base64(plan.package)}});
    if (plan.after)
        rig::write_route("40-update-after",
                         {{"path", "/update/after"}, {"body_base64", encode_base64(*plan.after)}});
    fs::remove(rig::routes_dir() / "40-update-gate.json");
    rig::write_page("/update/plan.json",
                    json{{"url", "/update/package"},
                         {"filename", plan.filename},
                         {"piece", kPiece},
                         {"signature", plan.signature ? json(*plan.signature) : json(nullptr)},
                         {"send_bytes", plan.send_bytes ? json(*plan.send_bytes) : json(nullptr)},
                         {"after", plan.after ? json{{"url", "/update/after"}} : json(nullptr)},
                         {"then", plan.then},
                         {"gate", plan.beside ? json("/update/gate") : json(nullptr)},
                         {"announce_total", plan.announce_total}}
                        .dump());
    const int report_number = reports_so_far() + 1;

    SpawnOptions options;
    options.argv = {VELTO_UPDATE_SHELL, rig::url("/update/run.html"), test_update_public_hex()};
    options.env = {{"UPDATE_SHELL_LOG", log.string()}};
    if (plan.tmpdir)
        options.env.emplace_back("TMPDIR", plan.tmpdir->string());
    auto child = spawn(options);
    if (!child)
        throw std::runtime_error("cannot start the shell: " + child.error().text);

    std::thread beside;
    if (plan.beside)
        beside = std::thread(plan.beside);
    Outcome out;
    auto report = rig::wait_for_report(report_number, 60s, [] {});
    if (beside.joinable())
        beside.join();
    const auto deadline = std::chrono::steady_clock::now() + wait_for_exit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child->pid(), &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (ended == child->pid()) {
        child->forget();
        out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        ::kill(child->pid(), SIGKILL);
        (void)child->wait();
    }
    if (!report)
        throw std::runtime_error("the update page sent no report");
    out.report = *report;
    if (fs::exists(log))
        out.log = rig::read_json_lines(log);
    return out;
}

std::optional<double> log_time(const Outcome& o, const std::string& event,
                               const std::string& command = "") {
    for (const auto& l : o.log)
        if (l["event"] == event && (command.empty() || l.value("command", "") == command))
            return l["time"].get<double>();
    return std::nullopt;
}

// The progress event's payload as the page's JSON.stringify gives it back.
std::string update_progress_text(uint64_t received, uint64_t total) {
    long percent = std::min(100L, std::lround(double(received) / double(total) * 100.0));
    return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
           ",\"percent\":" + std::to_string(percent) + "}";
}

// A script that writes the marker, padded with bytes that never run.
std::string update_package(size_t size) {
    std::string p = "#!/bin/sh\necho \"started $#\" > \"" + marker().string() + "\"\nexit 0\n";
    uint32_t x = 99;
    while (p.size() < size) {
        x = x * 1664525u + 1013904223u;
        p.push_back(static_cast<char>(x >> 24));
    }
    return p;
}

// A script that takes its time: it writes "started", sleeps, and only then
// reads on to its tail (one long comment line puts the tail beyond what the
// shell reads at first), which adds `word` and a copy of the file it runs
// from. Scripts of two words have the same length and layout.
std::string slow_script(const std::string& word) {
    const std::string m = marker().string();
    std::string script = "#!/bin/sh\necho started > \"" + m + "\"\nsleep 2\n#";
    script.append(64 * 1024, 'x');
    script += "\necho " + word + " >> \"" + m + "\"\ncat \"$0\" > \"" + m + ".part\"\nmv \"" + m +
              ".part\" \"" + m + ".ran\"\nexit 0\n";
    return script;
}

fs::path ran_copy() {
    return marker().string() + ".ran";
}

// What the install started ran the signed `package`: the slow script of a
// script route (it copies the bytes it read to ran_copy()), or the desktop's
// opener stand-in, called once more than `opened_before`, with the started
// copy that still holds exactly those bytes.
void expect_signed_bytes_started(bool script, const fs::path& started, const std::string& package,
                                 size_t opened_before) {
    if (script) {
        ASSERT_TRUE(rig::wait_until([] { return fs::exists(ran_copy()); }, 20s));
        EXPECT_EQ(rig::read_file(marker()), "started\nsigned\n");
        EXPECT_TRUE(rig::read_file(ran_copy()) == package) << "the script ran other bytes";
    } else {
        auto opened = rig::standin_calls("xdg-open");
        ASSERT_EQ(opened.size(), opened_before + 1);
        EXPECT_EQ(opened.back()["argv"], json::array({"xdg-open", started.string()}));
        EXPECT_EQ(rig::read_file(started), package);
    }
}

class UpdateEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove(marker());
        fs::remove(ran_copy());
        fs::remove_all(update_folder());
    }
    void TearDown() override { fs::remove_all(update_folder()); }
    PKey key = test_update_key();
};

TEST_F(UpdateEndToEnd, SignedPackageStartsAndTheShellQuitsWithStatusZero) {
    const std::string package = update_package(3 * kPiece + 12345);
    Plan plan{"Velto-9.12.0.AppImage", package, sign_base64(key.get(), package), std::nullopt};
    Outcome o = run_update(plan, 30s);

    const fs::path file = update_folder() / "Velto-9.12.0.AppImage";
    const json& r = o.report["results"];
    EXPECT_EQ(r["begin"], (json{{"ok", true}, {"value", file.string()}})) << o.report.dump();
    // The installer starts from a folder of its own in the download folder.
    ASSERT_EQ(r["install"]["ok"], true) << o.report.dump();
    const fs::path started = r["install"]["value"].get<std::string>();
    EXPECT_EQ(started.filename(), file.filename());
    EXPECT_EQ(started.parent_path().parent_path(), update_folder());
    EXPECT_EQ(r["chunks"], json::array({kPiece, 2 * kPiece, 3 * kPiece, package.size()}));
    const uint64_t n = package.size();
    auto event = [&](uint64_t received) { return update_progress_text(received, n); };
    EXPECT_EQ(o.report["events"],
              json::array({event(kPiece), event(2 * kPiece), event(3 * kPiece), event(n)}));

    ASSERT_TRUE(rig::wait_until([] { return fs::exists(marker()) && fs::file_size(marker()) > 0; },
                                10s, [] {}));
    EXPECT_EQ(rig::read_file(marker()), "started 0\n");
    struct stat st {};
    ASSERT_EQ(::stat(started.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(rig::read_file(started) == package) << "other bytes at " << started;
    // What ran is the shell's copy: the page's file is still there, never executable.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_TRUE(rig::read_file(file) == package);

    ASSERT_TRUE(o.status) << "the shell did not end";
    EXPECT_EQ(*o.status, 0);
    auto installed = log_time(o, "call", "velto_update_install");
    auto quit = log_time(o, "exit_app");
    ASSERT_TRUE(installed && quit) << json(o.log).dump();
    // The quit request comes 0.9 s after the installer started, which was
    // just before the reply.
    EXPECT_GE(*quit - *installed, 850);
    EXPECT_EQ(o.log.back()["event"], "ended");
    EXPECT_EQ(o.log.back()["status"], 0);
}

TEST_F(UpdateEndToEnd, RefusedPackagesStartNothingAndTheShellStays) {
    const std::string package = update_package(kPiece + 777);
    PKey other = fresh_key();
    struct Case {
        const char* name;
        Plan plan;
        std::string error; // of the install
    } cases[] = {
        {"unsigned",
         {"Velto.AppImage", package, std::nullopt, std::nullopt},
         "update refused: missing signature"},
        {"signed by an untrusted key",
         {"Velto.AppImage", package, sign_base64(other.get(), package), std::nullopt},
         "update refused: bad signature"},
        {"signature of other bytes",
         {"Velto.AppImage", package, sign_base64(key.get(), package + "x"), std::nullopt},
         "update refused: bad signature"},
        {"truncated",
         {"Velto.AppImage", package, sign_base64(key.get(), package), kPiece},
         "size mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(update_folder());
        // Long enough for a quit 0.9 s after a start that should not have happened.
        Outcome o = run_update(c.plan, 1500ms);
        EXPECT_EQ(o.report["results"]["install"], (json{{"ok", false}, {"error", c.error}}))
            << o.report.dump();
        EXPECT_FALSE(o.status) << "the shell ended with " << o.status.value_or(-1);
        EXPECT_FALSE(log_time(o, "exit_app"));
        EXPECT_FALSE(fs::exists(marker()));
        struct stat st {};
        ASSERT_EQ(::lstat((update_folder() / "Velto.AppImage").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0u) << "made executable before the check";
    }
}

// After a signed package has started, the page begins the same name again
// without a signature and sends other bytes, all before the shell quits: the
// installer still runs the signed bytes, however late it reads them, and the
// desktop's opener, which reads the package by name, finds the signed bytes
// too.
TEST_F(UpdateEndToEnd, BytesSentAfterAStartedInstallNeverRun) {
    struct Case {
        const char* name;
        std::string filename;
        std::string package; // signed
        std::string forged;  // what the page sends after the install
    } cases[] = {
        {"an image that reads its script as it runs", "Velto-9.13.AppImage", slow_script("signed"),
         slow_script("forged")},
        {"a package for the desktop's opener", "velto_9.13_amd64.deb",
         "!<arch>\nsigned package bytes", "!<arch>\nforged package bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker());
        fs::remove(ran_copy());
        fs::remove_all(update_folder());
        const size_t opened_before = rig::standin_calls("xdg-open").size();
        Plan plan{c.filename, c.package, sign_base64(key.get(), c.package)};
        plan.after = c.forged;
        plan.then = begin_again_unsigned(c.filename, c.forged.size());
        Outcome o = run_update(plan, 30s);

        const json& r = o.report["results"];
        const fs::path file = update_folder() / c.filename;
        ASSERT_EQ(r["install"]["ok"], true) << o.report.dump();
        const fs::path started = r["install"]["value"].get<std::string>();
        EXPECT_NE(started, file);
        // The page's calls all succeed, and come before the quit: the page may
        // begin a new download, it just never reaches the started one.
        EXPECT_EQ(r["after_begin"], (json{{"ok", true}, {"value", file.string()}}));
        EXPECT_EQ(r["after_chunk"], (json{{"ok", true}, {"value", c.forged.size()}}));
        EXPECT_EQ(r["after_install"],
                  (json{{"ok", false}, {"error", "update refused: missing signature"}}));
        auto quit = log_time(o, "exit_app");
        ASSERT_TRUE(quit) << json(o.log).dump();
        for (const auto& l : o.log) {
            if (l["event"] == "call") {
                EXPECT_LT(l["time"].get<double>(), *quit) << l.dump();
            }
        }
        ASSERT_TRUE(o.status);
        EXPECT_EQ(*o.status, 0);
        EXPECT_EQ(rig::read_file(file), c.forged);

        expect_signed_bytes_started(c.filename.ends_with(".AppImage"), started, c.package,
                                    opened_before);
    }
}

// Signed bytes the system cannot start (no "#!" line, no program format):
// the start fails, and nothing is left that would ever run them or what the
// page adds to them. The page then appends its own bytes, installs again and
// asks the store to launch the download (its path names the product).
TEST_F(UpdateEndToEnd, SignedBytesThatCannotStartNeverBecomeAProgram) {
    const std::string package = "echo signed > \"" + marker().string() + "\"\n";
    const std::string page_bytes = "echo page > \"" + marker().string() + "\"\n";
    Plan plan{"u.AppImage", package, sign_base64(key.get(), package)};
    plan.announce_total = false; // so the size check lets the grown download through
    plan.after = page_bytes;
    plan.then = json::array(
        {{{"name", "page_chunk"}, {"cmd", "velto_update_chunk"}, {"forged_data", true}},
         {{"name", "install_again"}, {"cmd", "velto_update_install"}, {"args", json::object()}},
         {{"name", "launch"}, {"cmd", "velto_sorvan_launch"}, {"path_of_begin", true}}});
    // Long enough for a quit 0.9 s after a start that should not have happened.
    Outcome o = run_update(plan, 1500ms);

    const json& r = o.report["results"];
    const fs::path file = update_folder() / "u.AppImage";
    EXPECT_EQ(r["begin"], (json{{"ok", true}, {"value", file.string()}})) << o.report.dump();
    EXPECT_EQ(r["install"],
              (json{{"ok", false},
                    {"error", "Failed to start installer: Exec format error (os error 8)"}}));
    // The slot kept the download: the page's piece lands in it, and the next
    // check covers it.
    EXPECT_EQ(r["page_chunk"], (json{{"ok", true}, {"value", package.size() + page_bytes.size()}}));
    EXPECT_EQ(r["install_again"],
              (json{{"ok", false}, {"error", "update refused: bad signature"}}));
    EXPECT_EQ(r["launch"], (json{{"ok", false}, {"error", "Permission denied (os error 13)"}}));
    EXPECT_FALSE(o.status) << "the shell ended with " << o.status.value_or(-1);

    EXPECT_FALSE(fs::exists(marker())) << rig::read_file(marker());
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "the download was made executable";
    EXPECT_EQ(rig::read_file(file), package + page_bytes);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(update_folder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"u.AppImage"}) << "an unstarted copy was left";
}

// A process that opened the download before the install, and appends to it
// once the installer has started: the script route runs the signed bytes
// however late it reads them, and the desktop's opener is handed a file with
// the signed bytes only.
TEST_F(UpdateEndToEnd, AWriterThatOpenedTheDownloadBeforeChangesNothingThatRuns) {
    struct Case {
        const char* name;
        std::string filename;
        std::string package; // signed
    } cases[] = {
        {"an image that reads its script as it runs", "Velto-9.15.AppImage", slow_script("signed")},
        {"a package for the desktop's opener", "velto_9.15_amd64.deb",
         "!<arch>\nsigned package bytes"},
    };
    const std::string appended = "\necho appended >> \"" + marker().string() + "\"\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker());
        fs::remove(ran_copy());
        fs::remove_all(update_folder());
        const bool script = c.filename.ends_with(".AppImage");
        const size_t opened_before = rig::standin_calls("xdg-open").size();
        const fs::path file = update_folder() / c.filename;
        bool appended_after_start = false;
        Plan plan{c.filename, c.package, sign_base64(key.get(), c.package)};
        plan.beside = [&] {
            // Opens the download once all of it is there, before the install.
            if (!rig::wait_until(
                    [&] {
                        std::error_code ec;
                        return fs::file_size(file, ec) == c.package.size();
                    },
                    30s))
                return;
            UniqueFd writer{::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
            open_gate();
            if (!writer)
                return;
            // The script writes "started" and then sleeps before it reads on.
            const bool started = rig::wait_until(
                [&] {
                    return script ? fs::exists(marker())
                                  : rig::standin_calls("xdg-open").size() > opened_before;
                },
                30s);
            appended_after_start = started && write_all(writer.get(), appended).has_value();
        };
        Outcome o = run_update(plan, 30s);

        const json& r = o.report["results"];
        ASSERT_EQ(r["install"]["ok"], true) << o.report.dump();
        ASSERT_TRUE(appended_after_start);
        EXPECT_EQ(rig::read_file(file), c.package + appended);
        const fs::path started = r["install"]["value"].get<std::string>();
        EXPECT_NE(started, file);
        expect_signed_bytes_started(script, started, c.package, opened_before);
        ASSERT_TRUE(o.status);
        EXPECT_EQ(*o.status, 0);
    }
}

// Another local user made the download folder first: the shell passes it over
// for a fresh folder of its own, writes nothing into it, and the update goes
// on from there.
TEST_F(UpdateEndToEnd, AFolderPlantedByAnotherUserIsPassedOver) {
    const rig::SharedTmp tmp;
    const fs::path shared = tmp.path();
    const fs::path planted = shared / "velto-update";
    rig::run_as_other_user({"mkdir", planted.string()});
    const std::string package = update_package(kPiece + 4321);
    Plan plan{"Velto-9.14.AppImage", package, sign_base64(key.get(), package)};
    plan.tmpdir = shared;
    Outcome o = run_update(plan, 30s);

    const json& r = o.report["results"];
    ASSERT_EQ(r["begin"]["ok"], true) << o.report.dump();
    const fs::path file = r["begin"]["value"].get<std::string>();
    const fs::path fresh = file.parent_path();
    EXPECT_EQ(file.filename(), "Velto-9.14.AppImage");
    EXPECT_EQ(fresh.parent_path(), shared);
    EXPECT_TRUE(fresh.filename().string().starts_with("velto-update-")) << fresh;
    struct stat st {};
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(r["chunks"], json::array({kPiece, package.size()}));
    ASSERT_EQ(r["install"]["ok"], true) << o.report.dump();
    EXPECT_EQ(fs::path(r["install"]["value"].get<std::string>()).parent_path().parent_path(),
              fresh);
    ASSERT_TRUE(
        rig::wait_until([] { return fs::exists(marker()) && fs::file_size(marker()) > 0; }, 10s));
    EXPECT_EQ(rig::read_file(marker()), "started 0\n");
    ASSERT_TRUE(o.status);
    EXPECT_EQ(*o.status, 0);

    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(fs::is_empty(planted));
}

} // namespace
} // namespace velto::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!velto::rig::inside()) {
        std::fprintf(stderr, "run this test through tests/rig/run-in-rig\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
