#pragma once
// What of a terminal lives only while its program runs: the program's handle
// and the writer of its input. The terminal's entry in the table and its
// reader thread share it. The reader reaps the program the moment it exits
// and, once the terminal has hung up as well, lets go of the writer and of its
// exit watch, so that an ended terminal the page has not closed yet holds its
// master side and nothing else: no zombie, no thread, one descriptor.
//
// The program is reaped and signalled only through the one handle, under one
// lock: once it was reaped its pid may belong to another process, and nothing
// here signals that pid again.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/child_process.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "pty_writer.hpp"

namespace velto::terminal {

class TerminalProgram {
  public:
    // `child` was just started and nobody has reaped it yet.
    TerminalProgram(Child child, std::shared_ptr<PtyWriter> writer);
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;
    // A program nobody reaped (no reader ever ran) is handed to the common
    // reaper with the handle; it is not killed here.
    ~TerminalProgram() = default;

    // The pid it was started with; once reaped it may name another process.
    pid_t pid() const { return m_pid; }
    // Its wait status once reaped; nothing while it runs, or when another
    // part of the process reaped it first.
    std::optional<int> exit_status();
    // The writer until it is released; empty after.
    std::shared_ptr<PtyWriter> writer();

    // Hands `data` to the writer (PtyWriter::write) under the lock, so that
    // the reader cannot let go of it midway. Nothing when the writer was
    // released already: the caller then writes to the master side itself.
    std::optional<Result<void>> write(std::string_view data);

    // Ends the program (Child::kill: hang-up, polls, kill signal) unless it
    // was reaped already, and keeps its status when it ended in the polls.
    // Whether a signal could be sent is not reported.
    void kill();

    // Closes the writer (PtyWriter::close); safe to call again.
    void release_writer();

    // For the terminal's reader thread, the only caller of these three.
    //
    // A descriptor that polls readable once the program has exited (a pidfd),
    // or -1 when the system gave none; valid until wait_and_release().
    int exit_watch() const { return m_exit_watch.get(); }
    // Reaps the program when it has exited; true once it was reaped (now or
    // before).
    bool reap();
    // Waits until the program has exited and reaps it (a program left
    // running waits for pty_kill), then releases the writer and the exit
    // watch.
    void wait_and_release();

  private:
    bool reap_locked();
    // Blocks until the program has exited, without reaping it; false when
    // the wait was interrupted.
    bool wait_for_exit();

    const pid_t m_pid;
    UniqueFd m_exit_watch; // touched by the reader thread only
    std::mutex m_mutex;
    Child m_child; // under m_mutex; empty once reaped
    std::optional<int> m_status;
    std::shared_ptr<PtyWriter> m_writer;
};

} // namespace velto::terminal
