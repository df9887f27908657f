// The sorvan install bridge of the desktop bridge script in a real window of
// the window shell, against the platform stand-in and the installer's real
// commands: packages downloaded by the page, streamed in 2 MiB pieces,
// installed into the rig's HOME, listed and launched; Debian packages through
// the recording pkexec; the bridge's refusals and failures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <numeric>

#include "../../unit/sorvan/temp_env.hpp"
#include "installer_shell.hpp"
#include "rig.hpp"

namespace velto::test {
namespace {

namespace rig = velto::rig;

constexpr size_t kMiB = 1024 * 1024;

// Set by main to an application that lives through the whole run. The tests share it, and each
// opens its own window in it.
InstallerShell* g_shell = nullptr;

// Collects the replies in the order they arrive. A script notes the length of __replies before it
// sends and slices from there, so it sees only what followed its own message. Messages from frames
// are dropped by the check of e.source.
const char* const kStorePage = R"(<!doctype html>
<meta charset="utf-8"><title>store</title>
<script>
window.__replies = [];
window.addEventListener('message', function (e) {
  if (e.source === window && e.data && e.data.veltoSorvanReply === 1) window.__replies.push(e.data);
});
</script>
<p>store</p>)";

// Posts `__args.message` to the page's own window (as the panel does) and
// returns every reply that followed, once the job of `__args.message.key`
// ended. With `__args.cancel_when`, cancels the job once it reached that state.
const char* const kRunJob = R"(
const from = window.__replies.length;
const mine = () => window.__replies.slice(from);
const send = m => window.postMessage(m, location.origin);
const until = async (pred, ms) => {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error('timed out; replies: ' + JSON.stringify(mine()));
    await new Promise(r => setTimeout(r, 10));
  }
};
const key = __args.message.key;
const reached = s => () => mine().some(r => r.op === 'state' && r.key === key && s.includes(r.state));
send(__args.message);
if (__args.cancel_when) {
  await until(reached([__args.cancel_when]), 30000);
  send({ veltoSorvan: 1, op: 'cancel', key: key });
}
await until(reached(['installed', 'failed', 'cancelled']), 60000);
await new Promise(r => setTimeout(r, 100));
return mine();
)";

// Posts `__args.message` and returns the reply whose op and id match.
const char* const kAsk = R"(
const from = window.__replies.length;
window.postMessage(__args.message, location.origin);
const end = Date.now() + 30000;
for (;;) {
  const hit = window.__replies.slice(from).find(r => r.op === __args.op && r.id === __args.message.id);
  if (hit) return hit;
  if (Date.now() > end) throw new Error('no ' + __args.op + ' reply');
  await new Promise(r => setTimeout(r, 10));
}
)";

// Makes the page's fetch hand its body on in reads of `__args.piece` bytes,
// each after `__args.delay_ms`, as a slow network would; with
// `__args.drop_length` the answer has no Content-Length, as a chunked one.
// The bytes still come from the stand-in, with the page's cookies.
const char* const kSlowNetwork = R"(
const real = window.fetch.bind(window);
window.fetch = async function (url, init) {
  const response = await real(url, init);
  if (!response.body) return response;
  const reader = response.body.getReader();
  let pending = new Uint8Array(0);
  const stream = new ReadableStream({
    async pull(controller) {
      while (pending.length < __args.piece) {
        const r = await reader.read();
        if (r.done) break;
        const joined = new Uint8Array(pending.length + r.value.length);
        joined.set(pending);
        joined.set(r.value, pending.length);
        pending = joined;
      }
      if (!pending.length) { controller.close(); return; }
      const out = pending.slice(0, __args.piece);
      pending = pending.subarray(__args.piece);
      if (__args.delay_ms) await new Promise(r => setTimeout(r, __args.delay_ms));
      controller.enqueue(out);
    },
    cancel(reason) { return reader.cancel(reason); },
  }, { highWaterMark: 0 });
  const headers = new Headers(response.headers);
  if (__args.drop_length) headers.delete('content-length');
  return new Response(stream, { status: response.status, statusText: response.statusText, headers });
};
return true;
)";

// A shell script followed by `size` bytes in all: it writes a marker when run.
std::string script_package(size_t size, const std::string& marker) {
    // The exit 0 matters: without it the shell would go on to read the filler behind it as
    // commands.
    std::string p = "#!/bin/sh\necho launched > \"" + marker + "\"\nexit 0\n";
    // A fixed seed gives the same filler on each run, and the 32-bit arithmetic wraps by design.
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // Varied bytes let a comparison of the whole file notice pieces that were swapped, lost or
    // sent twice.
    uint32_t x = 12345;
    while (p.size() < size) {
        x = x * 1103515245u + 12345u;
        p.push_back(static_cast<char>(x >> 24));
    }
    // Cuts the text when the script alone is longer than size; otherwise the length is already
    // right.
    p.resize(size);
    return p;
}

