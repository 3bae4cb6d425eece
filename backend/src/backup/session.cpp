/*
 * Keeps one logged-in IMAP client for a job and sorts errors into those worth another try and
 * those that end it. The client is made on demand, dropped after a failure and made again by the
 * next call. A cancel from another thread meets it under the mutex, and also wakes a wait between
 * tries.
 */
#include "backup/session.hpp"

#include <algorithm>
#include <chrono>

#include "imap/sentence.hpp"

namespace parcelo::backup {

Session::Session(imap::Endpoint endpoint, const imap::ClientOptions& options, RunLog& log,
                 const std::atomic<bool>& cancelled)
    : m_ep(std::move(endpoint)), m_options(options), m_log(log), m_cancel(cancelled) {}

common::Result<imap::Client*> Session::client() {
    {
        std::lock_guard lock(m_mutex);
        if (m_client) return m_client.get();
    }
    // Connecting and logging in run without the lock, so cancel() need not wait for the network.
    auto c = imap::Client::connect(m_ep, m_options);
    if (!c) return common::with_origin(common::Origin::server, c.error());
    if (auto l = (*c)->login(m_ep.user, m_ep.password); !l)
        return common::with_origin(common::Origin::server, l.error());
    std::lock_guard lock(m_mutex);
    m_client = std::move(*c);
    // A cancel that came during the connect found no client to interrupt, so it is applied here.
    if (m_cancel) m_client->interrupt();
    return m_client.get();
}

void Session::drop() {
    std::lock_guard lock(m_mutex);
    m_client.reset();
}

void Session::cancel() {
    m_cv.notify_all();
    std::lock_guard lock(m_mutex);
    // Between messages nothing is lost by cutting the connection; inside one, the job stops
    // as soon as it has been saved.
    if (m_client && !m_in_message) m_client->interrupt();
}

bool Session::transient(const common::Error& e) {
    switch (e.code) {
        case imap::kIoError:
        case imap::kTimeout:
        case imap::kBye:
        case imap::kThrottled:
        case imap::kConnectError:
        case imap::kProtocolError:
            return true;
        default:
            return false;
    }
}

bool Session::back_off(const common::Error& e, int attempt) {
    // Attempt 2 waits 1000 ms, or 4000 ms after kThrottled or kBye; the exponent stops at 5, which
    // is 8000 ms.
    auto delay = std::chrono::milliseconds(250) * (1 << std::min(attempt, 5));
    if (e.code == imap::kThrottled || e.code == imap::kBye) delay *= 4;
    m_log.line(common::Origin::server, "Connection problem (" + imap::inside_sentence(e.message) +
                                           "); trying again in " + std::to_string(delay.count()) +
                                           " ms");
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, delay, [&] { return m_cancel.load(); });
    return !m_cancel;
}

}  // namespace parcelo::backup
