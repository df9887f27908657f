/*
 * Drives lock_dir against real lock files: taking and releasing, judging a file's age, sparing a
 * lock that has changed hands, refusing unusable folders and waiting for another process. Each
 * test works under a fresh temporary folder that is removed afterwards. The lock folder below it
 * is left for the code under test to create. A wait of zero turns a call into a single question,
 * answered by a lock, a timeout or an error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "shared_signin/device_lock.hpp"

namespace velto::signin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class DeviceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string and not a literal.
        std::string t = (fs::temp_directory_path() / "signin-lock-XXXXXX").string();
        m_base = ::mkdtemp(t.data());
        m_dir = m_base / "run" / "velto-signin-test";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }

    fs::path lock_path() const { return m_dir / "device.lock"; }

    // A lock file left by someone else, `age` old by its modification time.
    void plant_lock(std::chrono::nanoseconds age) {
        // The folder has to exist first, because ofstream does not create it.
        ASSERT_TRUE(make_private_dir(m_dir));
        std::ofstream(lock_path()) << "1\n";
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // Working in whole nanoseconds avoids borrowing between seconds and nanoseconds; the
        // division and remainder below split the value again. A negative age gives a time in the
        // future.
        int64_t t = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - age.count();
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = t / 1000000000;
        times[0].tv_nsec = times[1].tv_nsec = t % 1000000000;
        // The time is set after the temporary stream has closed the file, since a later write
        // would make it new again.
        ASSERT_EQ(::utimensat(AT_FDCWD, lock_path().c_str(), times, 0), 0);
    }

    // An error makes both this and is_timed_out false, so a false answer from one does not imply
    // the other.
    static bool is_lock(const Result<std::variant<DeviceLock, LockTimedOut>>& r) {
        return r && std::holds_alternative<DeviceLock>(*r);
    }
    static bool is_timed_out(const Result<std::variant<DeviceLock, LockTimedOut>>& r) {
        return r && std::holds_alternative<LockTimedOut>(*r);
    }

    fs::path m_base;
    fs::path m_dir;
};

TEST_F(DeviceLockTest, TakeWriteReleaseTakeAgain) {
    auto r = lock_dir(m_dir, milliseconds(0));
    ASSERT_TRUE(is_lock(r));
    struct stat st {};
    ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions along with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::ifstream in(lock_path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::to_string(getpid()) + "\n");

    // Held: a second attempt with no wait times out at once.
    EXPECT_TRUE(is_timed_out(lock_dir(m_dir, milliseconds(0))));

    auto& lock = std::get<DeviceLock>(*r);
    lock.unlock();
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(fs::exists(lock_path()));
    {
        auto again = lock_dir(m_dir, milliseconds(0));
        ASSERT_TRUE(is_lock(again));
        lock.unlock(); // a second unlock of the first lock must not delete the new one
        EXPECT_TRUE(fs::exists(lock_path()));
    }
    EXPECT_FALSE(fs::exists(lock_path())) << "dropping a held lock releases it";
}

TEST_F(DeviceLockTest, StaleAndLiveLockFiles) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds age;
        bool taken;
    };
    using namespace std::chrono_literals;
    // The file goes on ageing until lock_dir looks at it, so the live case at 19.9 s leaves 100 ms
    // for that, while a stale one just gets older.
    const Case cases[] = {
        {"20.001 s old is stale", 20001ms, true},        {"an hour old is stale", 3600s, true},
        {"19.9 s old is live", 19900ms, false},          {"a second old is live", 1s, false},
        {"in the future is never stale", -3600s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plant_lock(c.age);
        auto r = lock_dir(m_dir, milliseconds(0));
        EXPECT_EQ(is_lock(r), c.taken);
        if (!c.taken) {
            EXPECT_TRUE(is_timed_out(r));
            EXPECT_TRUE(fs::exists(lock_path())) << "a live lock is left alone";
        }
        // A live lock is still there at this point and would otherwise be left for the next case.
        // Where the lock was taken, r outlives its file and is dropped at the end of the round.
        std::error_code ec;
        fs::remove(lock_path(), ec);
    }
}

TEST_F(DeviceLockTest, ReleaseLeavesALockThatIsNoLongerOurs) {
    auto r = lock_dir(m_dir, milliseconds(0));
    ASSERT_TRUE(is_lock(r));
    // Another app found ours stale, deleted it and took the lock (its file may
    // even get the inode number ours had).
    fs::remove(lock_path());
    // The pause gives the new file a later timestamp than ours, so the two can be told apart even
    // with the same inode number.
    std::this_thread::sleep_for(milliseconds(20));
    std::ofstream(lock_path()) << "99999\n";
    std::get<DeviceLock>(*r).unlock();
    EXPECT_TRUE(fs::exists(lock_path()));
}

TEST_F(DeviceLockTest, DirectoryThatCannotBeUsed) {
    std::ofstream(m_base / "file") << "";
    auto below_file = lock_dir(m_base / "file" / "d", milliseconds(0));
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error().text, "Not a directory (os error 20)");

    fs::create_directories(m_base / "real");
    fs::create_symlink(m_base / "real", m_base / "link");
    // The link leads to a usable folder and is refused all the same; the next check shows that
    // nothing was created through it.
    EXPECT_FALSE(lock_dir(m_base / "link", milliseconds(0)));
    EXPECT_FALSE(fs::exists(m_base / "real" / "device.lock"));
}

TEST_F(DeviceLockTest, LiveLockOfAnotherProcess) {
    // The child reports through ready once it has tried the lock; the parent ends the hold by
    // closing its end of release.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        auto r = lock_dir(m_dir, milliseconds(0));
        char ok = is_lock(r) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        // End of file comes only when all write ends are closed, so the child had to close its own
        // copy of release[1] first.
        char c;
        (void)!::read(release[0], &c, 1); // until the parent closes its end
        // _exit runs no destructors, so without this call the lock file would stay behind.
        if (is_lock(r))
            std::get<DeviceLock>(*r).unlock();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    // Blocks until the child has its answer, so the timed attempt below cannot start before the
    // lock is held.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    auto start = std::chrono::steady_clock::now();
    auto r = lock_dir(m_dir, milliseconds(300));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(is_timed_out(r));
    EXPECT_GE(waited, milliseconds(300)) << "the wait is used up before giving in";

    ::close(release[1]);
    int status = 0;
    // Waiting for the child's end ensures that its unlock has happened before the lock is tried
    // again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    EXPECT_TRUE(is_lock(lock_dir(m_dir, milliseconds(0)))) << "free once the holder let go";
}

} // namespace
} // namespace velto::signin
