#include "window_shell/worker_pool.hpp"

#include <exception>
#include <system_error>

#include "common/log.hpp"

namespace velto::ws {

WorkerPool::WorkerPool(std::string name, size_t min_threads, size_t max_threads)
    : m_name(std::move(name)), m_max(max_threads < 1 ? 1 : max_threads) {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < min_threads && i < m_max; ++i)
        start_worker_locked();
}

WorkerPool::~WorkerPool() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
    // Dropped jobs are destroyed here, outside the lock: their reply channels
    // answer with the reply guard's text.
}

void WorkerPool::start_worker_locked() {
    try {
        m_threads.emplace_back([this] { run_worker(); });
    } catch (const std::system_error& e) {
        // The queued job waits for a worker that exists; with none at all it waits
        // until one can be started by a later post.
        log_line("[velto-shell] " + m_name + ": cannot start a worker: " + e.what());
    }
}

bool WorkerPool::post(Job job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_threads.size() < m_max)
            start_worker_locked();
    }
    m_wake.notify_one();
    return true;
}

size_t WorkerPool::thread_count() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void WorkerPool::run_worker() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        if (m_stopping)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            log_line("[velto-shell] " + m_name + ": a job failed: " + e.what());
        } catch (...) {
            log_line("[velto-shell] " + m_name + ": a job failed");
        }
        job = nullptr; // release its captures before taking the lock again
        lock.lock();
    }
}

} // namespace velto::ws