// The body travels as base64 because JSON text cannot hold arbitrary bytes. Entries of extra
// replace whole top-level entries: a "headers" object given there drops the default Content-Type,
// so a caller that still wants it has to repeat it.
void serve(const std::string& name, const std::string& path, const std::string& bytes,
           json extra = json::object()) {
    json route = {{"method", "GET"},
                  {"path", path},
                  {"body_base64", encode_base64(bytes)},
                  {"headers", {{"Content-Type", "application/octet-stream"}}}};
    route.update(extra);
    rig::write_route(name, route);
}

fs::path applications() {
    return fs::path(rig::env("HOME")) / "Applications";
}
// Reads TMPDIR at each call, so the result follows a test that points the variable elsewhere.
fs::path downloads() {
    return fs::path(rig::env("TMPDIR")) / "velto-sorvan";
}

// Leaves out the progress replies, whose number depends on timing, so a test can compare the list
// of states exactly.
json states_of(const json& replies) {
    json out = json::array();
    for (const auto& r : replies)
        if (r["op"] == "state")
            out.push_back(r["state"]);
    return out;
}

// Walks backwards to the newest state reply, whatever was sent after it; null when the job
// reported no state at all.
json final_of(const json& replies) {
    for (auto it = replies.rbegin(); it != replies.rend(); ++it)
        if ((*it)["op"] == "state")
            return *it;
    return nullptr;
}

// Each test starts with an empty call record, no installed programs, no downloads and a newly
// loaded store page. The helpers run scripts in that page: they post a message as the panel would,
// wait for the replies and return them as JSON, while the shell's record shows which commands the
// bridge sent on the way.
class StoreBridge : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { rig::write_page("/app/sorvan-desktop.html", kStorePage); }
    void SetUp() override {
        // The record and the folders are cleared before the window opens, so whatever a test finds
        // in them was caused by its own page.
        shell().forget_calls();
        fs::remove_all(applications());
        fs::remove_all(downloads());
        window = shell().open("main", InstallerShell::store_address());
        // The bridge's greeting at start may reach the page only after its load
        // has ended; each test begins once it is in, so no test takes it for an
        // answer to its own messages.
        shell().run_js(window, R"(
            while (!window.__replies.some(r => r.op === 'hello'))
                await new Promise(r => setTimeout(r, 10));
            return true;)");
    }
    // Closing the window ends the page, and with it a replaced fetch or a download still waiting,
    // so neither reaches the next test.
    void TearDown() override { shell().close("main"); }

    InstallerShell& shell() { return *g_shell; }
    // Without a cancel the script gives up after 60 seconds, well before the 90 seconds allowed
    // here, so a stuck job fails with the script's own error, which lists the replies seen so far.
    json run_job(const json& message, const char* cancel_when = nullptr) {
        json args = {{"message", message}};
        if (cancel_when)
            args["cancel_when"] = cancel_when;
        return shell().run_js(window, kRunJob, args, 90s);
    }
    // The message needs an id, since the script takes the first later reply whose op and id both
    // match.
    json ask(const json& message, const char* op) {
        return shell().run_js(window, kAsk, {{"message", message}, {"op", op}});
    }
    // Lists the decoded size of each piece in the order they were answered. Data that was not
    // valid base64 is recorded as text, and reading that as a number throws.
    std::vector<size_t> chunk_sizes() {
        std::vector<size_t> sizes;
        for (const auto& c : shell().calls("velto_sorvan_chunk"))
            sizes.push_back(c.args["data"]["decoded"].get<size_t>());
        return sizes;
    }

    // Not owned by the fixture; usable from the end of SetUp until TearDown closes it.
    ws::Window* window = nullptr;
};

TEST_F(StoreBridge, SaysHelloOnceAtStartAndOnRequest) {
    // SetUp returned as soon as one greeting was in. The extra 200 ms give a second one time to
    // show up, and the whole list since the page began is compared.
    json replies = shell().run_js(
        window, "await new Promise(r => setTimeout(r, 200)); return window.__replies;");
    EXPECT_EQ(replies, json::array({{{"veltoSorvanReply", 1}, {"op", "hello"}, {"ok", true}}}));
    // Asks once and takes only what follows, so one request must bring exactly one greeting.
    json again = shell().run_js(window, R"(
        const from = window.__replies.length;
        window.postMessage({ veltoSorvan: 1, op: 'hello' }, location.origin);
        await new Promise(r => setTimeout(r, 200));
        return window.__replies.slice(from);)");
    EXPECT_EQ(again, json::array({{{"veltoSorvanReply", 1}, {"op", "hello"}, {"ok", true}}}));
}

