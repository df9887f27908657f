/*
 * Reads whole files into strings through plain descriptors. Both public readers open the file, let
 * read_all fill the buffer and close the descriptor whether or not the read worked.
 */
#include "platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velto::system_monitor {
namespace {

// Reads all of `fd` into `out`. Files of /proc and /sys report size 0, so the
// buffer grows as the reads fill it.
bool read_all(int fd, std::string& out) {
    out.clear();
    size_t used = 0;
    out.resize(4096);
    while (true) {
        // There must be room before each read: a read of zero bytes returns 0, which would be
        // taken for the end of the file.
        if (used == out.size())
            out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Partial content is dropped on an error.
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return true;
}

} // namespace

std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    bool ok = read_all(fd, out);
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return out;
}

// The caller keeps ownership of dirfd. If the open fails, out still holds its old content, so
// check the result first.
bool read_file_at(int dirfd, const char* name, std::string& out) {
    int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool ok = read_all(fd, out);
    ::close(fd);
    return ok;
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace velto::system_monitor
