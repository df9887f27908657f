#pragma once
// A pool of worker threads of our own (std::thread). The async run time and the
// blocking pool are two of these: the first keeps a fixed number of workers for
// task commands, the second grows on demand for work that blocks (file copies,
// package managers, the secret store), up to its limit.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velto::ws {

class WorkerPool {
  public:
    using Job = std::move_only_function<void()>;

    // Starts `min_threads` workers now and at most `max_threads` in all.
    WorkerPool(std::string name, size_t min_threads, size_t max_threads);
    ~WorkerPool(); // runs no further jobs: drops the queue and joins every worker
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job. A new worker is started when every worker is busy and the
    // limit allows one. A job that throws is logged and the worker goes on.
    // Returns false once the pool is stopping (the job is dropped).
    bool post(Job job);

    size_t thread_count() const;

  private:
    void run_worker();
    void start_worker_locked();

    const std::string m_name;
    const size_t m_max;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace velto::ws