// Follows one package through its whole life: download, install, listing and launch. Later steps
// use the file that earlier ones left behind, so their order matters.
TEST_F(StoreBridge, FiveMiBImageIsInstalledListedAndLaunched) {
    // The package writes this file when it runs. It is removed first, so finding it later proves
    // that this launch started the program.
    const fs::path marker = fs::path(rig::env("RIG_DIR")) / "velto-launched";
    fs::remove(marker);
    const std::string package = script_package(5 * kMiB, marker.string());
    // From a subdomain of the platform, with the user's cookies along (CORS with credentials).
    const std::string origin = "https://" + rig::env("VELTO_WEB_HOST");
    // For a request with credentials the browser wants the exact origin in the answer, not a
    // wildcard, along with the credentials header; otherwise it withholds the response from the
    // page. Content-Type is repeated because these headers replace the default ones.
    serve("30-tool", "/pkg/velto-tool-2.1.AppImage", package,
          {{"host", "a.b." + rig::env("VELTO_DOMAIN")},
           {"headers",
            {{"Content-Type", "application/octet-stream"},
             {"Access-Control-Allow-Origin", origin},
             {"Access-Control-Allow-Credentials", "true"}}}});
    // Set for the parent domain, so the browser also sends it to the subdomain a.b that serves the
    // package.
    shell().run_js(window, "document.cookie = 'sid=s3cret; domain=" + rig::env("VELTO_DOMAIN") +
                               "; path=/; secure'; return document.cookie;");

    const std::string url =
        "https://a.b." + rig::env("VELTO_DOMAIN") + "/pkg/velto-tool-2.1.AppImage";
    json replies = run_job({{"veltoSorvan", 1},
                            {"op", "install"},
                            {"key", "tool"},
                            {"url", url},
                            {"size", package.size()}});
    // The installed file keeps the last part of the address as its name.
    const fs::path installed = applications() / "velto-tool-2.1.AppImage";
    EXPECT_EQ(states_of(replies),
              json::array({"downloading", "verifying", "installing", "installed"}))
        << replies.dump(1);
    EXPECT_EQ(final_of(replies), (json{{"veltoSorvanReply", 1},
                                       {"op", "state"},
                                       {"key", "tool"},
                                       {"state", "installed"},
                                       {"path", installed.string()}}));
    // The last progress report: everything, rate 0, just before "verifying".
    json last_progress;
    for (const auto& r : replies)
        if (r["op"] == "progress")
            last_progress = r;
    EXPECT_EQ(last_progress, (json{{"veltoSorvanReply", 1},
                                   {"op", "progress"},
                                   {"key", "tool"},
                                   {"received", package.size()},
                                   {"total", package.size()},
                                   {"rate", 0}}));

    // A single begin, with the total known before the first piece is sent.
    auto begins = shell().calls("velto_sorvan_begin");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].args,
              (json{{"filename", "velto-tool-2.1.AppImage"}, {"total", package.size()}}));
    // Pieces of at least 2 MiB, the rest last, every byte once and in order.
    // (A fast local answer may reach the page in one read, so in one piece.)
    auto sizes = chunk_sizes();
    ASSERT_GE(sizes.size(), 1u);
    // Leaves out the last piece, which may be shorter. With a single piece the loop does not run,
    // and the sum below is what checks it.
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_GE(sizes[i], 2 * kMiB) << "piece " << i;
    // Starting from size_t{0} makes the sum run in size_t; a plain 0 would add up in int.
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), size_t{0}), package.size());
    EXPECT_EQ(read_file(installed), package);
    // The served bytes carry no file mode, so the installer has to make the file executable for
    // the launch below to work.
    EXPECT_EQ(mode_of(installed), 0755u);
    // The download must be gone after a successful install, and without a cancel: the install
    // itself cleans up.
    EXPECT_FALSE(exists_no_follow(downloads() / "velto-tool-2.1.AppImage"));
    EXPECT_TRUE(shell().calls("velto_sorvan_cancel").empty());

    // One request means the package was not fetched a second time. An absent cookie header reads
    // as empty text, so it fails the search below instead of throwing.
    auto fetched = rig::requests("/pkg/velto-tool-2.1.AppImage");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0]["headers"].value("cookie", "").find("sid=s3cret"), std::string::npos)
        << fetched[0].dump();

    // The listing is expected to draw on the file name: velto-tool-2.1.AppImage gives the name
    // velto-tool-2.1 and the version 2.1.
    json listed = ask({{"veltoSorvan", 1}, {"op", "installed"}, {"id", 7}}, "installed");
    EXPECT_EQ(listed, (json{{"veltoSorvanReply", 1},
                            {"op", "installed"},
                            {"id", 7},
                            {"apps", json::array({{{"key", "velto-tool-2.1.AppImage"},
                                                   {"location", installed.string()},
                                                   {"name", "velto-tool-2.1"},
                                                   {"version", "2.1"}}})}}));

    json launched =
        ask({{"veltoSorvan", 1}, {"op", "launch"}, {"id", "l1"}, {"path", installed.string()}},
            "launched");
    // Success is the absence of an error entry; the reply has no field of its own for it.
    EXPECT_EQ(launched, (json{{"veltoSorvanReply", 1}, {"op", "launched"}, {"id", "l1"}}));
    // The reply may arrive before the program has written its file, so this waits for it and pumps
    // the main loop meanwhile.
    EXPECT_TRUE(rig::wait_until([&] { return fs::exists(marker); }, 10s, pump));

    // This program exists and could be started, so the refusal must come from where it lies or
    // what it is, not from a failed start.
    json refused =
        ask({{"veltoSorvan", 1}, {"op", "launch"}, {"id", "l2"}, {"path", "/usr/bin/true"}},
            "launched");
    EXPECT_EQ(refused, (json{{"veltoSorvanReply", 1},
                             {"op", "launched"},
                             {"id", "l2"},
                             {"error", "not a Velto program"}}));
    json missing = ask({{"veltoSorvan", 1}, {"op", "launch"}, {"id", "l3"}}, "launched");
    EXPECT_EQ(missing["error"], "not a Velto program"); // no path: the empty text
}

