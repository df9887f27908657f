/*
 * Sends the text and its line feed to standard error from one buffer, resuming after a partial or
 * interrupted write and silently giving up otherwise.
 */
#include "log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velto {

void log_line(std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    size_t off = 0;
    while (off < buf.size()) {
        ssize_t n = ::write(STDERR_FILENO, buf.data() + off, buf.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

} // namespace velto
