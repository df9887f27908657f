#include "write_all.hpp"

#include <unistd.h>

#include <cerrno>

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

} // namespace velto
