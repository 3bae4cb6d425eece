// Turns in a fixed order for work that runs side by side: tickets are handed out in the order
// the results must take effect, and each holder waits for its turn before it acts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace parcelo::backup {

class Turns {
public:
    std::uint64_t ticket() { return m_issued++; }  // from one thread only
    void wait(std::uint64_t ticket) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_current == ticket; });
    }
    // Ends the turn of `ticket`, which must be the current one.
    void pass(std::uint64_t ticket) {
        {
            std::lock_guard lock(m_mutex);
            m_current = ticket + 1;
        }
        m_cv.notify_all();
    }

private:
    std::uint64_t m_issued = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_current = 0;
};

}  // namespace parcelo::backup
