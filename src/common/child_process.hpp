#pragma once
// Running an operating-system program as a child process, without a shell: an
// argument vector, standard input on the null device (or inherited), standard
// output and error captured through close-on-exec pipes that are read together,
// a time-out after which the child is killed, and the child reaped by its pid.

#include <chrono>
#include <string>
#include <vector>

#include "result.hpp"

namespace velto {

// How long a child may run before it is killed. Thirty seconds is far beyond what
// the programs we ask for a listing need (systemctl, wmctrl, ss, nvidia-smi take
// milliseconds), yet bounds the freeze of a window whose thread waits for one.
inline constexpr std::chrono::milliseconds kDefaultChildTimeout{30'000};

enum class ChildStdin { Null, Inherit };
enum class ChildOutput { Capture, Inherit };

struct ChildOptions {
    ChildStdin stdin_mode = ChildStdin::Null;
    // Capture: standard output and error go to pipes and are returned.
    // Inherit: the child writes to this process's own streams.
    ChildOutput output = ChildOutput::Capture;
    // After this long the child is killed with SIGKILL and what it printed so far
    // is returned. Zero means no limit.
    std::chrono::milliseconds timeout = kDefaultChildTimeout;
};

struct ChildResult {
    std::string out;      // standard output as raw bytes (empty with Inherit)
    std::string err;      // standard error as raw bytes (empty with Inherit)
    int wait_status = 0;  // as waitpid reports it
    bool timed_out = false;

    // Ended by itself with exit status 0.
    bool succeeded() const;
};

// Runs `program` with `args` (argv[1..]) in this process's working directory and
// environment. A program name without a slash is looked up in PATH. In the child
// every signal has its default action, the signal mask is empty and no descriptor
// above 2 stays open. Both pipes are read until their ends (or the time-out), then
// the child is waited for by its pid.
// Fails with the system's error text when the program cannot be started (not
// found, not executable) or when a pipe, poll or wait fails; the child is then
// killed and reaped.
Result<ChildResult> run_child(const std::string& program, const std::vector<std::string>& args,
                              const ChildOptions& options = {});

// The program's standard output as text (invalid UTF-8 replaced by U+FFFD). Never
// fails: a program that cannot be started, or any other failure, gives "". The exit
// status is not examined and standard error is dropped; a child killed at the
// time-out gives what it printed until then.
std::string run_and_capture(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = kDefaultChildTimeout);

}  // namespace velto
