#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "os_error.hpp"

extern char** environ;

namespace velto {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls are made.
struct Prepared {
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::vector<char*> argv;
};

Prepared prepare(const SpawnOptions& o) {
    Prepared p;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : o.env)
            if (k == name)
                replaced = true;
        if (!replaced)
            p.env_storage.emplace_back(entry);
    }
    for (const auto& [k, v] : o.env)
        p.env_storage.push_back(k + "=" + v);
    for (auto& s : p.env_storage)
        p.envp.push_back(s.data());
    p.envp.push_back(nullptr);
    for (const auto& a : o.argv)
        p.argv.push_back(const_cast<char*>(a.c_str()));
    p.argv.push_back(nullptr);
    return p;
}

struct Pipes {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    void close_all() {
        for (int* p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    }
};

[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

int open_null(int flags) {
    return ::open("/dev/null", flags | O_CLOEXEC);
}

// Runs in the child after fork: sets up the standard streams, resets signals,
// closes everything else and execs. Reports errno through `report_fd`.
[[noreturn]] void exec_child(const SpawnOptions& o, Prepared& p, Pipes& pipes, int report_fd) {
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            signal(s, SIG_DFL);
    if (o.new_session)
        setsid();

    auto setup = [&](Stdio how, int target, int pipe_end, int null_flags) {
        int fd = -1;
        if (how == Stdio::Inherit)
            return;
        fd = how == Stdio::Pipe ? pipe_end : open_null(null_flags);
        if (fd < 0 || dup2(fd, target) < 0)
            child_fail(report_fd, errno);
    };
    setup(o.in, STDIN_FILENO, pipes.in[0], O_RDONLY);
    setup(o.out, STDOUT_FILENO, pipes.out[1], O_WRONLY);
    setup(o.err, STDERR_FILENO, pipes.err[1], O_WRONLY);
    // dup2 clears close-on-exec on the copies; every other descriptor of ours
    // is closed, apart from the report pipe, which closes itself on exec.
    if (report_fd > 3) {
        if (dup2(report_fd, 3) < 0)
            child_fail(report_fd, errno);
        report_fd = 3;
        fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    }
    close_range(static_cast<unsigned>(report_fd) + 1, ~0u, 0);
    if (o.cwd && chdir(o.cwd->c_str()) != 0)
        child_fail(report_fd, errno);
    execvpe(p.argv[0], p.argv.data(), p.envp.data());
    child_fail(report_fd, errno);
}

// Reads the errno a child reported, or 0 when exec succeeded (the pipe closed).
int read_report(int fd) {
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

pid_t wait_pid(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

Result<void> make_pipes(const SpawnOptions& o, Pipes& pipes) {
    if ((o.in == Stdio::Pipe && pipe2(pipes.in, O_CLOEXEC) != 0) ||
        (o.out == Stdio::Pipe && pipe2(pipes.out, O_CLOEXEC) != 0) ||
        (o.err == Stdio::Pipe && pipe2(pipes.err, O_CLOEXEC) != 0)) {
        int e = errno;
        pipes.close_all();
        return os_error(e);
    }
    return {};
}

} // namespace

Child::Child(Child&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_in(std::exchange(o.m_in, -1)),
      m_out(std::exchange(o.m_out, -1)), m_err(std::exchange(o.m_err, -1)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_fd(m_in);
        close_fd(m_out);
        close_fd(m_err);
        m_pid = std::exchange(o.m_pid, -1);
        m_in = std::exchange(o.m_in, -1);
        m_out = std::exchange(o.m_out, -1);
        m_err = std::exchange(o.m_err, -1);
    }
    return *this;
}

Child::~Child() {
    close_fd(m_in);
    close_fd(m_out);
    close_fd(m_err);
}

void Child::close_stdin() {
    close_fd(m_in);
}

Result<int> Child::wait() {
    if (m_pid < 0)
        return os_error(ECHILD);
    int status = 0;
    if (wait_pid(m_pid, &status) < 0)
        return os_error(errno);
    m_pid = -1;
    return status;
}

Result<Child> spawn(const SpawnOptions& options) {
    if (options.argv.empty())
        return os_error(EINVAL);
    for (const auto& a : options.argv)
        if (a.find('\0') != std::string::npos)
            return os_error(EINVAL);
    Prepared prepared = prepare(options);
    Pipes pipes;
    VELTO_TRY(make_pipes(options, pipes));
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        pipes.close_all();
        return os_error(e);
    }
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        pipes.close_all();
        ::close(report[0]);
        ::close(report[1]);
        return os_error(e);
    }
    if (pid == 0) {
        ::close(report[0]);
        exec_child(options, prepared, pipes, report[1]);
    }
    ::close(report[1]);
    int err = read_report(report[0]);
    ::close(report[0]);
    Child child;
    child.m_pid = pid;
    child.m_in = std::exchange(pipes.in[1], -1);
    child.m_out = std::exchange(pipes.out[0], -1);
    child.m_err = std::exchange(pipes.err[0], -1);
    pipes.close_all();
    if (err != 0) {
        int status;
        wait_pid(pid, &status);
        child.m_pid = -1;
        return os_error(err);
    }
    return child;
}

Result<int> run_and_wait(const SpawnOptions& options) {
    auto child = spawn(options);
    if (!child)
        return child.error();
    return child->wait();
}

Result<void> spawn_detached(const SpawnOptions& options) {
    if (options.argv.empty())
        return os_error(EINVAL);
    for (const auto& a : options.argv)
        if (a.find('\0') != std::string::npos)
            return os_error(EINVAL);
    SpawnOptions o = options;
    // Pipes make no sense for a child nobody talks to.
    if (o.in == Stdio::Pipe)
        o.in = Stdio::Null;
    if (o.out == Stdio::Pipe)
        o.out = Stdio::Null;
    if (o.err == Stdio::Pipe)
        o.err = Stdio::Null;
    Prepared prepared = prepare(o);
    Pipes pipes;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return os_error(errno);
    pid_t middle = fork();
    if (middle < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return os_error(e);
    }
    if (middle == 0) {
        ::close(report[0]);
        pid_t grandchild = fork();
        if (grandchild < 0)
            child_fail(report[1], errno);
        if (grandchild == 0)
            exec_child(o, prepared, pipes, report[1]);
        _exit(0);
    }
    ::close(report[1]);
    int status;
    wait_pid(middle, &status);
    int err = read_report(report[0]);
    ::close(report[0]);
    if (err != 0)
        return os_error(err);
    return {};
}

Result<Captured> run_and_capture(SpawnOptions options, std::chrono::milliseconds timeout) {
    options.in = Stdio::Null;
    options.out = Stdio::Pipe;
    if (options.err == Stdio::Pipe || options.err == Stdio::Inherit)
        options.err = Stdio::Null;
    Child child = VELTO_TRY(spawn(options));
    Captured result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = child.stdout_fd();
    char buf[65536];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0)
            continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (n == 0)
            break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    // The output may end before the child does: the time-out bounds the wait too.
    while (!result.timed_out) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(child.pid(), &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == child.pid()) {
            result.status = status;
            child.forget();
            return result;
        }
        if (r < 0)
            return result;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            break;
        }
        ::usleep(5000);
    }
    ::kill(child.pid(), SIGKILL);
    auto status = child.wait();
    if (status)
        result.status = *status;
    return result;
}

} // namespace velto
