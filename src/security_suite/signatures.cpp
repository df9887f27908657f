#include "signatures.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto::security_suite {

namespace {

// File descriptor closed on scope exit.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

const std::string& eicar_pattern() {
    // Three pieces joined at run time; see the header for why.
    static const std::string pattern = [] {
        std::string p = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
        p += "EICAR-STANDARD-ANTIVIRUS";
        p += "-TEST-FILE!$H+H*";
        return p;
    }();
    return pattern;
}

SignatureMatcher::SignatureMatcher()
    : m_buffer(new char[kReadChunk + eicar_pattern().size()]),
      m_capacity(kReadChunk + eicar_pattern().size()) {}

std::optional<std::string_view> SignatureMatcher::match_fd(int fd) {
    const std::string& pattern = eicar_pattern();
    const std::size_t overlap = pattern.size() - 1;
    char* buf = m_buffer.get();
    std::size_t carry = 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    while (true) {
        ssize_t n = ::read(fd, buf + carry, m_capacity - carry);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return std::nullopt;
        const std::size_t len = carry + static_cast<std::size_t>(n);
        if (::memmem(buf, len, pattern.data(), pattern.size()) != nullptr)
            return kEicarName;
        // No match ends inside the last `overlap` bytes yet; keep them for the next read.
        carry = len < overlap ? len : overlap;
        std::memmove(buf, buf + len - carry, carry);
    }
}

std::optional<std::string_view> SignatureMatcher::match_path(const char* path, KnownKind kind) {
    if (kind == KnownKind::not_a_file)
        return std::nullopt;
    if (kind == KnownKind::unknown) {
        struct stat st;
        if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
    }
    // O_NONBLOCK: should the path have become a pipe since the check, the open
    // does not wait for a writer. O_NOCTTY: a terminal never becomes ours.
    Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return match_fd(fd.get());
}

std::optional<std::string_view> match_signatures(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    SignatureMatcher matcher;
    return matcher.match_path(std::string(path).c_str());
}

}  // namespace velto::security_suite
