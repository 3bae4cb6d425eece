#include "backup/worker_pool.hpp"

#include <algorithm>
#include <cstdlib>

namespace parcelo::backup {

WorkerPool::Queue::Queue(WorkerPool& pool) : m_pool(pool) {
    std::lock_guard lock(m_pool.m_mutex);
    m_pool.m_queues.push_back(this);
}

WorkerPool::Queue::~Queue() {
    std::unique_lock lock(m_pool.m_mutex);
    m_pool.m_done.wait(lock, [&] { return m_tasks.empty() && m_running == 0; });
    std::erase(m_pool.m_queues, this);
}

void WorkerPool::Queue::submit(Task task) {
    std::lock_guard lock(m_pool.m_mutex);
    m_tasks.push_back(std::move(task));
    m_pool.m_cv.notify_one();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(0);
    return pool;
}

void WorkerPool::set_workers(std::size_t n) {
    WorkerPool& pool = shared();
    pool.stop();
    pool.start(n);
}

WorkerPool::WorkerPool(std::size_t n) { start(n); }

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(std::size_t n) {
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    for (std::size_t i = 0; i < n; ++i) m_threads.emplace_back([this, i] { work(i); });
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads) t.join();
    m_threads.clear();
}

WorkerPool::Queue* WorkerPool::next_queue() {
    for (std::size_t i = 0; i < m_queues.size(); ++i) {
        std::size_t at = (m_next + i) % m_queues.size();
        if (!m_queues[at]->m_tasks.empty()) {
            m_next = at + 1;
            return m_queues[at];
        }
    }
    return nullptr;
}

void WorkerPool::work(std::size_t index) {
    // The allocator gives each thread an arena of its own at its first allocation. Made now,
    // while the pool starts, it is part of the backend's first backup, not of whichever later
    // one happens to reach this thread first.
    std::free(std::malloc(1));
    std::unique_lock lock(m_mutex);
    for (;;) {
        Queue* q = nullptr;
        m_cv.wait(lock, [&] { return m_stopping || (q = next_queue()) != nullptr; });
        if (!q) return;  // stopping, nothing left to take
        Task task = std::move(q->m_tasks.front());
        q->m_tasks.pop_front();
        ++q->m_running;
        lock.unlock();
        task(index);
        lock.lock();
        --q->m_running;
        m_done.notify_all();
    }
}

}  // namespace parcelo::backup
