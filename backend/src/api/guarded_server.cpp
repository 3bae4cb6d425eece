/*
 * Serves each connection in a loop until a limit, an error or a shutdown ends it. The accept loop
 * hands a task to ConnectionThreads, which leads to process_and_close_socket(): enter the socket
 * in the table, serve it, remove it, close it. Server and queue share the table, so the queue can
 * cut sockets whose threads it is about to join.
 */
#include "api/guarded_server.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/deadline_stream.hpp"
#include "platform/socket.hpp"

namespace parcelo::api {
namespace {

// The library's task queue, one thread per accepted connection; ending threads are joined on
// the next arrival. The table bounds how many stay.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::shared_ptr<ConnectionTable> table)
        : m_table(std::move(table)) {}

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(m_mutex);
        reap_locked();
        // Held by a shared pointer so that the task outlives a failed thread start and the handler
        // below can still run it.
        auto task = std::make_shared<std::function<void()>>(std::move(fn));
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            m_workers.push_back({std::thread([task, done] {
                                     (*task)();
                                     *done = true;
                                 }),
                                 done});
        } catch (const std::system_error&) {
            // No thread to be had: the task owns the socket, and only running it closes it.
            // It runs here, and the accept loop waits for it.
            (*task)();
        }
    }

    void shutdown() override {
        // Must come before the joins: it ends the socket waits of the threads, which could
        // otherwise last until their deadlines.
        m_table->close_all();
        std::lock_guard lock(m_mutex);
        for (auto& w : m_workers) w.thread.join();
        m_workers.clear();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_locked() {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // The flag is set as a thread's last step, so the join below hardly waits, and a live
            // connection does not hold up the accept loop.
            if (!*it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = m_workers.erase(it);
        }
    }

    std::shared_ptr<ConnectionTable> m_table;
    std::mutex m_mutex;
    std::list<Worker> m_workers;
};

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits)
    : m_limits(limits), m_table(std::make_shared<ConnectionTable>(limits.connections)) {
    new_task_queue = [table = m_table] { return new ConnectionThreads(table); };
    // Only for the Keep-Alive header the library writes; serve() applies the limits.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
    set_keep_alive_max_count(limits.requests_per_connection);
}

void GuardedServer::deepen_backlog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) platform::listen_deeply(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    // A refused socket skips straight to the shutdown and close below.
    if (m_table->admit(sock)) {
        serve(sock);
        m_table->remove(sock);
    }
    platform::shut_down(sock);
    platform::close_socket(sock);
    return true;
}

void GuardedServer::serve(socket_t fd) {
    using Clock = DeadlineStream::Clock;
    DeadlineStream stream(fd, m_limits.answer);
    for (std::size_t count = 1;; ++count) {
        m_table->set_phase(fd, ConnectionTable::Phase::idle);
        if (!stream.wait_for_request(Clock::now() + m_limits.idle)) return;
        if (svr_sock_ == INVALID_SOCKET) return;  // stopping
        m_table->set_phase(fd, ConnectionTable::Phase::reading);
        stream.begin_request(Clock::now() + m_limits.request, m_limits.request_bytes);
        // Counting starts at 1, so with a limit of 100 the hundredth request is the last, and the
        // library is told so before it answers.
        bool last = count >= m_limits.requests_per_connection;
        bool peer_closes = false;
        // The callback runs once the head is parsed; from then on the table no longer picks this
        // connection to make room.
        bool answered = process_request(stream, last, peer_closes, [this, fd](httplib::Request&) {
            m_table->set_phase(fd, ConnectionTable::Phase::handling);
        });
        if (!answered || last || peer_closes) return;
    }
}

}  // namespace parcelo::api
