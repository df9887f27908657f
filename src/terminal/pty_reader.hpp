#pragma once
// The reader thread of one terminal: streams the shell's output to the pages
// as "pty-data" events, announces the end with one "pty-exit", and reaps the
// shell.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "common/unique_fd.hpp"
#include "terminal_program.hpp"

namespace velto::terminal {

// Size of the one read buffer of a reader thread, in bytes.
inline constexpr std::size_t kReadBufferSize = 16384;

// The serialised payloads: {"data":…,"id":…} and {"id":…}.
std::string pty_data_payload(uint32_t id, std::string_view text);
std::string pty_exit_payload(uint32_t id);

// Reads `reader` until the terminal hangs up (EIO once no process holds the
// slave side) or any other read error, emitting "pty-data" after every
// successful read, then "pty-exit". Interrupted reads and polls are retried.
// An emit may block while the pages fall behind; the reader then stops
// reading, the terminal fills and the writing program is slowed. A failed
// emit is ignored. While it waits for output it also watches `program` and
// reaps it as soon as it exits. After "pty-exit" it closes `reader`, waits
// for the program to end if it still runs (until pty_kill ends it) and lets
// go of the program's writer (TerminalProgram::wait_and_release).
void pty_reader_loop(EventSink& events, UniqueFd reader, uint32_t id, TerminalProgram& program);

// Starts pty_reader_loop on a thread of its own that ends by itself and
// drops its share of `program` before it counts as ended. `events` must
// outlive the thread. Fails with the system text.
Result<void> start_reader_thread(EventSink& events, UniqueFd reader, uint32_t id,
                                 std::shared_ptr<TerminalProgram> program);

// Reader threads started and not yet ended: for tests, and for a caller that
// must not destroy an event sink while a reader may still use it.
std::size_t running_readers();
// Waits until no reader thread runs; false when `limit` passed first.
bool wait_for_no_readers(std::chrono::milliseconds limit);

} // namespace velto::terminal
