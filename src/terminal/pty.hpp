#pragma once
// Our own pseudo-terminal layer: opening a pair, starting a program as the
// session leader on the slave side, and the window size.
//
// Every descriptor made here is close-on-exec from its creation, so a program
// started by another thread at the same moment never inherits one.

#include <cstdint>
#include <string>
#include <vector>

#include "common/child_process.hpp"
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

struct Command {
    std::string program;           // the path given to execve
    std::vector<std::string> argv; // argv[0] first
    std::string cwd;
    std::vector<std::string> env; // "NAME=value" each
};

// Starts `cmd` as a new session leader whose controlling terminal, standard
// input, output and error are `slave_fd`, with default signal handling, an
// empty signal mask and no other descriptor (through velto::spawn). A failed
// chdir or execve in the child comes back as its system text. The handle ends
// the shell with kill() and reaps it by its pid.
Result<Child> spawn_on_slave(const Command& cmd, int slave_fd);

} // namespace velto::terminal
