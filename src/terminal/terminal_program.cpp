#include "terminal_program.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velto::terminal {
namespace {

// A descriptor for the process `pid` (close-on-exec), or -1. Called through
// syscall(): the C library's own declaration in <sys/pidfd.h> lacks C linkage
// in the 2.36 release this builds with.
int open_pidfd(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

TerminalProgram::TerminalProgram(Child child, std::shared_ptr<PtyWriter> writer)
    : m_pid(child.pid()), m_exit_watch(open_pidfd(child.pid())), m_child(std::move(child)),
      m_writer(std::move(writer)) {}

std::optional<int> TerminalProgram::exit_status() {
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::shared_ptr<PtyWriter> TerminalProgram::writer() {
    std::lock_guard lock(m_mutex);
    return m_writer;
}

std::optional<Result<void>> TerminalProgram::write(std::string_view data) {
    std::lock_guard lock(m_mutex);
    if (!m_writer)
        return std::nullopt;
    return m_writer->write(data);
}

void TerminalProgram::kill() {
    std::lock_guard lock(m_mutex);
    // Child::kill leaves a reaped handle alone, and the empty one that
    // reap_locked leaves behind holds no pid at all.
    (void)m_child.kill();
    reap_locked();
}

void TerminalProgram::release_writer() {
    // Closed under the lock: a write that finds no writer then never meets
    // the writer's last bytes on the terminal, whose write lock would refuse a
    // non-blocking write meanwhile. The writer's thread, which closing joins,
    // never takes this lock.
    std::lock_guard lock(m_mutex);
    if (m_writer)
        m_writer->close();
    m_writer.reset();
}

bool TerminalProgram::reap() {
    std::lock_guard lock(m_mutex);
    return reap_locked();
}

bool TerminalProgram::reap_locked() {
    if (m_child.pid() <= 0)
        return true;
    m_status = m_child.try_wait();
    if (!m_status)
        return false;
    // The handle goes: nothing can signal the pid through it any more.
    m_child = Child();
    return true;
}

bool TerminalProgram::wait_for_exit() {
    if (m_exit_watch) {
        // The pidfd names this very process, even once its pid is reused.
        pollfd p{m_exit_watch.get(), POLLIN, 0};
        return ::poll(&p, 1, -1) > 0;
    }
    siginfo_t info{};
    return ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) == 0 || errno != EINTR;
}

void TerminalProgram::wait_and_release() {
    while (!reap()) {
        // Waiting does not reap, so that the reaping itself stays under the
        // lock, where a kill in progress may do it first.
        if (!wait_for_exit())
            continue; // interrupted
        std::lock_guard lock(m_mutex);
        // It has exited, or is no child of ours any more: a reap that still
        // fails means that another part of the process reaped it. There is no
        // status to keep then, and the pid is not waited for or signalled again.
        if (!reap_locked())
            m_child.forget();
    }
    release_writer();
    m_exit_watch.reset();
}

} // namespace velto::terminal
