// The IMAP session a backup runs on: made when first needed, made again after a connection
// problem, with a growing wait and a bounded number of tries. Planning and fetching share it.
#pragma once

#include <atomic>
#include <common/result.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "backup/run_log.hpp"
#include "imap/client.hpp"

namespace parcelo::backup {

class Session {
public:
    // Tries in a row without progress before a connection problem ends the run.
    static constexpr int kMaxAttempts = 6;

    // `options` and `cancelled` belong to the job and outlive the session.
    Session(imap::Endpoint endpoint, const imap::ClientOptions& options, RunLog& log,
            const std::atomic<bool>& cancelled);

    // The logged-in client, connected now when there is none. It stays the session's.
    common::Result<imap::Client*> client();
    void drop();
    // After `cancelled` was set: cuts the connection unless a message is arriving on it, and
    // ends a wait between tries.
    void cancel();
    // While a message's body arrives nothing may cut the connection: the job stops once it
    // has been saved.
    void set_in_message(bool in) { m_in_message = in; }

    static bool transient(const common::Error& e);
    // Waits before the next try; false when the job was cancelled meanwhile.
    bool back_off(const common::Error& e, int attempt);
    // `f(client)` on a session made when needed, again on a new one after a connection
    // problem.
    template <class F>
    auto with_retries(F f) -> decltype(f(std::declval<imap::Client&>()));

private:
    imap::Endpoint m_ep;
    const imap::ClientOptions& m_options;
    RunLog& m_log;
    const std::atomic<bool>& m_cancel;
    std::atomic<bool> m_in_message{false};
    std::mutex m_mutex;  // guards m_client
    std::condition_variable m_cv;
    std::unique_ptr<imap::Client> m_client;
};

template <class F>
auto Session::with_retries(F f) -> decltype(f(std::declval<imap::Client&>())) {
    for (int attempt = 0;; ++attempt) {
        if (m_cancel) return common::make_error("cancelled", imap::kCancelled);
        auto c = client();
        if (c) {
            auto r = f(**c);
            if (r || !transient(r.error())) return r;
            drop();
            if (attempt + 1 >= kMaxAttempts) return r;
            if (!back_off(r.error(), attempt))
                return common::make_error("cancelled", imap::kCancelled);
            continue;
        }
        drop();
        if (!transient(c.error()) || attempt + 1 >= kMaxAttempts) {
            return c.error();
        }
        if (!back_off(c.error(), attempt)) return common::make_error("cancelled", imap::kCancelled);
    }
}

}  // namespace parcelo::backup
