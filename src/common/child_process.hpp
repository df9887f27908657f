#pragma once
// Child processes: the one way this program starts another. A program is started
// from an argument vector (never a shell), waited for by its pid, its output
// captured with a time-out, or started detached so that it leaves no zombie.
//
// Everything the child needs (the program's path or the lookup's candidate paths,
// its argument and environment vectors, the null device, the pipes) is made before
// the fork; every signal is blocked across it, so that no handler of ours runs in
// the child; the child resets every signal to its default action, empties its mask,
// keeps only the descriptors it is given and reports a failed set-up or exec
// through one close-on-exec pipe.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.hpp"

namespace velto {

// What a standard stream of the child is connected to.
enum class Stdio { Inherit, Null, Pipe };

// A program given by an open descriptor instead of a path: what runs is the file
// the descriptor holds, whatever its name leads to by then.
struct ProgramFile {
    int fd = -1;
    // A script's interpreter opens the script again as /dev/fd/N, so it needs the
    // descriptor after the exec; a binary is given none.
    bool keep_open = false;
};

struct SpawnOptions {
    // argv[0] is the program: without a slash it is looked up in our PATH, as the
    // system's execvp does, but a file the kernel cannot run is never handed to
    // /bin/sh instead: it fails with "Exec format error (os error 8)".
    std::vector<std::string> argv;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    std::optional<std::string> cwd{}; // the child's working folder; ours when absent
    // Added to the environment, replacing the same names.
    std::vector<std::pair<std::string, std::string>> env{};
    // The file to execute, exactly as given (no lookup); argv[0] is then only the
    // name the program sees. Empty: argv[0] is looked up as above.
    std::string program{};
    // Run the file held by this descriptor instead (program and lookup unused).
    std::optional<ProgramFile> program_file{};
    // The child's whole environment ("NAME=value" each) instead of ours; `env`
    // still applies on top of it.
    std::optional<std::vector<std::string>> environment{};
    // When 0 or more: the child leads a new session whose controlling terminal is
    // this descriptor (the slave side of a pseudo-terminal), which is also its
    // standard input, output and error; `in`, `out` and `err` are then not used.
    int terminal_fd = -1;
};

// A started child. Owns the parent's ends of its pipes and reaps the child by its
// pid only. A handle dropped while the child still runs hands the pid to a small
// reaper thread, so no zombie stays behind (and nothing kills it).
class Child {
  public:
    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // The child's pid (it stays after reaping, when it may name another process).
    pid_t pid() const { return m_pid; }
    int stdin_fd() const { return m_in; }
    int stdout_fd() const { return m_out; }
    int stderr_fd() const { return m_err; }

    void close_stdin();

    // Waits for the child by its pid; returns its wait status (again on a later
    // call). Fails with the system's text, "No child processes (os error 10)"
    // when the handle holds no child.
    Result<int> wait();

    // The wait status once the child has ended (polls without blocking).
    std::optional<int> try_wait();

    // Ends the child: SIGHUP, then up to five polls (the first at once, then 50 ms
    // apart; a failed poll counts as not ended), then SIGKILL. A child already
    // reaped is left alone. Fails with the system text when a signal cannot be sent.
    Result<void> kill();

    // Lets the child go; see the class comment. The pipes stay open.
    void release();

    // Drops the pid without reaping: it was reaped elsewhere, or will be (a child
    // watch on that pid).
    void forget();

  private:
    friend Result<Child> spawn(const SpawnOptions& options);
    pid_t m_pid = -1;
    std::optional<int> m_status; // set once reaped
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
};

// Starts the program. In the child every signal has its default action, the mask is
// empty and only the standard streams stay open (and a kept program file). Fails
// with the system's error text when it cannot be started: a set-up step, chdir or
// exec failing in the child (for a looked-up name, as the lookup above reports it:
// "Permission denied (os error 13)" when only entries we may not run were met,
// else the last entry's failure, mostly "No such file or directory (os error 2)");
// "Invalid argument (os error 22)" for an empty argv or a text with a NUL.
Result<Child> spawn(const SpawnOptions& options);

// Spawns and waits; the wait status.
Result<int> run_and_wait(const SpawnOptions& options);

// Starts the program in a grandchild (the middle process is reaped at once), so
// nothing is left to reap. Pipe streams become the null device. Fails as spawn()
// does, exec failures of the grandchild included.
Result<void> spawn_detached(const SpawnOptions& options);

struct Captured {
    std::string out; // standard output, raw bytes
    int status = 0;  // wait status
    bool timed_out = false;
};

// Runs the program with standard input on the null device, captures standard
// output (standard error goes to the null device unless it is set to Null already),
// and kills the child when it has not ended after `timeout`; what it printed until
// then is kept. Fails only when the program cannot be started.
Result<Captured> run_and_capture(SpawnOptions options, std::chrono::milliseconds timeout);

// How long the text runner below lets a program run by default before it is killed:
// the tools asked (wmctrl, systemctl, nvidia-smi, ufw, ss) answer in milliseconds,
// and the commands that run them block the event-loop thread, so a stalled one must
// not freeze the window for longer than this.
inline constexpr std::chrono::milliseconds kRunTimeout{30'000};

// Runs `program` (looked up in PATH) with `args`, no shell, standard input on the
// null device, and returns its standard output as text with invalid UTF-8 replaced by
// U+FFFD. Never fails: a program that cannot be started gives "". Standard error is
// dropped and the exit status is not examined. A child still running after `timeout`
// is killed and what it printed until then is used.
std::string run_and_capture(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = kRunTimeout);

} // namespace velto
