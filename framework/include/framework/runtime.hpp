// The asynchronous runtime: a small Asio worker pool with steady timers. Asynchronous commands
// run as coroutines on it (asio::co_spawn(runtime.executor(), ..., asio::detached)); their waits
// are timer waits that do not block a worker.
#pragma once

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <thread>
#include <vector>

namespace fw {

class Runtime {
public:
    explicit Runtime(unsigned workers = 4);
    ~Runtime();  // stops the pool and joins the workers
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return m_io; }
    asio::io_context::executor_type executor() { return m_io.get_executor(); }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

}  // namespace fw
