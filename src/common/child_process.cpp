#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "os_error.hpp"
#include "unique_fd.hpp"
#include "utf8.hpp"

extern char** environ;

namespace velto {
namespace {

// The numbers the child's own descriptors get: 0 to 2 are the standard streams,
// then the report pipe, then a kept program file; everything above is closed.
constexpr int kReportFd = 3;
constexpr int kProgramFd = 4;
constexpr int kFirstFree = 5;

// The lookup path when PATH is unset: the C library's default (confstr _CS_PATH).
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Waits for `pid` (only that pid), retrying on EINTR. False when it has not ended
// (WNOHANG) or waitpid failed, errno then set.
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

// Blocks every signal of the calling thread while it lives, so that no handler of
// ours runs in the child between the fork and the reset of the dispositions.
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

// Everything the child needs, made before the fork: after it the child makes only
// async-signal-safe calls. It points into itself and into the options, so it is
// filled in place and never moved.
struct Plan {
    // What execve is tried on, in order (one path, or the lookup's candidates);
    // empty with a program file.
    std::vector<std::string> paths;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int program_fd = -1;
    bool keep_program_fd = false;
    int terminal_fd = -1;
    const char* cwd = nullptr;
    int stdio[3] = {-1, -1, -1}; // the descriptor each standard stream gets; -1: ours
    int max_fd = 65535;          // for closing one by one where close_range fails
};

// The descriptors opened for the child's standard streams: the null device and the
// pipes, whose parent ends the caller may keep.
struct Streams {
    UniqueFd null_in;
    UniqueFd null_out;
    UniqueFd child_end[3];
    UniqueFd parent_end[3];
};

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The candidates of the system's program lookup, in PATH order: each entry joined
// with the name, an empty entry meaning the working folder (so the bare name, which
// the child resolves from its own working folder).
std::vector<std::string> path_candidates(const std::string& name) {
    const char* env_path = std::getenv("PATH");
    std::string_view path = env_path ? std::string_view(env_path) : kDefaultPath;
    std::vector<std::string> candidates;
    while (true) {
        const size_t colon = path.find(':');
        const std::string_view dir = path.substr(0, colon);
        candidates.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
    return candidates;
}

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

Result<void> make_plan(const SpawnOptions& o, Plan& p) {
    if (o.argv.empty())
        return os_error(EINVAL);
    bool nul = has_nul(o.program) || (o.cwd && has_nul(*o.cwd));
    for (const auto& a : o.argv)
        nul = nul || has_nul(a);
    for (const auto& [k, v] : o.env)
        nul = nul || has_nul(k) || has_nul(v);
    if (o.environment)
        for (const auto& e : *o.environment)
            nul = nul || has_nul(e);
    if (nul)
        return os_error(EINVAL);

    if (o.program_file) {
        p.program_fd = o.program_file->fd;
        p.keep_program_fd = o.program_file->keep_open;
    } else if (!o.program.empty()) {
        p.paths = {o.program};
    } else if (o.argv[0].find('/') != std::string::npos) {
        p.paths = {o.argv[0]};
    } else if (o.argv[0].empty()) {
        return os_error(ENOENT);
    } else {
        p.paths = path_candidates(o.argv[0]);
    }

    std::vector<std::string_view> base;
    if (o.environment)
        base.assign(o.environment->begin(), o.environment->end());
    else
        for (char** e = environ; e && *e; ++e)
            base.emplace_back(*e);
    for (std::string_view entry : base) {
        std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(o.env.begin(), o.env.end(),
                                          [&](const auto& kv) { return kv.first == name; });
        if (!replaced)
            p.env_storage.emplace_back(entry);
    }
    for (const auto& [k, v] : o.env)
        p.env_storage.push_back(k + "=" + v);
    p.envp = c_strings(p.env_storage);
    p.argv = c_strings(o.argv);

    p.terminal_fd = o.terminal_fd;
    p.cwd = o.cwd ? o.cwd->c_str() : nullptr;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        files.rlim_cur < rlim_t(INT_MAX))
        p.max_fd = int(files.rlim_cur) - 1;
    return {};
}

Result<void> open_streams(const SpawnOptions& o, Plan& p, Streams& s) {
    if (o.terminal_fd >= 0) {
        std::fill(std::begin(p.stdio), std::end(p.stdio), o.terminal_fd);
        return {};
    }
    const Stdio how[3] = {o.in, o.out, o.err};
    for (int i = 0; i < 3; ++i) {
        if (how[i] == Stdio::Null) {
            UniqueFd& null = i == 0 ? s.null_in : s.null_out;
            if (!null)
                null.reset(::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            if (!null)
                return os_error(errno);
            p.stdio[i] = null.get();
        } else if (how[i] == Stdio::Pipe) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return os_error(errno);
            // Standard input is the read end; the output streams are write ends.
            s.child_end[i].reset(ends[i == 0 ? 0 : 1]);
            s.parent_end[i].reset(ends[i == 0 ? 1 : 0]);
            p.stdio[i] = s.child_end[i].get();
        }
    }
    return {};
}

// Writes the whole errno value to the report pipe and leaves. Async-signal-safe.
[[noreturn]] void child_fail(int report_fd, int err) {
    const char* p = reinterpret_cast<const char*>(&err);
    size_t left = sizeof err;
    while (left > 0) {
        const ssize_t n = ::write(report_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    ::_exit(127);
}

// A copy of `fd` numbered kFirstFree or above, so that no dup2 onto the child's
// fixed numbers overwrites a descriptor still to be placed; -1 stays -1.
int lift(int fd, int report_fd) {
    if (fd < 0 || fd >= kFirstFree)
        return fd;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
    if (copy < 0)
        child_fail(report_fd, errno);
    return copy;
}

void close_from(int low, int max_fd) {
    if (::close_range(unsigned(low), ~0U, 0) < 0)
        for (int fd = low; fd <= max_fd; ++fd)
            ::close(fd);
}

// The child side, between the fork and the exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const Plan& p, int report_fd) {
    // Default handling for every signal (dispositions set to "ignore" survive exec:
    // SIGPIPE is commonly ignored by the host program), then an empty mask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr); // EINVAL for the C library's own signals
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (p.terminal_fd >= 0 && (::setsid() < 0 || ::ioctl(p.terminal_fd, TIOCSCTTY, 0) < 0))
        child_fail(report_fd, errno);

    const int report = lift(report_fd, report_fd);
    const int stdio[3] = {lift(p.stdio[0], report), lift(p.stdio[1], report),
                          lift(p.stdio[2], report)};
    const int program = lift(p.program_fd, report);
    for (int target = 0; target < 3; ++target)
        if (stdio[target] >= 0 && ::dup2(stdio[target], target) < 0)
            child_fail(report, errno);
    // dup2 clears close-on-exec on the copy: set it again where the exec must
    // close the descriptor (the report pipe always, a binary's program file).
    if (::dup2(report, kReportFd) < 0)
        child_fail(report, errno);
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    int first_closed = kProgramFd;
    if (program >= 0) {
        if (::dup2(program, kProgramFd) < 0)
            child_fail(kReportFd, errno);
        if (!p.keep_program_fd)
            ::fcntl(kProgramFd, F_SETFD, FD_CLOEXEC);
        first_closed = kFirstFree;
    }
    close_from(first_closed, p.max_fd);

    if (p.cwd && ::chdir(p.cwd) != 0)
        child_fail(kReportFd, errno);
    if (program >= 0) {
        ::fexecve(kProgramFd, p.argv.data(), p.envp.data());
        child_fail(kReportFd, errno);
    }
    // As the system's execvp goes down PATH: an entry without the program, one that
    // is no folder, or one we may not run is passed over (a program whose "#!"
    // interpreter is missing fails with ENOENT, so it is passed over too); any other
    // failure ends the search. When nothing ran, a refusal met on the way is the
    // answer, else the last entry's failure. A file the kernel cannot run (ENOEXEC)
    // is never handed to a shell instead.
    bool denied = false;
    int err = ENOENT;
    for (const std::string& path : p.paths) {
        ::execve(path.c_str(), p.argv.data(), p.envp.data());
        err = errno;
        if (err == EACCES)
            denied = true;
        else if (err != ENOENT && err != ENOTDIR)
            child_fail(kReportFd, err);
    }
    child_fail(kReportFd, denied ? EACCES : err);
}

// The child's report: 0 when the pipe closed with nothing in it (the exec
// succeeded), else the errno of the failed step (EIO for a report cut short).
int read_report(int fd) {
    int err = 0;
    size_t got = 0;
    while (got < sizeof err) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got == 0)
        return 0;
    return got == sizeof err && err != 0 ? err : EIO;
}

// Whether the started program stays our child, or is a grandchild that nobody of
// ours waits for.
enum class StartAs { Child, Detached };

// Forks with every signal blocked, twice when detached (the middle process leaves
// at once and is reaped here), and waits for the child's report. Returns the
// child's pid, or 0 when detached.
Result<pid_t> fork_and_exec(const Plan& plan, StartAs how) {
    const bool detached = how == StartAs::Detached;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return os_error(errno);
    UniqueFd report_read(ends[0]);
    UniqueFd report_write(ends[1]);
    pid_t pid;
    int fork_error = 0;
    {
        BlockAllSignals blocked;
        pid = ::fork();
        fork_error = errno;
        if (pid == 0) {
            if (detached) {
                // The middle process copies a threaded one: _Fork runs no fork
                // handlers, which could wait on locks of threads it does not have.
                const pid_t grandchild = ::_Fork();
                if (grandchild < 0)
                    child_fail(report_write.get(), errno);
                if (grandchild > 0)
                    ::_exit(0);
            }
            exec_child(plan, report_write.get());
        }
    }
    if (pid < 0)
        return os_error(fork_error);
    report_write.reset();
    int status = 0;
    if (detached)
        reap(pid, 0, &status);
    const int err = read_report(report_read.get());
    if (err != 0) {
        if (!detached)
            reap(pid, 0, &status); // the child leaves at once with 127
        return os_error(err);
    }
    return detached ? 0 : pid;
}

} // namespace

Child::Child(Child&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_status(std::exchange(o.m_status, std::nullopt)),
      m_in(std::exchange(o.m_in, -1)), m_out(std::exchange(o.m_out, -1)),
      m_err(std::exchange(o.m_err, -1)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_fd(m_in);
        close_fd(m_out);
        close_fd(m_err);
        release();
        m_pid = std::exchange(o.m_pid, -1);
        m_status = std::exchange(o.m_status, std::nullopt);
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
    release();
}

void Child::close_stdin() {
    close_fd(m_in);
}

Result<int> Child::wait() {
    if (m_status)
        return *m_status;
    if (m_pid <= 0)
        return os_error(ECHILD);
    int status = 0;
    if (!reap(m_pid, 0, &status))
        return os_error(errno);
    m_status = status;
    return status;
}

std::optional<int> Child::try_wait() {
    if (m_status || m_pid <= 0)
        return m_status;
    int status = 0;
    if (reap(m_pid, WNOHANG, &status))
        m_status = status;
    return m_status;
}

Result<void> Child::kill() {
    if (m_pid <= 0 || m_status)
        return {}; // a reaped pid may belong to another process now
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

void Child::release() {
    if (m_pid <= 0)
        return;
    const pid_t pid = std::exchange(m_pid, -1);
    if (std::exchange(m_status, std::nullopt))
        return;
    int status = 0;
    if (reap(pid, WNOHANG, &status))
        return;
    // Still running (or killed a moment ago): wait for it elsewhere. When no thread
    // can be had the pid stays a zombie until the program exits.
    try {
        std::thread([pid] {
            int s = 0;
            reap(pid, 0, &s);
        }).detach();
    } catch (const std::system_error&) {
    }
}

void Child::forget() {
    m_pid = -1;
    m_status.reset();
}

Result<Child> spawn(const SpawnOptions& options) {
    Plan plan;
    VELTO_TRY(make_plan(options, plan));
    Streams streams;
    VELTO_TRY(open_streams(options, plan, streams));
    const pid_t pid = VELTO_TRY(fork_and_exec(plan, StartAs::Child));
    Child child;
    child.m_pid = pid;
    child.m_in = streams.parent_end[0].release();
    child.m_out = streams.parent_end[1].release();
    child.m_err = streams.parent_end[2].release();
    return child;
}

Result<int> run_and_wait(const SpawnOptions& options) {
    Child child = VELTO_TRY(spawn(options));
    return child.wait();
}

Result<void> spawn_detached(const SpawnOptions& options) {
    SpawnOptions o = options;
    // Pipes make no sense for a child nobody talks to.
    for (Stdio* how : {&o.in, &o.out, &o.err})
        if (*how == Stdio::Pipe)
            *how = Stdio::Null;
    Plan plan;
    VELTO_TRY(make_plan(o, plan));
    Streams streams;
    VELTO_TRY(open_streams(o, plan, streams));
    VELTO_TRY(fork_and_exec(plan, StartAs::Detached));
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
        if (r < 0) {
            child.forget(); // reaped by someone else: nothing is left to wait for
            return result;
        }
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

std::string run_and_capture(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) {
    SpawnOptions options;
    options.argv.reserve(args.size() + 1);
    options.argv.push_back(program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto captured = run_and_capture(std::move(options), timeout);
    if (!captured)
        return {};
    return lossy_utf8(captured->out);
}

} // namespace velto