// Reads of 64 KiB: the shell gets exactly 2 MiB, 2 MiB and 1 MiB, and the
// page hears of the progress while the download runs.
TEST_F(StoreBridge, SlowDownloadIsSentInTwoMiBPiecesWithProgress) {
    // The marker path is only filler here, as this package is installed but not launched.
    const std::string package = script_package(5 * kMiB, "/nonexistent/marker");
    serve("30-piecewise", "/pkg/velto-piecewise.AppImage", package);
    // 5 MiB in reads of 64 KiB are 80 reads, and 12 ms before each makes about 0.96 seconds. Fetch
    // has to be replaced before the job is posted, or the download would go through the real one.
    shell().run_js(window, kSlowNetwork,
                   {{"piece", 65536}, {"delay_ms", 12}, {"drop_length", false}});
    json replies = run_job({{"veltoSorvan", 1},
                            {"op", "install"},
                            {"key", "pw"},
                            {"url", "/pkg/velto-piecewise.AppImage"}});
    EXPECT_EQ(final_of(replies)["state"], "installed") << replies.dump();
    // 2 MiB are exactly 32 of these reads, so the 80 reads split into 32, 32 and 16, and the sizes
    // can be compared exactly.
    EXPECT_EQ(chunk_sizes(), (std::vector<size_t>{2 * kMiB, 2 * kMiB, 1 * kMiB}));
    EXPECT_EQ(read_file(applications() / "velto-piecewise.AppImage"), package);

    std::vector<json> progress;
    for (const auto& r : replies)
        if (r["op"] == "progress")
            progress.push_back(r);
    // With a single report the loop below would check nothing.
    ASSERT_GE(progress.size(), 2u) << "a download of about a second reports on the way";
    // Starting from 0 makes the first report show some bytes; after that each one must have grown.
    // The last report is left out of the loop because it alone reaches the full size, with rate 0.
    uint64_t previous = 0;
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        SCOPED_TRACE(progress[i].dump());
        EXPECT_EQ(progress[i]["total"], package.size());
        EXPECT_GT(progress[i]["received"].get<uint64_t>(), previous);
        EXPECT_LT(progress[i]["received"].get<uint64_t>(), package.size());
        EXPECT_GT(progress[i]["rate"].get<double>(), 0);
        previous = progress[i]["received"].get<uint64_t>();
    }
    EXPECT_EQ(progress.back()["rate"], 0);
    EXPECT_EQ(progress.back()["received"], package.size());
}

