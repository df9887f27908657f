/*
 * Drives the terminal commands against a table without a live shell behind most entries, and
 * checks the gate that admits them and the event payloads. Entries are stored directly with
 * store_entry, so ids and the release of handles can be watched without starting programs; only
 * the busy test spawns a shell. A pipe stands in for a terminal's master side where a test has to
 * see it closed. A table poisoned by a throwing lock holder makes the commands answer "busy".
 */
#include "terminal/commands.hpp"
#include "terminal/gate.hpp"
#include "terminal/terminal_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "terminal/pty_reader.hpp"

namespace velto::terminal {
namespace {

constexpr std::string_view kTerminalApp =
    "https://web.velto.example/app/terminal?standalone=1&sv=9.11.0.11";
constexpr std::string_view kGateText = "terminal commands are only available in the Terminal app";

// Accepts each event and drops it, for a command that needs a sink but whose events don't matter.
class NullSink : public EventSink {
  public:
    Result<void> emit(std::string_view, std::string) override { return {}; }
};

// Folds success and failure into one string, so a single comparison covers both. A JSON null reads
// "null".
std::string text_of(const Result<nlohmann::json>& r) {
    return r ? r->dump() : "error: " + r.error().text;
}

void poison(TerminalTable& table) {
    try {
        // The guard has to live inside the try block: it is destroyed while the exception unwinds,
        // and that is what poisons the table.
        auto guard = table.lock("busy");
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(table.poisoned());
}

// The dispatcher asks the gate before any body runs, so a refused call starts
// and counts nothing (tests/unit/dispatcher).
TEST(TerminalGate, TestsTheCompiledStartAddress) {
    struct Case {
        const char* name;
        std::string_view address;
        bool passes;
    };
    // The gate looks for /app/terminal anywhere in the address, with its leading slash, and does
    // not test the host or what follows.
    const Case cases[] = {
        {"terminal panel", kTerminalApp, true},
        {"anywhere in the text", "https://other.example/x/app/terminal-beta", true},
        {"another panel", "https://web.velto.example/app/file-manager?standalone=1", false},
        {"without the leading slash", "app/terminal", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<void> r = kAppGate.check(c.address);
        if (c.passes)
            EXPECT_TRUE(r);
        else
            EXPECT_EQ(r ? "passed" : r.error().text, kGateText);
    }
}

TEST(TerminalTable, UnknownIdsAndBusy) {
    TerminalTable table;
    NullSink sink;
    // The unknown ids come first, while the table is still usable. Killing an unknown id succeeds
    // with null; writing to it or resizing it fails.
    EXPECT_EQ(text_of(commands::pty_write(table, 1, "x")), "error: no such terminal");
    EXPECT_EQ(text_of(commands::pty_resize(table, 1, 0, 0)), "error: no such terminal");
    EXPECT_EQ(text_of(commands::pty_kill(table, 1)), "null");

    poison(table);
    EXPECT_EQ(text_of(commands::pty_write(table, 1, "x")), "error: busy");
    EXPECT_EQ(text_of(commands::pty_resize(table, 1, 80, 24)), "error: busy");
    EXPECT_EQ(text_of(commands::pty_kill(table, 1)), "error: busy");
    // The shell was started and is let go again; no reader is left behind.
    EXPECT_EQ(text_of(commands::pty_spawn(sink, table, "/bin/sh", std::nullopt, std::nullopt,
                                          std::nullopt)),
              "error: busy");
    EXPECT_TRUE(wait_for_no_readers(std::chrono::seconds(10)));
}

// An entry whose master side is one end of a pipe, so its release is visible
// at the other end.
struct PipeEntry {
    TerminalEntry entry;
    UniqueFd far_end;
};
PipeEntry pipe_entry() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe2 failed");
    PipeEntry p;
    // The write end goes into the entry and the read end stays with the test: closing the last
    // write end raises a hang-up at the read end.
    p.entry.master.reset(fds[1]);
    p.far_end.reset(fds[0]);
    return p;
}
bool closed(const UniqueFd& far_end) {
    // A timeout of 0 only looks and does not wait. POLLHUP is reported without being asked for.
    pollfd p{far_end.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

TEST(TerminalTable, IdsCountUpWrapAndReplace) {
    TerminalTable table;
    EXPECT_EQ(store_entry(table, TerminalEntry()).value(), 1u);
    EXPECT_EQ(store_entry(table, TerminalEntry()).value(), 2u);
    ASSERT_EQ(text_of(commands::pty_kill(table, 1)), "null");
    EXPECT_EQ(store_entry(table, TerminalEntry()).value(), 3u) << "ids are not reused";

    // Wrapping: 4294967295, then 0, then 1 again, which replaces the entry
    // stored under 1 and releases its handles.
    PipeEntry old = pipe_entry();
    // The next id is last_id plus one, so 0 here leads to 1, which is free since the kill above.
    // The guard is a temporary and lets go of the table at the end of the statement.
    table.lock("busy").value()->last_id = 0;
    EXPECT_EQ(store_entry(table, std::move(old.entry)).value(), 1u);
    table.lock("busy").value()->last_id = UINT32_MAX - 1;
    EXPECT_EQ(store_entry(table, TerminalEntry()).value(), UINT32_MAX);
    EXPECT_EQ(store_entry(table, TerminalEntry()).value(), 0u);
    // Storing under 4294967295 and 0 must leave the entry under 1 alone; only the next store,
    // which reaches 1 again, closes it.
    EXPECT_FALSE(closed(old.far_end));
    EXPECT_EQ(store_entry(table, TerminalEntry()).value(), 1u);
    EXPECT_TRUE(closed(old.far_end));
    EXPECT_EQ(table.lock("busy").value()->entries.size(), 5u); // 0, 1, 2, 3, 4294967295
}

TEST(TerminalTable, KillReleasesTheEntry) {
    TerminalTable table;
    PipeEntry p = pipe_entry();
    const uint32_t id = store_entry(table, std::move(p.entry)).value();
    EXPECT_EQ(text_of(commands::pty_kill(table, id)), "null");
    EXPECT_TRUE(closed(p.far_end));
    // A second kill finds nothing and still succeeds, so killing twice does no harm.
    EXPECT_EQ(text_of(commands::pty_kill(table, id)), "null");
    EXPECT_EQ(text_of(commands::pty_write(table, id, "x")), "error: no such terminal");
}

TEST(TerminalEvents, PayloadsAreJsonWithKeysInByteOrder) {
    // The quote and the escape character are escaped, while the slash and angle brackets stay as
    // they are.
    EXPECT_EQ(pty_data_payload(7, "a\"</script>\x1b[0m"),
              R"({"data":"a\"</script>\u001b[0m","id":7})");
    EXPECT_EQ(pty_data_payload(4294967295u, ""), R"({"data":"","id":4294967295})");
    EXPECT_EQ(pty_exit_payload(3), R"({"id":3})");
}

} // namespace
} // namespace velto::terminal
