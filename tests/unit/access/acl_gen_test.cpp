// The generator of the access tables refuses faulty data with a clear message,
// which is what fails the build. Each case runs it on a copy of the real data
// files with one change.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "expected_commands.hpp"

namespace {

namespace fs = std::filesystem;

// Reads byte for byte. A file that cannot be opened yields an empty string, not an error, so a
// missing header or data file shows up later, when a search in the text fails.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole content of the file. The stream is closed on return, so a generator started
// afterwards reads the complete text.
void write_all(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The size the generated header gives an array of names.
std::string names_decl(size_t size, std::string_view array) {
    // Size and name are joined into one search text, so a right array with a wrong count is not
    // found: names_decl(3, "kAllowedKeys") gives "std::array<std::string_view, 3> kAllowedKeys".
    return "std::array<std::string_view, " + std::to_string(size) + "> " + std::string(array);
}

// Taking a std::function lets callers pass a pointer to a member such as &ExpectedCommand::granted
// as the filter, as well as a lambda.
size_t expected_count(const std::function<bool(const velto::test::ExpectedCommand&)>& keep) {
    return velto::test::expected_keys(keep).size();
}

// Replaces only the first occurrence, and matches plain text, not whole lines. When `from` is
// absent the test is marked failed and the text comes back unchanged, so a case whose anchor has
// vanished from the real data cannot pass without having changed anything.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the data no longer holds: " << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Gives each test a private copy of the generator's inputs in m_dir. The order is SetUp, then any
// number of edits, then run_generator, which reads the copies and writes out.hpp beside them; the
// real data files are only read.
class AclGenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/acl-gen-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        const fs::path data = VELTO_ACL_DATA_DIR;
        for (auto name : {"app-commands.txt", "builtin-groups.json", "dispatcher_commands.txt",
                          "ungranted-commands.txt"})
            fs::copy_file(data / name, m_dir / name);
        // The capability as CMake fills it in, with this test's own hosts.
        std::string cap = read_all(data / "capability.json.in");
        cap = replace_once(cap, "@VELTO_WEB_HOST@", "web.test.example");
        cap = replace_once(cap, "@VELTO_GLOBE_HOST@", "globe.test.example");
        cap = replace_once(cap, "@VELTO_DOMAIN@", "test.example");
        write_all(m_dir / "capability.json", cap);
    }
    // Takes out.hpp away too, as the generator writes it into the same folder. The table of faulty
    // cases also calls this by hand between its cases.
    void TearDown() override { fs::remove_all(m_dir); }

    // Works on the current copy, so edits add up: a second edit of the same file sees the result
    // of the first.
    void edit(const std::string& file, const std::string& from, const std::string& to) {
        write_all(m_dir / file, replace_once(read_all(m_dir / file), from, to));
    }

    // `status` is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; 0 means a
    // normal exit with code 0. It stays -1 if the generator could not be started or waited for,
    // which matches neither success nor an exit with code 1.
    struct Run {
        int status = -1;
        std::string err;
    };

    Run run_generator() {
        velto::SpawnOptions o;
        // The generator's messages begin with the path it was given, so the tests build the
        // expected text from the same m_dir paths.
        o.argv = {VELTO_ACL_GEN,
                  "--app-commands",
                  (m_dir / "app-commands.txt").string(),
                  "--builtin-groups",
                  (m_dir / "builtin-groups.json").string(),
                  "--capability",
                  (m_dir / "capability.json").string(),
                  "--dispatcher",
                  (m_dir / "dispatcher_commands.txt").string(),
                  "--ungranted",
                  (m_dir / "ungranted-commands.txt").string(),
                  "--output",
                  (m_dir / "out.hpp").string()};
        o.in = velto::Stdio::Null;
        o.out = velto::Stdio::Null;
        // Only the error stream is captured, since that is where the messages under test arrive.
        o.err = velto::Stdio::Pipe;
        auto child = velto::spawn(o);
        // Not an ASSERT, because those cannot be used in a function that returns a value; the
        // early return below stops the run instead.
        EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text);
        Run r;
        if (!child)
            return r;
        char buf[4096];
        ssize_t n;
        // Reads to the end of the stream before waiting. Waiting first could hang forever: a
        // generator with more output than the pipe holds would block on writing while the test
        // blocks on its exit.
        while ((n = read(child->stderr_fd(), buf, sizeof buf)) > 0)
            r.err.append(buf, static_cast<size_t>(n));
        auto status = child->wait();
        r.status = status ? *status : -1;
        return r;
    }

    fs::path m_dir;
};

TEST_F(AclGenTest, TheRealDataPasses) {
    Run r = run_generator();
    EXPECT_EQ(r.status, 0) << r.err;
    // Success must also be silent, so a mere warning about the real data fails this test.
    EXPECT_EQ(r.err, "");
    std::string header = read_all(m_dir / "out.hpp");
    const size_t granted = expected_count(&velto::test::ExpectedCommand::granted);
    EXPECT_NE(header.find(names_decl(granted, "kAllowedKeys")), std::string::npos) << granted;
    EXPECT_NE(header.find("{false, \"https://*.test.example\"}"), std::string::npos);
}

