#include "pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/os_error.hpp"
#include "messages.hpp"

namespace velto::terminal {
namespace {

// Moves a descriptor to 3 or above so that placing the slave side on 0..2 in
// the child can never overwrite it.
Result<UniqueFd> above_stdio(UniqueFd fd) {
    if (fd.get() > STDERR_FILENO)
        return fd;
    return duplicate_fd(fd.get());
}

bool reap(pid_t pid, int options, int* status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, status, options);
        if (r == pid)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Writes the whole errno value to the error pipe and leaves. Only
// async-signal-safe calls from here on.
[[noreturn]] void child_fail(int error_fd) {
    const int err = errno;
    const char* p = reinterpret_cast<const char*>(&err);
    size_t left = sizeof err;
    while (left > 0) {
        const ssize_t n = ::write(error_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    ::_exit(127);
}

// The child side of spawn_on_slave, between fork and execve.
[[noreturn]] void run_child(const char* program, char* const* argv, char* const* envp,
                            const char* cwd, int slave_fd, int error_fd, int max_fd) {
    // Default handling for every signal: dispositions set to "ignore" survive
    // execve (SIGPIPE is commonly ignored by the host program).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr); // EINVAL for the C library's own signals
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    if (::setsid() < 0)
        child_fail(error_fd);
    if (::ioctl(slave_fd, TIOCSCTTY, 0) < 0)
        child_fail(error_fd);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        if (::dup2(slave_fd, target) < 0)
            child_fail(error_fd);
    }
    // Close everything above stderr except the error pipe, which closes
    // itself at a successful execve.
    const unsigned low = STDERR_FILENO + 1;
    const unsigned err_fd = unsigned(error_fd);
    if (err_fd > low && ::close_range(low, err_fd - 1, 0) < 0) {
        for (unsigned fd = low; fd < err_fd; ++fd)
            ::close(int(fd));
    }
    if (::close_range(err_fd + 1, ~0U, 0) < 0) {
        for (int fd = error_fd + 1; fd <= max_fd; ++fd)
            ::close(fd);
    }
    if (::chdir(cwd) < 0)
        child_fail(error_fd);
    ::execve(program, argv, envp);
    child_fail(error_fd);
}

// Blocks every signal of the calling thread while it lives, so that no
// handler of the host program runs in the child between fork and the reset.
class BlockAllSignals {
  public:
    BlockAllSignals() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &m_saved);
    }
    ~BlockAllSignals() { ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }
    BlockAllSignals(const BlockAllSignals&) = delete;
    BlockAllSignals& operator=(const BlockAllSignals&) = delete;

  private:
    sigset_t m_saved;
};

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

Result<PtyPair> open_pty(uint16_t cols, uint16_t rows) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master)
        return fail(messages::failed_to_openpty(errno), errno);
    if (::grantpt(master.get()) < 0 || ::unlockpt(master.get()) < 0)
        return fail(messages::failed_to_openpty(errno), errno);
    std::array<char, 128> name{};
    if (const int err = ::ptsname_r(master.get(), name.data(), name.size()); err != 0)
        return fail(messages::failed_to_openpty(err), err);
    UniqueFd slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave)
        return fail(messages::failed_to_openpty(errno), errno);
    const winsize size{rows, cols, 0, 0};
    if (::ioctl(master.get(), TIOCSWINSZ, &size) < 0)
        return fail(messages::failed_to_openpty(errno), errno);
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return fail(messages::failed_to_openpty(errno), errno);
    return PtyPair{std::move(master), std::move(slave)};
}

Result<void> set_window_size(int master_fd, uint16_t cols, uint16_t rows) {
    const winsize size{rows, cols, 0, 0};
    if (::ioctl(master_fd, TIOCSWINSZ, &size) < 0)
        return fail(messages::failed_to_resize(errno), errno);
    return {};
}

Result<UniqueFd> duplicate_fd(int fd) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!copy)
        return os_error(errno);
    return copy;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_status(std::exchange(o.m_status, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        release();
        m_pid = std::exchange(o.m_pid, -1);
        m_status = std::exchange(o.m_status, std::nullopt);
    }
    return *this;
}

std::optional<int> ChildProcess::try_wait() {
    if (m_status || m_pid <= 0)
        return m_status;
    int status = 0;
    if (reap(m_pid, WNOHANG, &status))
        m_status = status;
    return m_status;
}

Result<void> ChildProcess::kill() {
    if (m_pid <= 0)
        return {};
    if (m_status)
        return {}; // already reaped: the pid may belong to another process now
    if (::kill(m_pid, SIGHUP) < 0)
        return os_error(errno);
    // Five polls: at once, then every 50 ms, about 200 ms in all.
    constexpr int kPolls = 5;
    constexpr auto kPollInterval = std::chrono::milliseconds(50);
    for (int i = 0; i < kPolls; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kPollInterval);
        if (try_wait())
            return {};
    }
    if (::kill(m_pid, SIGKILL) < 0)
        return os_error(errno);
    return {};
}

void ChildProcess::release() {
    if (m_pid <= 0)
        return;
    const pid_t pid = std::exchange(m_pid, -1);
    if (std::exchange(m_status, std::nullopt))
        return;
    int status = 0;
    if (reap(pid, WNOHANG, &status))
        return;
    // Still running (or killed a moment ago): wait for it elsewhere. When no
    // thread can be had the pid stays a zombie until the program exits.
    try {
        std::thread([pid] {
            int s = 0;
            reap(pid, 0, &s);
        }).detach();
    } catch (const std::system_error&) {
    }
}

Result<ChildProcess> spawn_on_slave(const Command& cmd, int slave_fd) {
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed in a threaded program.
    std::vector<char*> argv = c_strings(cmd.argv);
    std::vector<char*> envp = c_strings(cmd.env);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0)
        return os_error(errno);
    UniqueFd error_read(pipe_fds[0]);
    auto error_write_r = above_stdio(UniqueFd(pipe_fds[1]));
    if (!error_write_r)
        return error_write_r.error();
    UniqueFd error_write = std::move(*error_write_r);

    UniqueFd slave_copy;
    if (slave_fd <= STDERR_FILENO) {
        auto copy = duplicate_fd(slave_fd);
        if (!copy)
            return copy.error();
        slave_copy = std::move(*copy);
        slave_fd = slave_copy.get();
    }

    rlimit files{};
    const int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                               files.rlim_cur < rlim_t(INT_MAX)
                           ? int(files.rlim_cur) - 1
                           : 65535;

    pid_t pid;
    {
        BlockAllSignals blocked;
        pid = ::fork();
        if (pid == 0)
            run_child(cmd.program.c_str(), argv.data(), envp.data(), cmd.cwd.c_str(), slave_fd,
                      error_write.get(), max_fd);
    }
    if (pid < 0)
        return os_error(errno);
    error_write.reset();

    // EOF means execve succeeded (the pipe closed with it); four bytes are
    // the errno of the failed step.
    int child_errno = 0;
    size_t got = 0;
    while (got < sizeof child_errno) {
        const ssize_t n = ::read(error_read.get(), reinterpret_cast<char*>(&child_errno) + got,
                                 sizeof child_errno - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got == 0)
        return ChildProcess(pid);
    int status = 0;
    reap(pid, 0, &status); // the child leaves at once with 127
    return os_error(got == sizeof child_errno ? child_errno : EIO);
}

} // namespace velto::terminal
