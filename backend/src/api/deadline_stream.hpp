// One connection's socket as the HTTP library reads and writes it, with deadlines for the whole
// of a request and the whole of an answer instead of the library's per-read timeout, which a
// client sending a byte every few seconds never trips, and a cap on the bytes of one request
// (the library grows a header line without end). Bytes read ahead (a pipelined next request)
// stay buffered for the next request on the connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

#include "platform/socket.hpp"

namespace parcelo::api {

class DeadlineStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // Does not own `fd`.
    DeadlineStream(platform::SocketHandle fd, Clock::duration answer_limit)
        : m_fd(fd), m_answer_limit(answer_limit) {}

    // Waits until the first byte of a next request is there (or the peer closed), at most until
    // `until`.
    bool wait_for_request(Clock::time_point until);
    // The request that begins now must have arrived by `until` and hold at most `max_bytes`;
    // its answer then has `answer_limit` from its first byte written.
    void begin_request(Clock::time_point until, size_t max_bytes);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return static_cast<socket_t>(m_fd); }

private:
    // Until the socket is readable (`want_read`) or writable; false at `until`.
    bool wait(bool want_read, Clock::time_point until) const;

    platform::SocketHandle m_fd;
    Clock::duration m_answer_limit;
    Clock::time_point m_read_until;
    Clock::time_point m_write_until;
    size_t m_bytes_left = 0;
    bool m_answering = false;
    char m_buffer[4096];
    size_t m_begin = 0, m_end = 0;
};

}  // namespace parcelo::api
