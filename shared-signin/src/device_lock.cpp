#include "shared_signin/device_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/os_error.hpp"

namespace velto::signin {
namespace {

constexpr char kLockFile[] = "device.lock";

int64_t to_ns(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Stale: the modification time lies in the past by more than the limit
// (exactly 20.000 s is still live; a time in the future never goes stale).
bool is_stale(const struct stat& st) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t age = to_ns(now) - to_ns(st.st_mtim);
    return age > std::chrono::nanoseconds(kLockStaleAfter).count();
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

enum class Stale { Removed, Kept };

// Deletes a stale lock file only if it is still the one that was measured;
// another app may have broken it and taken the lock in between.
Stale remove_if_still_stale(int dfd, const struct stat& measured) {
    struct stat again {};
    if (::fstatat(dfd, kLockFile, &again, 0) != 0)
        return errno == ENOENT ? Stale::Removed : Stale::Kept;
    if (!same_file(measured, again))
        return Stale::Removed; // a different file now: try again at once
    if (::unlinkat(dfd, kLockFile, 0) != 0 && errno != ENOENT)
        return Stale::Kept; // cannot be deleted: it counts as live, the wait bounds it
    return Stale::Removed;
}

} // namespace

DeviceLock::DeviceLock(PrivateDir dir, const struct stat& file)
    : m_dir(std::move(dir)), m_dev(file.st_dev), m_ino(file.st_ino), m_mtime(file.st_mtim) {}

DeviceLock::DeviceLock(DeviceLock&& o) noexcept
    : m_dir(std::move(o.m_dir)), m_dev(o.m_dev), m_ino(o.m_ino), m_mtime(o.m_mtime),
      m_held(o.m_held) {
    o.m_held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& o) noexcept {
    if (this != &o) {
        unlock();
        m_dir = std::move(o.m_dir);
        m_dev = o.m_dev;
        m_ino = o.m_ino;
        m_mtime = o.m_mtime;
        m_held = o.m_held;
        o.m_held = false;
    }
    return *this;
}

void DeviceLock::unlock() {
    if (!m_held)
        return;
    m_held = false;
    struct stat st {};
    if (::fstatat(m_dir.fd(), kLockFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_dev &&
        st.st_ino == m_ino && st.st_mtim.tv_sec == m_mtime.tv_sec &&
        st.st_mtim.tv_nsec == m_mtime.tv_nsec)
        (void)::unlinkat(m_dir.fd(), kLockFile, 0);
}

Result<std::variant<DeviceLock, LockTimedOut>> lock_dir(const std::filesystem::path& dir,
                                                        std::chrono::milliseconds wait) {
    PrivateDir d = VELTO_TRY(make_private_dir(dir));
    const auto start = std::chrono::steady_clock::now();
    const std::string pid_line = std::to_string(static_cast<long>(getpid())) + "\n";
    for (;;) {
        int fd =
            ::openat(d.fd(), kLockFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // A pid that cannot be written does not matter: only the file's
            // existence and age count.
            (void)!::write(fd, pid_line.data(), pid_line.size());
            struct stat st {};
            (void)::fstat(fd, &st);
            ::close(fd);
            return std::variant<DeviceLock, LockTimedOut>(std::in_place_type<DeviceLock>,
                                                          std::move(d), st);
        }
        int err = errno;
        if (err != EEXIST)
            return os_error(err);
        struct stat st {};
        if (::fstatat(d.fd(), kLockFile, &st, 0) == 0 && is_stale(st) &&
            remove_if_still_stale(d.fd(), st) == Stale::Removed)
            continue;
        if (std::chrono::steady_clock::now() - start >= wait)
            return std::variant<DeviceLock, LockTimedOut>(LockTimedOut{});
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

} // namespace velto::signin
