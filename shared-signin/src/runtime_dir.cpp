/*
 * Locates the per-user runtime directory, opens it as a checked descriptor, and reads and writes
 * the signed-out mark inside it. The path comes from the environment, with a hash of HOME in the
 * default name. Both openers examine the opened descriptor rather than the path, and the mark is
 * then reached relative to that descriptor, so swapping the path afterwards changes nothing.
 * Reading reports a failure as 0, while creating and writing return an error.
 */
#include "shared_signin/runtime_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/os_error.hpp"
#include "common/unicode_space.hpp"
#include "common/utf8.hpp"

namespace velto::signin {
namespace {

constexpr char kMarkFile[] = "signed-out-at";
constexpr char kNotPrivate[] = "runtime directory is not private";

std::optional<std::string> getenv_lookup(const char* name) {
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

// A real directory of ours that nobody else may enter.
bool is_private(const struct stat& st) {
    // The mask covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
    // fails.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

Result<PrivateDir> open_dir_fd(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP) // O_NOFOLLOW met a symbolic link
            return fail(kNotPrivate, err);
        return os_error(err);
    }
    return PrivateDir(fd);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // write() may take fewer bytes than offered, so the rest is offered again until nothing is
        // left.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

uint32_t home_hash(std::string_view bytes) {
    // Unsigned arithmetic wraps modulo 2^32, which is why the low half can be computed alone: the
    // 64-bit prime is 2^40 + 0x1b3, and its upper part never reaches these bits. An empty input
    // returns the start value, giving the name "velto-signin-84222325".
    uint32_t h = 0x84222325u;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x1b3u;
    }
    return h;
}

std::filesystem::path signin_dir_from(const EnvLookup& env) {
    if (auto d = env("VELTO_SIGNIN_DIR"); d && !d->empty())
        return std::filesystem::path(*d);
    std::filesystem::path base;
    if (auto x = env("XDG_RUNTIME_DIR"); x && !x->empty())
        base = *x;
    else if (auto t = env("TMPDIR"))
        base = *t; // kept even when empty: the other apps compute the same path
    else
        base = "/tmp";
    std::string home;
    if (auto h = env("HOME"); h && is_valid_utf8(*h))
        home = *h;
    char name[32];
    std::snprintf(name, sizeof name, "velto-signin-%08x", home_hash(home));
    return base / name;
}

std::filesystem::path signin_dir() {
    return signin_dir_from(getenv_lookup);
}

int64_t now_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

PrivateDir& PrivateDir::operator=(PrivateDir&& o) noexcept {
    // Without this test, a self-assignment would close the descriptor and lose it.
    if (this != &o) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

PrivateDir::~PrivateDir() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<PrivateDir> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return os_error(ec.value());
    PrivateDir d = VELTO_TRY(open_dir_fd(dir));
    struct stat st {};
    if (::fstat(d.fd(), &st) != 0)
        return os_error(errno);
    // Ownership is settled before the mode is touched, so a directory of another user is refused
    // and never changed.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return fail(kNotPrivate);
    // The wider mask also sees the set-id and sticky bits, so 01700 is reset just as 0755 is.
    if ((st.st_mode & 07777) != 0700) {
        // A failure is judged by the check that follows.
        (void)::fchmod(d.fd(), 0700);
        if (::fstat(d.fd(), &st) != 0)
            return os_error(errno);
    }
    if (!is_private(st))
        return fail(kNotPrivate);
    return d;
}

Result<PrivateDir> open_private_dir(const std::filesystem::path& dir) {
    PrivateDir d = VELTO_TRY(open_dir_fd(dir));
    struct stat st {};
    if (::fstat(d.fd(), &st) != 0)
        return os_error(errno);
    if (!is_private(st))
        return fail(kNotPrivate);
    return d;
}

int64_t parse_signed_out_at(std::string_view text) {
    if (!is_valid_utf8(text))
        return 0;
    std::string_view s = trim_unicode_space(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return 0;
    // Accumulate the magnitude unsigned; 2^63 is allowed only with a minus sign.
    constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
    uint64_t mag = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return 0;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests mag * 10 + digit <= 2^63 without overflowing. With mag 922337203685477580, digit 8
        // passes and gives exactly 2^63; digit 9 lowers the bound to 922337203685477579 and is
        // refused.
        if (mag > (kLimit - digit) / 10)
            return 0;
        mag = mag * 10 + digit;
    }
    // 2^63 has no positive int64_t to negate, so INT64_MIN is returned directly.
    if (negative)
        return mag == kLimit ? INT64_MIN : -static_cast<int64_t>(mag);
    if (mag > static_cast<uint64_t>(INT64_MAX))
        return 0;
    return static_cast<int64_t>(mag);
}

int64_t read_signed_out_at(const std::filesystem::path& dir) {
    auto d = open_private_dir(dir);
    if (!d)
        return 0;
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG test
    // then rejects it.
    int fd = ::openat(d->fd(), kMarkFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[256];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok ? parse_signed_out_at(text) : 0;
}

int64_t next_signed_out_at(int64_t now, int64_t previous) {
    // Keeps the mark rising when the clock stands still or steps back: now 100 with previous 100
    // gives 101. A previous of INT64_MAX wraps to INT64_MIN, so `now` is returned.
    auto bumped = static_cast<int64_t>(static_cast<uint64_t>(previous) + 1u);
    return now > bumped ? now : bumped;
}

Result<std::monostate> write_signed_out_at(const PrivateDir& dir, int64_t mark) {
    // A name of this process's own; O_EXCL refuses anything already there.
    static std::atomic<unsigned> counter{0};
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, ".signed-out-at.%ld.%u", static_cast<long>(getpid()),
                  counter.fetch_add(1));
    int fd = ::openat(dir.fd(), tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return os_error(errno);
    std::string text = std::to_string(mark) + "\n";
    bool ok = write_all(fd, text);
    // errno is saved at once, because the close and the unlink that follow may overwrite it.
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Both names are in one directory, so the rename replaces the old mark in a single step. It
    // comes after the close, whose error can still reveal a failed write.
    if (ok && ::renameat(dir.fd(), tmp, dir.fd(), kMarkFile) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(dir.fd(), tmp, 0);
        return os_error(err ? err : EIO);
    }
    return std::monostate{};
}

} // namespace velto::signin
