#include "pty_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/os_error.hpp"
#include "utf8_carry.hpp"

namespace velto::terminal {
namespace {

std::mutex g_readers_mutex;
std::condition_variable g_readers_done;
std::size_t g_readers = 0; // under g_readers_mutex

void reader_ended() {
    std::lock_guard lock(g_readers_mutex);
    --g_readers;
    g_readers_done.notify_all();
}

// Waits until `fd` is readable or hung up; a signal only restarts the wait.
// Meanwhile the program is reaped the moment it exits, also when what it
// left running still holds the terminal; `watching` is cleared then.
void wait_readable(int fd, TerminalProgram& program, bool& watching) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {program.exit_watch(), POLLIN, 0}};
        const int r = ::poll(p, watching ? 2 : 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && watching && p[1].revents != 0) {
            // Once is enough: a failed reap is settled at the end.
            (void)program.reap();
            watching = false;
        }
        if (r < 0 || p[0].revents != 0)
            return;
    }
}

void emit_ignoring_failure(EventSink& events, std::string_view name, std::string payload) {
    // The reader goes on when the pages cannot take an event (the app is
    // shutting down); nothing is queued here, so memory stays bounded.
    (void)events.emit(name, std::move(payload));
}

} // namespace

std::string pty_data_payload(uint32_t id, std::string_view text) {
    const nlohmann::json payload{{"data", text}, {"id", id}};
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pty_exit_payload(uint32_t id) {
    return nlohmann::json{{"id", id}}.dump();
}

void pty_reader_loop(EventSink& events, UniqueFd reader, uint32_t id, TerminalProgram& program) {
    std::array<char, kReadBufferSize> buffer;
    Utf8Carry carry;
    bool watching = program.exit_watch() >= 0;
    for (;;) {
        const ssize_t n = ::read(reader.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // The master side is non-blocking for the writer's sake.
                wait_readable(reader.get(), program, watching);
                continue;
            }
            break; // EIO: every holder of the slave side let go
        }
        if (n == 0)
            break;
        const std::string text = carry.take(std::string_view(buffer.data(), size_t(n)));
        emit_ignoring_failure(events, "pty-data", pty_data_payload(id, text));
    }
    emit_ignoring_failure(events, "pty-exit", pty_exit_payload(id));
    reader.reset();
    // What is left of the terminal once its program has gone is its master
    // side in the table, until pty_kill.
    program.wait_and_release();
}

Result<void> start_reader_thread(EventSink& events, UniqueFd reader, uint32_t id,
                                 std::shared_ptr<TerminalProgram> program) {
    {
        std::lock_guard lock(g_readers_mutex);
        ++g_readers;
    }
    try {
        std::thread([&events, fd = std::move(reader), id, program = std::move(program)]() mutable {
            pty_reader_loop(events, std::move(fd), id, *program);
            program.reset();
            reader_ended();
        }).detach();
    } catch (const std::system_error& e) {
        reader_ended();
        return os_error(e.code().value());
    }
    return {};
}

std::size_t running_readers() {
    std::lock_guard lock(g_readers_mutex);
    return g_readers;
}

bool wait_for_no_readers(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_readers_mutex);
    return g_readers_done.wait_for(lock, limit, [] { return g_readers == 0; });
}

} // namespace velto::terminal
