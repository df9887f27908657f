#pragma once
// The device lock: the file "device.lock" in the runtime directory, which
// serialises the changes of the shared sign-in across all apps of one user.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <variant>

#include "common/result.hpp"
#include "shared_signin/runtime_dir.hpp"

namespace velto::signin {

// How old a lock file must be, by its modification time, to count as left
// behind by a holder that died. Every app of the platform uses 20 s.
inline constexpr std::chrono::seconds kLockStaleAfter{20};
// Pause between two attempts while someone else holds a live lock.
inline constexpr std::chrono::milliseconds kLockRetryPause{40};

// Proof that the caller holds the lock; releases it when dropped.
class DeviceLock {
  public:
    // `file` is the status of the lock file just created: it tells our file from a
    // later one, even one that reuses the inode number.
    DeviceLock(PrivateDir dir, const struct stat& file);
    DeviceLock(DeviceLock&& o) noexcept;
    DeviceLock& operator=(DeviceLock&& o) noexcept;
    ~DeviceLock() { unlock(); }

    // Deletes the lock file if still held; a second call does nothing. A lock file
    // that is no longer ours (another app broke it as stale and took the lock) is
    // left in place.
    void unlock();
    bool held() const { return m_held; }

  private:
    PrivateDir m_dir;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    struct timespec m_mtime {};
    bool m_held = true;
};

struct LockTimedOut {};

// Takes the lock in `dir`: creates the directory (see make_private_dir), then
// creates "device.lock" exclusively with "<pid>\n". A lock file more than 20 s
// old is deleted and the attempt repeated at once; while a live one exists the
// attempt is repeated every 40 ms until `wait` has passed (a wait of 0 makes one
// attempt). Outcomes: the lock; LockTimedOut; or a failure (directory not
// creatable or not private, lock file not creatable) with its text.
Result<std::variant<DeviceLock, LockTimedOut>> lock_dir(const std::filesystem::path& dir,
                                                        std::chrono::milliseconds wait);

// Same as lock.unlock().
inline void release_lock(DeviceLock& lock) {
    lock.unlock();
}

} // namespace velto::signin
