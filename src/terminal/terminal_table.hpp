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
#include "pty_writer.hpp"

namespace velto::terminal {

// One open terminal. Removing it from the table releases its master side,
// its writer and its process handle, in that order; nothing else does.
struct TerminalEntry {
    UniqueFd master;                   // for the window size
    std::shared_ptr<PtyWriter> writer; // shared so a write runs outside the table lock
    Child child;

    TerminalEntry() = default;
    TerminalEntry(UniqueFd m, std::shared_ptr<PtyWriter> w, Child c)
        : master(std::move(m)), writer(std::move(w)), child(std::move(c)) {}
    TerminalEntry(TerminalEntry&&) = default;
    TerminalEntry& operator=(TerminalEntry&& o) noexcept {
        if (this != &o) {
            release();
            master = std::move(o.master);
            writer = std::move(o.writer);
            child = std::move(o.child);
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

// Hands `data` to the terminal's writer without holding the table lock while
// the bytes go out. Fails with "busy", "no such terminal", a system text, or
// the writer's refusal when its queue could pass its bound (PtyWriter::write).
Result<void> write_pty(TerminalTable& table, uint32_t id, std::string_view data);

// Sets the window size (minimums 10 columns, 2 rows). Fails with "busy",
// "no such terminal" or "failed to ioctl(TIOCSWINSZ): …".
Result<void> resize_pty(TerminalTable& table, uint32_t id, uint16_t cols, uint16_t rows);

// Removes the entry, kills its shell (result ignored) and releases it. An
// unknown id is no failure. Fails with "busy" only.
Result<void> kill_pty(TerminalTable& table, uint32_t id);

} // namespace velto::terminal
