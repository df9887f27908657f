/*
 * Checks the worker pool and the registry of shared state. Jobs are posted from the test thread
 * and report back through promises or a condition variable, so the tests wait for events and not
 * for time.
 */
#include "window_shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "window_shell/state_registry.hpp"

namespace velto::ws {
namespace {

TEST(WorkerPool, RunsEveryJob) {
    std::atomic<int> done{0};
    {
        WorkerPool pool("test", 4, 4);
        std::vector<std::future<void>> futures;
        for (int i = 0; i < 1000; ++i) {
            auto p = std::make_shared<std::promise<void>>();
            futures.push_back(p->get_future());
            pool.post([&done, p] {
                ++done;
                p->set_value();
            });
        }
        // Waits for the jobs themselves, so the count does not depend on what the pool's
        // destructor does with queued ones.
        for (auto& f : futures)
            f.wait();
    }
    EXPECT_EQ(done, 1000);
}

TEST(WorkerPool, GrowsForBlockingJobsUpToItsLimit) {
    WorkerPool pool("blocking", 0, 3);
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    for (int i = 0; i < 3; ++i)
        pool.post([&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            // Waiting gives up the mutex, which lets the next job in to count itself.
            cv.wait(lock, [&] { return release; });
        });
    {
        // Three jobs that block each other out run at once only if the pool grew.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started == 3; });
        // Changed under the mutex, so a job between its check and its wait cannot miss the
        // notification.
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(WorkerPool, AJobThatThrowsDoesNotStopTheWorker) {
    // With a single worker, the second job runs only if the throw left the pool working.
    WorkerPool pool("test", 1, 1);
    pool.post([] { throw std::runtime_error("boom"); });
    std::promise<int> p;
    pool.post([&] { p.set_value(7); });
    EXPECT_EQ(p.get_future().get(), 7);
}

TEST(StateRegistry, KeepsOneObjectPerTypeAndTheFirstWins) {
    struct Slot {
        int v;
    };
    struct Other {};
    StateRegistry states;
    EXPECT_EQ(states.get<Slot>(), nullptr);
    EXPECT_TRUE(states.manage(std::make_shared<Slot>(Slot{1})));
    // A refused object does not replace the first, as the value 1 below shows.
    EXPECT_FALSE(states.manage(std::make_shared<Slot>(Slot{2})));
    ASSERT_NE(states.get<Slot>(), nullptr);
    EXPECT_EQ(states.get<Slot>()->v, 1);
    EXPECT_EQ(states.get<Other>(), nullptr);
}

} // namespace
} // namespace velto::ws
