/*
 * Moves bytes between a socket and the HTTP library, waiting for readiness before each receive or
 * send and measuring each wait against a fixed end time. begin_request() must come before a
 * request's reads, as it sets their deadline and byte budget; the first write starts the answer's
 * clock. Bytes read ahead survive in m_buffer from one request to the next.
 */
#include "api/deadline_stream.hpp"

#include <algorithm>
#include <cstring>

#include "platform/socket.hpp"

namespace parcelo::api {

bool DeadlineStream::wait(bool want_read, Clock::time_point until) const {
    for (;;) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired. A wait lasts
        // at most 60 s a time, and the time left is worked out anew each round.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        auto waited = platform::wait_socket(m_fd, want_read,
                                            std::min(left, std::chrono::milliseconds(60000)));
        if (waited.state == platform::Readiness::ready) return true;
        if (waited.state == platform::Readiness::failed) return false;
    }
}

bool DeadlineStream::wait_for_request(Clock::time_point until) {
    return m_begin < m_end || wait(true, until);
}

void DeadlineStream::begin_request(Clock::time_point until, size_t max_bytes) {
    m_read_until = until;
    m_bytes_left = max_bytes;
    m_answering = false;
}

bool DeadlineStream::is_readable() const { return m_begin < m_end || wait(true, m_read_until); }

bool DeadlineStream::is_writable() const {
    return wait(false, m_answering ? m_write_until : Clock::now() + m_answer_limit);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (m_bytes_left == 0) return -1;
    if (m_begin == m_end) {
        if (!wait(true, m_read_until)) return -1;
        auto got = platform::receive(m_fd, m_buffer, sizeof m_buffer);
        if (got.state != platform::Io::done) return -1;
        if (got.bytes == 0) return 0;
        m_begin = 0;
        m_end = got.bytes;
    }
    // Only bytes handed out are charged: with 4096 received and 100 left in the budget, at most
    // 100 go out and the rest stay buffered.
    size_t n = std::min({size, m_end - m_begin, m_bytes_left});
    std::memcpy(ptr, m_buffer + m_begin, n);
    m_begin += n;
    m_bytes_left -= n;
    return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    // Later writes keep this deadline, so a slow receiver cannot extend it.
    if (!m_answering) {
        m_answering = true;
        m_write_until = Clock::now() + m_answer_limit;
    }
    for (;;) {
        if (!wait(false, m_write_until)) return -1;
        auto sent = platform::send(m_fd, ptr, size);
        if (sent.state == platform::Io::done) return static_cast<ssize_t>(sent.bytes);
        if (sent.state == platform::Io::failed) return -1;
    }
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    if (auto end = platform::peer_endpoint(m_fd)) {
        ip = end->ip;
        port = end->port;
    }
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    if (auto end = platform::local_endpoint(m_fd)) {
        ip = end->ip;
        port = end->port;
    }
}

}  // namespace parcelo::api
