#include "backup/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace parcelo::backup {
namespace {

// A task for every thread runs once on each of them, and before the next queued task that
// thread takes: what it readies is ready for that task.
TEST(WorkerPool, EachWorkerRunsOnEveryThreadBeforeItsNextTask) {
    constexpr std::size_t kThreads = 4;
    WorkerPool::set_workers(kThreads);
    WorkerPool& pool = WorkerPool::shared();
    std::mutex mutex;
    std::multiset<std::size_t> prepared;
    std::set<std::thread::id> threads;
    thread_local bool ready = false;
    pool.each_worker([&](std::size_t worker) {
        ready = true;
        std::lock_guard lock(mutex);
        prepared.insert(worker);
        threads.insert(std::this_thread::get_id());
    });
    std::atomic<int> unready{0};
    {
        WorkerPool::Queue queue(pool);
        for (int i = 0; i < 64; ++i) queue.submit([&](std::size_t) { unready += !ready; });
    }
    EXPECT_EQ(unready, 0);
    // A thread that took no queued task still runs its own.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (prepared.size() >= kThreads || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(prepared, (std::multiset<std::size_t>{0, 1, 2, 3}));
        EXPECT_EQ(threads.size(), kThreads);
    }
    WorkerPool::set_workers(0);
}

}  // namespace
}  // namespace parcelo::backup