// A new command named in the lists its rows need passes: the generator counts
// the app's commands itself, and the capability's total follows from them. The
// totals expected here are taken from the fixture, so this test, too, needs no
// change when a real command is added.
TEST_F(AclGenTest, ANewCommandNeedsNoCountChanged) {
    // tts_voices goes into three files: served, listed as an app command, and granted. Its
    // permission name is "allow-" plus the command with hyphens for underscores.
    edit("dispatcher_commands.txt", "tts_available\n", "tts_available\ntts_voices\n");
    edit("app-commands.txt", "tts_stop\n", "tts_stop\ntts_voices\n");
    edit("capability.json", "\"allow-tts-stop\"", "\"allow-tts-stop\",\n    \"allow-tts-voices\"");
    // fw_reset takes the other valid route: served but listed as ungranted, so it needs no
    // permission.
    edit("dispatcher_commands.txt", "fw_set_rule\n", "fw_set_rule\nfw_reset\n");
    edit("ungranted-commands.txt", "usb_scan\n", "usb_scan\nfw_reset\n");
    Run r = run_generator();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string header = read_all(m_dir / "out.hpp");
    const size_t granted = expected_count(&velto::test::ExpectedCommand::granted);
    const size_t served = expected_count(&velto::test::ExpectedCommand::served);
    // Only tts_voices adds to the allowed keys, hence one more, while both new commands are
    // served, hence two more.
    EXPECT_NE(header.find(names_decl(granted + 1, "kAllowedKeys")), std::string::npos);
    EXPECT_NE(header.find(names_decl(served + 2, "kDispatcherCommands")), std::string::npos);
    EXPECT_NE(header.find("\"tts_voices\""), std::string::npos);
}

// The step most easily forgotten: the new command is served and listed, but the
// capability does not grant it. The message names it, not a total.
TEST_F(AclGenTest, ANewCommandWithoutItsPermissionIsNamed) {
    // The same edits as for tts_voices in the test above, with the capability left as it was.
    edit("dispatcher_commands.txt", "tts_available\n", "tts_available\ntts_voices\n");
    edit("app-commands.txt", "tts_stop\n", "tts_stop\ntts_voices\n");
    Run r = run_generator();
    EXPECT_EQ(r.err, "acl_gen: " + (m_dir / "capability.json").string() +
                         ": the app command tts_voices is not granted (its permission is "
                         "allow-tts-voices)\n");
    // A refused run must leave no header behind that a build could pick up.
    EXPECT_FALSE(fs::exists(m_dir / "out.hpp"));
}

