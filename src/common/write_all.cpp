/*
 * Loops over read and write until the bytes asked for are moved, the input ends or a call fails
 * with anything but an interruption; when copying, each chunk is written out whole before the next
 * is read.
 */
#include "write_all.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "os_error.hpp"

namespace velto {

Result<void> write_all(int fd, std::span<const unsigned char> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    return write_all(fd,
                     std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

Result<uint64_t> copy_bytes(int from, int to, uint64_t most) {
    constexpr size_t kBuffer = 1 << 20; // bytes per read: few calls, little memory
    // A small limit keeps the buffer small: 10 allocates ten bytes, and 0 allocates none and skips
    // the loop.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<uint64_t>(most, kBuffer)));
    uint64_t copied = 0;
    while (copied < most) {
        // Capping the read at what remains leaves bytes past the limit unread in `from`.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(most - copied, buffer.size()));
        const ssize_t n = ::read(from, buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (n == 0)
            break;
        VELTO_TRY(write_all(to, std::span(buffer.data(), static_cast<size_t>(n))));
        copied += static_cast<uint64_t>(n);
    }
    return copied;
}

} // namespace velto