// Without a Content-Length and without a catalogue size, nothing is announced.
TEST_F(StoreBridge, UnknownLengthIsReportedAsTotalZeroThenTheCount) {
    const std::string package = script_package(300'000, "/nonexistent/marker");
    serve("30-unsized", "/pkg/velto-unsized.AppImage", package);
    // 300,000 bytes in reads of 65,536 are four full reads and one of 37,856. Five waits of 150 ms
    // keep the download running long enough for reports on the way.
    shell().run_js(window, kSlowNetwork,
                   {{"piece", 65536}, {"delay_ms", 150}, {"drop_length", true}});
    json replies = run_job({{"veltoSorvan", 1},
                            {"op", "install"},
                            {"key", "u"},
                            {"url", "/pkg/velto-unsized.AppImage"}});
    EXPECT_EQ(final_of(replies)["state"], "installed") << replies.dump();
    auto begins = shell().calls("velto_sorvan_begin");
    ASSERT_EQ(begins.size(), 1u);
    // The unknown length reaches the shell as null, while the page is told 0.
    EXPECT_EQ(begins[0].args, (json{{"filename", "velto-unsized.AppImage"}, {"total", nullptr}}));
    std::vector<json> progress;
    for (const auto& r : replies)
        if (r["op"] == "progress")
            progress.push_back(r);
    ASSERT_GE(progress.size(), 2u);
    for (size_t i = 0; i + 1 < progress.size(); ++i)
        EXPECT_EQ(progress[i]["total"], 0);
    // Once the download has ended, the bytes counted stand in for the missing total.
    EXPECT_EQ(progress.back()["total"], package.size());
    EXPECT_EQ(progress.back()["received"], package.size());
}

// Another local user made the download folder first: the shell passes it over
// for a fresh folder of its own beside it, the page's replies name that one,
// and nothing is written into the planted folder.
TEST_F(StoreBridge, AFolderPlantedByAnotherUserIsPassedOver) {
    const rig::SharedTmp tmp;
    const fs::path planted = tmp.path() / "velto-sorvan";
    // Made by another user, so the folder has the expected name but the wrong owner.
    rig::run_as_other_user({"mkdir", planted.string()});
    SavedEnv tmpdir("TMPDIR");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);

    const std::string package = script_package(300'000, "/nonexistent/marker");
    serve("30-planted", "/pkg/velto-planted.AppImage", package);
    json replies = run_job({{"veltoSorvan", 1},
                            {"op", "install"},
                            {"key", "p"},
                            {"url", "/pkg/velto-planted.AppImage"}});
    EXPECT_EQ(final_of(replies)["state"], "installed") << replies.dump();
    EXPECT_TRUE(exists_no_follow(applications() / "velto-planted.AppImage") &&
                read_file(applications() / "velto-planted.AppImage") == package);
    auto begins = shell().calls("velto_sorvan_begin");
    ASSERT_EQ(begins.size(), 1u);
    // Asserted first, because the reply of a failed call is an error text and not a path to take
    // apart.
    ASSERT_TRUE(begins[0].ok) << begins[0].reply.dump();
    // begin answers with the path of the download file, so its parent is the folder the shell
    // chose.
    const fs::path fresh = fs::path(begins[0].reply.get<std::string>()).parent_path();
    EXPECT_EQ(fresh.parent_path(), tmp.path());
    EXPECT_TRUE(fresh.filename().string().starts_with("velto-sorvan-")) << fresh;
    // lstat looks at the entry itself, so a symbolic link in its place would show its own owner
    // and mode instead of those of its target.
    struct stat st {};
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // What remains must be access for the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The page's own call gets the real path, in the same folder for the rest of the run.
    json second = shell().run_js(window, R"(
        return await window.veltoDesktop.core.invoke('velto_sorvan_begin', { filename: 'velto-next.deb' });)");
    EXPECT_EQ(second, (fresh / "velto-next.deb").string());
    EXPECT_TRUE(exists_no_follow(fresh / "velto-next.deb"));
    // The begin above left a download open with no pieces to follow; this drops it, so it does not
    // linger in the shared installer slot.
    shell().run_js(window,
                   "return await window.veltoDesktop.core.invoke('velto_sorvan_cancel', {});");

    // The planted folder must be as the other user left it: same owner and still empty.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(fs::is_empty(planted));
}

TEST_F(StoreBridge, DebianPackageGoesThroughPkexec) {
    const std::string package = "!<arch>\ndebian-binary   ...";
    serve("30-deb", "/pkg/velto-agent_1.0_amd64.deb", package);
    // Calls are counted from here, because the record may already hold some from earlier.
    const size_t before = rig::standin_calls("pkexec").size();
    json replies = run_job({{"veltoSorvan", 1},
                            {"op", "install"},
                            {"key", "agent"},
                            {"url", "/pkg/velto-agent_1.0_amd64.deb"},
                            {"kind", "deb"}});
    // The path is empty for a Debian package, unlike an AppImage, whose reply names the installed
    // file.
    EXPECT_EQ(final_of(replies), (json{{"veltoSorvanReply", 1},
                                       {"op", "state"},
                                       {"key", "agent"},
                                       {"state", "installed"},
                                       {"path", ""}}));
    auto calls = rig::standin_calls("pkexec");
    ASSERT_EQ(calls.size(), before + 1);
    // The whole argument list is compared: the package is passed as a full path in the download
    // folder, and -y keeps apt-get from asking questions nobody could answer.
    EXPECT_EQ(calls.back()["argv"],
              json::array({"pkexec", "apt-get", "install", "-y",
                           (downloads() / "velto-agent_1.0_amd64.deb").string()}));
    EXPECT_FALSE(exists_no_follow(downloads() / "velto-agent_1.0_amd64.deb"));
    auto installs = shell().calls("velto_sorvan_install");
    // Shows that the kind from the page's message reaches the command.
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].args, (json{{"kind", "deb"}}));

    // The user declines: pkexec's status comes back as the reason.
    rig::StandinReply declined;
    // pkexec ends with 126 when the user dismisses the password dialog.
    declined.exit_status = 126;
    // Picks the answer by the number of the call, counted from 1. The first job was call before +
    // 1, so with 0 earlier calls this scripts call 2, the one the next job makes.
    rig::script_standin("pkexec", declined, static_cast<int>(before) + 2);
    // Sent without a kind this time; pkexec must still be reached, as the count of before + 2
    // below confirms.
    replies = run_job({{"veltoSorvan", 1},
                       {"op", "install"},
                       {"key", "agent"},
                       {"url", "/pkg/velto-agent_1.0_amd64.deb"}});
    EXPECT_EQ(final_of(replies), (json{{"veltoSorvanReply", 1},
                                       {"op", "state"},
                                       {"key", "agent"},
                                       {"state", "failed"},
                                       {"reason", "installer exit 126"}}));
    EXPECT_EQ(rig::standin_calls("pkexec").size(), before + 2);
    // The installer ran: nothing of the shell's is left to drop.
    EXPECT_TRUE(shell().calls("velto_sorvan_cancel").empty());
}

