#include "pty.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "common/os_error.hpp"
#include "messages.hpp"

namespace velto::terminal {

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

Result<Child> spawn_on_slave(const Command& cmd, int slave_fd) {
    SpawnOptions options;
    options.program = cmd.program;
    options.argv = cmd.argv;
    options.cwd = cmd.cwd;
    options.environment = cmd.env;
    options.terminal_fd = slave_fd;
    return spawn(options);
}

} // namespace velto::terminal
