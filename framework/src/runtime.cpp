/*
 * Runs one asio context on at least one worker thread; the work guard keeps idle workers waiting
 * until the destructor stops and joins them.
 */
#include "framework/runtime.hpp"

namespace fw {

Runtime::Runtime(unsigned workers) : m_guard(asio::make_work_guard(m_io)) {
    if (workers == 0) workers = 1;
    m_threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) m_threads.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime() {
    m_guard.reset();
    m_io.stop();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
}

}  // namespace fw
