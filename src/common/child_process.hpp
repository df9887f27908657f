#pragma once
// Child processes: spawning a program from an argument vector (never a shell),
// waiting for it by its pid, capturing its output with a time-out, and starting a
// detached program that leaves no zombie behind.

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

struct SpawnOptions {
    std::vector<std::string>
        argv; // argv[0] is the program; without a slash it is looked up in PATH
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    std::optional<std::string> cwd{}; // the child's working folder; ours when absent
    std::vector<std::pair<std::string, std::string>>
        env{};                // added to our environment, replacing same names
    bool new_session = false; // setsid() in the child
};

// A started child. Owns the parent's ends of its pipes; the child is reaped only
// by wait() (the destructor closes the pipes but neither kills nor waits).
class Child {
  public:
    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    ~Child();

    pid_t pid() const { return m_pid; }
    int stdin_fd() const { return m_in; }
    int stdout_fd() const { return m_out; }
    int stderr_fd() const { return m_err; }

    void close_stdin();
    // Waits for the child by its pid; returns its wait status.
    Result<int> wait();
    // Drops the pid after it was reaped elsewhere.
    void forget() { m_pid = -1; }

  private:
    friend Result<Child> spawn(const SpawnOptions& options);
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
};

// Starts the program. In the child every signal has its default action, the mask
// is empty and only the standard streams stay open. Fails with the system's error
// text when it cannot be started (exec or chdir failure reported by the child), or
// "Invalid argument (os error 22)" for an empty argv or an argument with a NUL.
Result<Child> spawn(const SpawnOptions& options);

// Spawns and waits; the wait status.
Result<int> run_and_wait(const SpawnOptions& options);

// Starts the program in a grandchild (the middle process is reaped at once), so
// nothing is left to reap. Pipe streams become the null device.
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

} // namespace velto
