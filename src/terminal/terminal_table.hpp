#pragma once
// The open terminals of the run and the operations on them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "pty.hpp"
#include "terminal_program.hpp"

namespace velto::terminal {

// One open terminal. Removing it from the table releases its master side,
// its writer and its program's handle, in that order; nothing else closes
// the master side. The writer and the handle are the program's part, which
// the terminal's reader releases once the program has ended: an ended
// terminal's entry then holds its master side and the exit status.
struct TerminalEntry {
    UniqueFd master; // for the window size, and the input once the writer is gone
    std::shared_ptr<TerminalProgram> program; // shared with the reader thread

    TerminalEntry() = default;
    TerminalEntry(UniqueFd m, std::shared_ptr<TerminalProgram> p)
        : master(std::move(m)), program(std::move(p)) {}
    TerminalEntry(TerminalEntry&&) = default;
    TerminalEntry& operator=(TerminalEntry&& o) noexcept {
        if (this != &o) {
            release();
            master = std::move(o.master);
            program = std::move(o.program);
        }
        return *this;
    }
    ~TerminalEntry() { release(); }

    void release();
};

struct TerminalTableFields {
    std::map<uint32_t, TerminalEntry> entries;
    uint32_t last_id = 0; // the last id given out; the next is last_id + 1, wrapping
};

// The managed state of the terminal commands: one lock around the entries
// and the id counter. A poisoned lock answers "busy".
class TerminalTable : public Guarded<TerminalTableFields> {};

struct SpawnRequest {
    std::optional<std::string> shell;
    std::optional<std::string> cwd;
    std::optional<uint16_t> cols;
    std::optional<uint16_t> rows;
};

struct Spawned {
    uint32_t id = 0;
    std::string shell; // the chosen shell text
};

// Stores `entry` under the next id (replacing an entry already there) and
// returns that id. Fails with "busy" on a poisoned lock.
Result<uint32_t> store_entry(TerminalTable& table, TerminalEntry entry);

// Starts a shell on a new pseudo-terminal, stores it and starts its reader,
// which emits through `events` (which must outlive the reader).
// Fails with "busy", "failed to openpty: …", a lookup text or a system text.
Result<Spawned> spawn_pty(TerminalTable& table, EventSink& events, const SpawnRequest& request);

// Hands `data` to the terminal's writer, which never waits for the shell
// (PtyWriter::write). Once the program has ended and its writer is gone, the
// bytes go to the master side as the system takes them; a terminal nobody
// reads takes a few KiB and then refuses with EAGAIN's text. Fails with
// "busy", "no such terminal", a system text, or the writer's refusal when
// its queue could pass its bound.
Result<void> write_pty(TerminalTable& table, uint32_t id, std::string_view data);

// Sets the window size (minimums 10 columns, 2 rows). Fails with "busy",
// "no such terminal" or "failed to ioctl(TIOCSWINSZ): …".
Result<void> resize_pty(TerminalTable& table, uint32_t id, uint16_t cols, uint16_t rows);

// Removes the entry, kills its shell unless it was reaped already (result
// ignored) and releases it; a running shell is then reaped by its reader. An
// unknown id is no failure. Fails with "busy" only.
Result<void> kill_pty(TerminalTable& table, uint32_t id);

} // namespace velto::terminal