// Each case makes one replacement, runs the generator and expects exit code 1 with a single line
// that names the right file and fault.
TEST_F(AclGenTest, FaultyDataFailsWithAClearMessage) {
    struct Case {
        std::string name;
        std::string file, from, to;
        // Can differ from the edited `file`, because some faults only show when two files are
        // compared: dropping tts_stop from app-commands.txt is reported against
        // dispatcher_commands.txt, which still serves it.
        std::string failing_file; // the file the message names
        // Left empty to check only the file name, as for the broken JSON.
        std::string message;      // the message after the file (and line) name
    };
    // Numbers in the messages follow from the edit. Removing "destroy" from the window group
    // leaves 78 - 1 = 77 commands, yet still 28 defaults, as it is not one of them; a fifth
    // context is added to the 4 expected. The `from` texts carry their line ends, commas or quotes
    // so that the edited file stays well formed and only the intended fault remains.
    const std::vector<Case> cases = {
        {"own command missing", "app-commands.txt", "tts_stop\n", "", "dispatcher_commands.txt",
         "the dispatcher serves tts_stop, but it has no own-manifest permission and is not listed "
         "as ungranted"},
        {"own command listed twice", "app-commands.txt", "tts_stop\n", "tts_stop\nfm_list\n",
         "app-commands.txt", "fm_list is listed twice"},
        {"own command the dispatcher does not serve", "app-commands.txt", "tts_stop\n",
         "tts_pause\n", "app-commands.txt",
         "tts_pause has a permission, but the dispatcher does not serve it"},
        {"own list one short", "app-commands.txt", "kuvo_set_options\n", "", "app-commands.txt",
         "the unserved command kuvo_set_options is missing"},
        {"not a command name", "app-commands.txt", "tts_stop\n", "tts-stop\n", "app-commands.txt",
         "\"tts-stop\" is not a command name"},
        {"dispatcher serves a name without permission", "dispatcher_commands.txt", "fw_set_rule\n",
         "fw_reset\n", "dispatcher_commands.txt",
         "the dispatcher serves fw_reset, but it has no own-manifest permission and is not listed "
         "as ungranted"},
        {"dispatcher serves a known unserved name", "dispatcher_commands.txt", "fw_set_rule\n",
         "kuvo_devtools\n", "dispatcher_commands.txt",
         "kuvo_devtools is served, but it is known as a command no handler serves"},
        {"dispatcher name twice", "dispatcher_commands.txt", "fw_set_rule\n", "fm_list\n",
         "dispatcher_commands.txt", "fm_list is listed twice"},
        {"ungranted name also granted", "ungranted-commands.txt", "usb_scan\n",
         "usb_scan\nfm_list\n", "ungranted-commands.txt",
         "fm_list also has a permission in the app's command list"},
        {"group one command short", "builtin-groups.json", "        \"destroy\",\n", "",
         "builtin-groups.json",
         "group window: has 77 commands, 28 of them by default; expected 78 and 28"},
        {"group command twice", "builtin-groups.json", "\"set-parent\"", "\"destroy\"",
         "builtin-groups.json", "group window: destroy is listed twice"},
        {"non-default command in the default set", "builtin-groups.json",
         "\"default\": [\"get-all-webviews\",", "\"default\": [\"create\", \"get-all-webviews\",",
         "builtin-groups.json", "group webview: create is listed twice"},
        {"core order changed", "builtin-groups.json", "\"path:default\",\n      \"event:default\"",
         "\"event:default\",\n      \"path:default\"", "builtin-groups.json",
         "the core default set must name the group defaults in the order path, event, window, "
         "webview, app, image, resource, menu, tray"},
        {"remote pattern with a port", "capability.json", "https://globe.test.example\"",
         "https://globe.test.example:8443\"", "capability.json",
         "unsupported remote pattern \"https://globe.test.example:8443\" (expected https:// and a "
         "host or *. and a domain)"},
        {"remote pattern over http", "capability.json", "https://globe.test.example\"",
         "http://globe.test.example\"", "capability.json",
         "unsupported remote pattern \"http://globe.test.example\" (expected https:// and a host "
         "or *. and a domain)"},
        {"unfilled host", "capability.json", "https://globe.test.example\"",
         "https://@VELTO_GLOBE_HOST@\"", "capability.json",
         "unsupported remote pattern \"https://@VELTO_GLOBE_HOST@\" (expected https:// and a host "
         "or *. and a domain)"},
        {"window pattern with another wildcard", "capability.json", "\"private-*\"",
         "\"private-?\"", "capability.json", "unsupported label pattern \"private-?\""},
        {"a context too many", "capability.json", "{ \"local\": true },",
         "{ \"local\": true },\n    { \"remote\": \"https://other.test.example\" },",
         "capability.json", "has 5 contexts; expected 4"},
        {"permission that names nothing", "capability.json", "\"allow-fm-list\"",
         "\"allow-fm_list\"", "capability.json",
         "\"allow-fm_list\" names no permission of __app__"},
        {"permission twice", "capability.json", "\"allow-fm-list\"", "\"allow-fm-copy\"",
         "capability.json", "the permission allow-fm-copy is listed twice"},
        {"core bundle not granted", "capability.json", "\"core:default\",", "", "capability.json",
         "the built-in command path/resolve-directory of the core default set is not granted"},
        {"a built-in non-default command granted", "capability.json", "\"core:default\",",
         "\"core:default\", \"window:allow-close\",", "capability.json",
         "the capability grants window/close, which is neither an app command nor in the core "
         "default set"},
        {"a deny granted", "capability.json", "\"core:default\",",
         "\"core:default\", \"deny-av-scan\",", "capability.json",
         "\"deny-av-scan\" names no permission of __app__"},
        {"an own deny granted", "capability.json", "\"core:default\",",
         "\"core:default\", \"deny-fm-list\",", "capability.json",
         "the capability denies fm_list; it must deny nothing"},
        {"own command not granted, another granted instead", "capability.json",
         "\"allow-fm-list\",", "\"window:allow-close\",", "capability.json",
         "the app command fm_list is not granted (its permission is allow-fm-list)"},
        {"own command's permission left out", "capability.json", "\"allow-fm-list\",", "",
         "capability.json",
         "the app command fm_list is not granted (its permission is allow-fm-list)"},
        {"broken JSON", "capability.json", "\"identifier\"", "identifier", "capability.json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per case, so the folder is renewed by hand,
        // or the edits of earlier cases would pile up. TearDown must come first: SetUp overwrites
        // m_dir, and the old folder could no longer be found for removal. The last case's folder
        // goes with the framework's own TearDown.
        TearDown();
        SetUp();
        edit(c.file, c.from, c.to);
        Run r = run_generator();
        // WEXITSTATUS means something only after a normal exit, so a generator killed by a signal
        // does not count as having refused the data.
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status;
        const std::string prefix = "acl_gen: " + (m_dir / c.failing_file).string();
        // Start and end are compared separately because a line number may stand between the file
        // name and the message.
        EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
        if (!c.message.empty()) {
            EXPECT_TRUE(r.err.ends_with(": " + c.message + "\n")) << r.err;
        }
        // Exactly one line end, so the generator reports one fault and adds no follow-up messages.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

} // namespace
