#pragma once
// Our own pseudo-terminal layer: opening a pair, starting a program as the
// session leader on the slave side, the window size and the child's end.
//
// Every descriptor made here is close-on-exec from its creation, so a program
// started by another thread at the same moment never inherits one.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace velto::terminal {

struct PtyPair {
    // Non-blocking: the flag belongs to the open file description and so is
    // shared by every duplicate; the reader and the writer wait with poll().
    UniqueFd master;
    UniqueFd slave;
};

// Opens a new pseudo-terminal with the given window size (pixel sizes 0).
// Fails with "failed to openpty: <system text>".
Result<PtyPair> open_pty(uint16_t cols, uint16_t rows);

// Sets the window size on the master side (pixel sizes 0).
// Fails with "failed to ioctl(TIOCSWINSZ): <system text>".
Result<void> set_window_size(int master_fd, uint16_t cols, uint16_t rows);

// A close-on-exec duplicate of `fd`, numbered 3 or above. Fails with the system text.
Result<UniqueFd> duplicate_fd(int fd);

// The handle of a started program. Reaps by pid only. A handle dropped while
// the program still runs hands the pid to a small reaper thread, so no zombie
// stays behind.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { release(); }

    pid_t pid() const { return m_pid; }

    // The wait status once the program has ended (polls without blocking).
    std::optional<int> try_wait();

    // Ends the program: SIGHUP, then up to five polls (the first at once, then
    // 50 ms apart; a failed poll counts as not ended), then SIGKILL.
    // Fails with the system text when a signal cannot be sent.
    Result<void> kill();

    // Lets the handle go; see the class comment.
    void release();

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status; // set once reaped
};

struct Command {
    std::string program;           // the path given to execve
    std::vector<std::string> argv; // argv[0] first
    std::string cwd;
    std::vector<std::string> env; // "NAME=value" each
};

// Starts `cmd` as a new session leader whose controlling terminal, standard
// input, output and error are `slave_fd`, with default signal handling, an
// empty signal mask and no other descriptor. A failed chdir or execve in the
// child comes back through a close-on-exec pipe as its system text.
Result<ChildProcess> spawn_on_slave(const Command& cmd, int slave_fd);

} // namespace velto::terminal
