// Turns in a fixed order for work that runs side by side: tickets are handed out in the order
// the results must take effect, and each holder waits for its turn before it acts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace parcelo::backup {

class Turns {
public:
    std::uint64_t ticket() { return m_issued++; }  // from one thread only
    void wait(std::uint64_t ticket) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_current == ticket; });
    }
    // Ends `ticket`, in its turn (after wait) or ahead of it, for a holder that did not need
    // one: the turn moves on past every ticket ended.
    void pass(std::uint64_t ticket) {
        {
            std::lock_guard lock(m_mutex);
            m_ended.insert(ticket);
            while (m_ended.erase(m_current)) ++m_current;
        }
        m_cv.notify_all();
    }

private:
    std::uint64_t m_issued = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_current = 0;
    std::set<std::uint64_t> m_ended;  // ahead of the current turn
};

}  // namespace parcelo::backup