// One install that must fail. An empty requested_path marks an address that is refused before any
// work, and the test checks such a case differently.
struct FailureCase {
    const char* name;
    std::string url;
    json size; // null for none
    std::string reason;
    std::string requested_path; // "" when no request may reach the server
};

TEST_F(StoreBridge, FailedJobsEndWithOneStateAndDropTheDownload) {
    const std::string domain = rig::env("VELTO_DOMAIN");
    const std::string web = rig::env("VELTO_WEB_HOST");
    // The length sits next to the tolerance of 4,096. Against a catalogue size of 100,000 it is
    // 4,097 too long, and against 108,194 it is 4,097 too short, so both cases miss by a single
    // byte.
    serve("30-small", "/pkg/velto-small.AppImage", std::string(104'097, 'x'));
    rig::write_route("30-missing", {{"path", "/pkg/missing.AppImage"},
                                    {"status", 404},
                                    {"json", {{"error", "no such package"}}}});
    // An address that ends in a slash has no last part to name the file after, so the job's key
    // has to supply the name.
    serve("30-trailing", "/pkg/dir/", "MZ windows installer");
    // The first four cases fail after a request was made, the rest at the address. The look-alikes
    // sit close to the real domain: an x in front without a dot, the domain placed under another
    // one, and the right host with a wrong scheme, port or user part.
    const FailureCase cases[] = {
        {"404", "/pkg/missing.AppImage", nullptr, "download 404", "/pkg/missing.AppImage"},
        {"more than the catalogue's size and the tolerance", "/pkg/velto-small.AppImage", 100'000,
         "size differs from the catalogue", "/pkg/velto-small.AppImage"},
        {"less than the catalogue's size and the tolerance", "/pkg/velto-small.AppImage", 108'194,
         "size differs from the catalogue", "/pkg/velto-small.AppImage"},
        {"a trailing slash names <key>.exe, which no route installs", "/pkg/dir/", nullptr,
         "unknown package kind", "/pkg/dir/"},
        {"another domain", "https://other.example/pkg/velto-small.AppImage", nullptr,
         "not a Velto address", ""},
        {"a look-alike domain", "https://x" + domain + "/pkg/velto-small.AppImage", nullptr,
         "not a Velto address", ""},
        {"the domain under another one", "https://" + domain + ".other.example/pkg/x.AppImage",
         nullptr, "not a Velto address", ""},
        {"http on the platform", "http://" + web + "/pkg/velto-small.AppImage", nullptr,
         "not a Velto address", ""},
        {"another port", "https://" + web + ":8443/pkg/velto-small.AppImage", nullptr,
         "not a Velto address", ""},
        {"user information", "https://user@" + web + "/pkg/velto-small.AppImage", nullptr,
         "not a Velto address", ""},
        {"not an address", "https://[/", nullptr, "not a Velto address", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own empty record and folder, or the counts and leftovers of the case
        // before would be taken for its own.
        shell().forget_calls();
        fs::remove_all(downloads());
        // The request log keeps growing, so the case remembers where its own part begins.
        const size_t requests_before = rig::requests().size();
        json message = {{"veltoSorvan", 1}, {"op", "install"}, {"key", "job"}, {"url", c.url}};
        if (!c.size.is_null())
            message["size"] = c.size;
        json replies = run_job(message);
        json last = final_of(replies);
        EXPECT_EQ(last["state"], "failed") << replies.dump();
        EXPECT_EQ(last["reason"], c.reason);
        // Counts the closing states. A job that reported failed and then cancelled, for example,
        // would give 2.
        size_t finals = 0;
        for (const auto& s : states_of(replies))
            finals += s == "failed" || s == "installed" || s == "cancelled";
        EXPECT_EQ(finals, 1u);
        auto after = rig::requests();
        std::vector<json> fetched;
        // Looks only at package paths, since the log may also hold requests the page makes for
        // itself.
        for (size_t i = requests_before; i < after.size(); ++i)
            if (after[i]["path"].get<std::string>().starts_with("/pkg/"))
                fetched.push_back(after[i]);
        if (c.requested_path.empty()) {
            EXPECT_TRUE(fetched.empty());
            // Not even "downloading" may be reported, so the address is judged before the job
            // announces any work.
            EXPECT_EQ(states_of(replies), json::array({"failed"}));
            EXPECT_TRUE(shell().calls().empty()) << "no command for a refused address";
        } else {
            ASSERT_EQ(fetched.size(), 1u);
            EXPECT_EQ(fetched[0]["path"], c.requested_path);
            // Whatever failed after the address was accepted, the bridge tells the shell once to
            // drop the download.
            EXPECT_EQ(shell().calls("velto_sorvan_cancel").size(), 1u);
        }
        // A package of no installable kind stays where it was downloaded.
        if (c.reason == "unknown package kind") {
            // The name comes from the key "job".
            EXPECT_TRUE(exists_no_follow(downloads() / "job.exe"));
        } else {
            // A refused address may leave no folder at all, so a missing one is as good as an
            // empty one.
            EXPECT_TRUE(!fs::exists(downloads()) || fs::is_empty(downloads()));
        }
    }
    // Within the tolerance of 4,096 bytes the package installs.
    json ok = run_job({{"veltoSorvan", 1},
                       {"op", "install"},
                       {"key", "job"},
                       {"url", "/pkg/velto-small.AppImage"},
                       {"size", 108'193}});
    // 108,193 less 104,097 is exactly 4,096, so the limit itself still counts as within the
    // tolerance.
    EXPECT_EQ(final_of(ok)["state"], "installed") << ok.dump();
    // The trailing-slash download was begun under the key's name.
    shell().forget_calls();
    // The outcome is already covered by the cases above; only the arguments of begin matter here.
    run_job({{"veltoSorvan", 1}, {"op", "install"}, {"key", "trail"}, {"url", "/pkg/dir/"}});
    auto begins = shell().calls("velto_sorvan_begin");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].args["filename"], "trail.exe");
    // The length of the served text, which the bridge learned from the answer, as the message gave
    // no size.
    EXPECT_EQ(begins[0].args["total"], 20);
}

// The last escape in this name has only one hex digit, so decoding it throws in the page. That has
// to end the job as failed instead of leaving it without a closing state.
TEST_F(StoreBridge, BadPercentEncodingFailsTheJob) {
    json replies = run_job({{"veltoSorvan", 1},
                            {"op", "install"},
                            {"key", "pct"},
                            {"url", "/pkg/velto%E0%A4%A.AppImage"}});
    json last = final_of(replies);
    EXPECT_EQ(last["state"], "failed");
    // The text comes from the script engine, so only its presence is checked.
    EXPECT_FALSE(last["reason"].get<std::string>().empty());
    EXPECT_EQ(shell().calls("velto_sorvan_cancel").size(), 1u);
    // The job fails before the shell is given a file name, yet the one cancel above is still sent.
    EXPECT_TRUE(shell().calls("velto_sorvan_begin").empty());
}

TEST_F(StoreBridge, CancelDuringADownloadEndsItCancelled) {
    // The held-back answer keeps the job in "downloading" while the cancel arrives, so the cancel
    // has to break off a waiting request.
    serve("30-slow", "/pkg/velto-slow.AppImage", "slow bytes", {{"delay", 20}});
    json replies = run_job({{"veltoSorvan", 1},
                            {"op", "install"},
                            {"key", "slow"},
                            {"url", "/pkg/velto-slow.AppImage"}},
                           "downloading");
    json last = final_of(replies);
    EXPECT_EQ(last["state"], "cancelled") << replies.dump();
    // Exactly these two states: after the cancel the job may not go on to verifying or installing.
    EXPECT_EQ(states_of(replies), json::array({"downloading", "cancelled"}));
    EXPECT_EQ(shell().calls("velto_sorvan_cancel").size(), 1u);
    EXPECT_TRUE(shell().calls("velto_sorvan_install").empty());
}

// Two installs under one key, the second still downloading when the first
// ends: the first one's end must not drop the second one's entry, or a later
// cancel would no longer reach it.
TEST_F(StoreBridge, ASecondJobUnderTheSameKeyStaysCancellable) {
    serve("30-fast", "/pkg/velto-fast.AppImage", "fast bytes");
    serve("30-late", "/pkg/velto-late.AppImage", "late bytes", {{"delay", 20}});
    // Needs its own script, because kRunJob returns at the first closing state under a key and
    // here two jobs share one. It waits until one job has ended, cancels by the shared key, and
    // then waits for the second end.
    json replies = shell().run_js(window, R"(
        const from = window.__replies.length;
        const mine = () => window.__replies.slice(from);
        const send = m => window.postMessage(m, location.origin);
        const until = async (pred) => {
          const end = Date.now() + 30000;
          while (!pred()) {
            if (Date.now() > end) throw new Error('timed out: ' + JSON.stringify(mine()));
            await new Promise(r => setTimeout(r, 10));
          }
        };
        const count = s => mine().filter(r => r.op === 'state' && r.state === s).length;
        send({ veltoSorvan: 1, op: 'install', key: 'k', url: '/pkg/velto-fast.AppImage' });
        send({ veltoSorvan: 1, op: 'install', key: 'k', url: '/pkg/velto-late.AppImage' });
        await until(() => count('installed') + count('failed') === 1);
        send({ veltoSorvan: 1, op: 'cancel', key: 'k' });
        await until(() => count('installed') + count('failed') + count('cancelled') === 2);
        return mine();)");
    json finals = json::array();
    // Leaves out the known states on the way instead of picking the known ends, so an unexpected
    // state would show up in the comparison.
    for (const auto& r : replies)
        if (r["op"] == "state" && r["state"] != "downloading" && r["state"] != "verifying" &&
            r["state"] != "installing")
            finals.push_back(r["state"]);
    // The order counts: the fast job ends first, and the cancel then reaches the late one.
    EXPECT_EQ(finals, json::array({"installed", "cancelled"})) << replies.dump();
}

TEST_F(StoreBridge, MessagesFromChildFramesAreIgnored) {
    // The install would start a job and the hello would be answered at once, so a bridge that
    // listened to frames would give itself away in either case.
    const std::string message = json::array({{{"veltoSorvan", 1},
                                              {"op", "install"},
                                              {"key", "child"},
                                              {"url", "/pkg/velto-child.AppImage"}},
                                             {{"veltoSorvan", 1}, {"op", "hello"}}})
                                    .dump();
    // The messages arrive in the query of the frame's address. childSent is posted last, and
    // messages between two windows keep their order, so by the time it arrives the parent has
    // received the others.
    rig::write_page("/sorvan/child.html", R"(<!doctype html><script>
        window.addEventListener('load', function () {
          var m = JSON.parse(decodeURIComponent(location.search.slice(1)));
          for (var i = 0; i < m.length; i++) parent.postMessage(m[i], '*');
          parent.postMessage({ childSent: m.length }, '*');
        });</script>)");
    // The further 300 ms leave time for a reply that should not come.
    json replies = shell().run_js(window, R"(
        const from = window.__replies.length;
        let sent = false;
        window.addEventListener('message', e => { if (e.data && e.data.childSent) sent = true; });
        const f = document.createElement('iframe');
        f.src = '/sorvan/child.html?' + encodeURIComponent(__args.messages);
        document.body.appendChild(f);
        const end = Date.now() + 20000;
        while (!sent && Date.now() < end) await new Promise(r => setTimeout(r, 10));
        await new Promise(r => setTimeout(r, 300));
        return { sent: sent, replies: window.__replies.slice(from) };)",
                                  {{"messages", message}});
    // Without this check a frame that failed to load would look the same as a bridge that stayed
    // silent.
    EXPECT_EQ(replies["sent"], true);
    EXPECT_EQ(replies["replies"], json::array());
    EXPECT_TRUE(rig::requests("/pkg/velto-child.AppImage").empty());
    // The page may get no reply and the shell may get no command; either alone could hide the
    // other.
    EXPECT_TRUE(shell().calls().empty());
}

} // namespace
} // namespace velto::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Has to come before any test runs: SetUp deletes the Applications folder under HOME, which
    // outside the rig would be the user's own.
    if (!velto::rig::inside()) {
        std::fprintf(stderr, "run this test through tests/rig/run-in-rig\n");
        return 1;
    }
    // Created only after the rig check, as its constructor builds the window application and
    // throws when that fails. Being local to main, it outlives the tests that reach it through
    // g_shell.
    velto::test::InstallerShell shell;
    velto::test::g_shell = &shell;
    return RUN_ALL_TESTS();
}
