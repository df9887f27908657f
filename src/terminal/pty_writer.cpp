#include "pty_writer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/os_error.hpp"
#include "messages.hpp"

namespace velto::terminal {

PtyWriter::PtyWriter(UniqueFd fd) : m_fd(std::move(fd)) {}

Result<void> PtyWriter::write(std::string_view data) {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail(std::string(messages::kNoSuchTerminal));
    if (m_failed)
        return os_error(*std::exchange(m_failed, std::nullopt));
    if (data.empty())
        return {};
    // Judged on the whole of `data`, before any of it goes out: a refused
    // write leaves nothing behind, so the page can send it again as it was.
    if (data.size() > kMaxQueuedBytes)
        return fail(messages::write_too_large(kMaxQueuedBytes));
    if (m_queued + data.size() > kMaxQueuedBytes)
        return fail(std::string(messages::kInputQueueFull));

    // Nothing queued: give the terminal what it takes now, without waiting.
    size_t done = 0;
    if (m_queue.empty()) {
        while (done < data.size()) {
            const ssize_t n = ::write(m_fd.get(), data.data() + done, data.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno == EAGAIN)
                break;
            return os_error(errno);
        }
        if (done == data.size())
            return {};
    }

    // The rest goes behind what is already queued, for the writer thread.
    if (!m_thread.joinable()) {
        if (!m_stop_event) {
            m_stop_event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!m_stop_event)
                return os_error(errno);
        }
        try {
            m_thread = std::thread(&PtyWriter::run, this);
        } catch (const std::system_error& e) {
            return os_error(e.code().value());
        }
    }
    m_queue.emplace_back(data.substr(done));
    m_queued += data.size() - done;
    m_wake.notify_one();
    return {};
}

std::size_t PtyWriter::queued_bytes() {
    std::lock_guard lock(m_mutex);
    return m_queued;
}

void PtyWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const std::string& front = m_queue.front();
        const ssize_t n =
            ::write(m_fd.get(), front.data() + m_front_offset, front.size() - m_front_offset);
        const int err = errno;
        if (n > 0) {
            m_front_offset += size_t(n);
            m_queued -= size_t(n);
            if (m_front_offset == front.size()) {
                m_queue.pop_front();
                m_front_offset = 0;
            }
            continue;
        }
        if (n < 0 && err == EINTR)
            continue;
        if (n == 0 || err == EAGAIN) {
            lock.unlock();
            const bool writable = wait_writable();
            lock.lock();
            if (!writable && !m_stop) {
                // The slave side is closed: no process can read these bytes.
                m_queue.clear();
                m_queued = 0;
                m_front_offset = 0;
            }
            continue;
        }
        // What follows the failed bytes could not reach the shell in order.
        m_failed = err;
        m_queue.clear();
        m_queued = 0;
        m_front_offset = 0;
    }
}

// Waits until the terminal takes bytes again. False when the terminal hung
// up (its slave side is closed) or close() asked the thread to stop.
bool PtyWriter::wait_writable() {
    pollfd fds[2] = {{m_fd.get(), POLLOUT, 0}, {m_stop_event.get(), POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (fds[1].revents != 0)
            return false;
        if (fds[0].revents & POLLOUT)
            return true;
        return false; // POLLHUP or POLLERR without room
    }
}

void PtyWriter::close() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_stop = true;
        m_queue.clear();
        m_queued = 0;
        m_front_offset = 0;
        thread = std::move(m_thread);
    }
    if (m_stop_event) {
        const uint64_t one = 1;
        (void)!::write(m_stop_event.get(), &one, sizeof one);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();

    // Tell the terminal's reader of its input that no more comes.
    termios settings{};
    if (m_fd && ::tcgetattr(m_fd.get(), &settings) == 0 && settings.c_cc[VEOF] != _POSIX_VDISABLE) {
        const char bytes[2] = {'\n', char(settings.c_cc[VEOF])};
        size_t done = 0;
        while (done < sizeof bytes) {
            const ssize_t n = ::write(m_fd.get(), bytes + done, sizeof bytes - done);
            if (n > 0)
                done += size_t(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    m_fd.reset();
    m_stop_event.reset();
}

} // namespace velto::terminal
