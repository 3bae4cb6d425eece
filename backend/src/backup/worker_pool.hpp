// The process's conversion threads, one per core, shared by every running backup. Each backup
// hands its work to a queue of its own; the threads take from the queues in turn, so several
// accounts side by side each get their share, and a queue's tasks start in the order given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parcelo::backup {

class WorkerPool {
public:
    // Gets the index (below size()) of the thread it runs on.
    using Task = std::function<void(std::size_t worker)>;

    class Queue {
    public:
        explicit Queue(WorkerPool& pool);
        ~Queue();  // waits for the tasks given
        Queue(const Queue&) = delete;
        Queue& operator=(const Queue&) = delete;
        void submit(Task task);

    private:
        friend class WorkerPool;
        WorkerPool& m_pool;
        std::deque<Task> m_tasks;   // guarded by the pool's mutex
        std::size_t m_running = 0;  // likewise
    };

    static WorkerPool& shared();
    // Threads of the shared pool: 0 for one per core. Only while no backup runs (tests).
    static void set_workers(std::size_t n);
    std::size_t size() const { return m_threads.size(); }
    ~WorkerPool();

private:
    explicit WorkerPool(std::size_t n);
    void start(std::size_t n);
    void stop();
    void work(std::size_t index);
    // With m_mutex held: the next queue with a task after the one served last, or null.
    Queue* next_queue();

    std::mutex m_mutex;
    std::condition_variable m_cv;    // a task, or the stop
    std::condition_variable m_done;  // a task ended
    std::vector<Queue*> m_queues;
    std::size_t m_next = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace parcelo::backup
