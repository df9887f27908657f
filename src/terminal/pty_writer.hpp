#pragma once
// The writing handle of a terminal's master side. A write never waits for
// the shell: what the pseudo-terminal does not take at once is queued, in
// call order, for a writer thread of this terminal, which is started on the
// first need and stopped when the handle is closed. The queue holds at most
// kMaxQueuedBytes; a write that could pass that is refused whole, so that a
// program that never reads its input cannot make the app hold without bound
// what the page pastes.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace velto::terminal {

class PtyWriter {
  public:
    // 4 MiB: many times any paste a person makes into a terminal, and under a
    // quarter of a second of input at the 16-23 MB/s a pseudo-terminal passes
    // here, so a program that reads its input seldom meets the bound; one that
    // never reads holds the app to this much per terminal.
    static constexpr std::size_t kMaxQueuedBytes = 4 << 20;

    // `fd` is a non-blocking duplicate of the master side.
    explicit PtyWriter(UniqueFd fd);
    PtyWriter(const PtyWriter&) = delete;
    PtyWriter& operator=(const PtyWriter&) = delete;
    ~PtyWriter() { close(); }

    // Hands `data` over: writes what the terminal takes now and queues the
    // rest behind earlier data. Fails with the system text when the write
    // fails before the data was handed over, with the text of a failure of
    // earlier queued data (which was then dropped, since what follows could
    // not reach the shell in order), or with "no such terminal" once closed.
    // Fails without writing or queueing any of `data` when the queue could
    // pass kMaxQueuedBytes with it: "the terminal's input queue is full; …"
    // (the page may try again once the program reads), or, for data larger
    // than the whole bound, "a terminal write takes at most 4 MiB; …".
    Result<void> write(std::string_view data);

    // Bytes handed over but not yet taken by the terminal.
    std::size_t queued_bytes();

    // Stops the writer thread, drops what is still queued, and releases the
    // handle: when the terminal's end-of-file character is set, writes a line
    // feed and that character (retrying on EINTR, other errors ignored), then
    // closes the descriptor. Safe to call twice.
    void close();

  private:
    void run();
    bool wait_writable();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue; // under m_mutex
    std::size_t m_front_offset = 0;  // bytes of m_queue.front() already written
    std::size_t m_queued = 0;        // total bytes still queued
    std::optional<int> m_failed;     // errno of a failed queued write, reported once
    bool m_stop = false;
    bool m_closed = false;
    UniqueFd m_fd;
    UniqueFd m_stop_event; // eventfd that wakes the thread's poll at close
    std::thread m_thread;
};

} // namespace velto::terminal
