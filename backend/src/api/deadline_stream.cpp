#include "api/deadline_stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace parcelo::api {
namespace {

void numeric_name(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv,
                      sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(serv);
}

}  // namespace

bool DeadlineStream::wait(short events, Clock::time_point until) const {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
        if (n > 0) return true;  // ready, or an error or hang-up the next call reports
        if (n < 0 && errno != EINTR) return false;
    }
}

bool DeadlineStream::wait_for_request(Clock::time_point until) {
    return m_begin < m_end || wait(POLLIN, until);
}

void DeadlineStream::begin_request(Clock::time_point until, size_t max_bytes) {
    m_read_until = until;
    m_bytes_left = max_bytes;
    m_answering = false;
}

bool DeadlineStream::is_readable() const { return m_begin < m_end || wait(POLLIN, m_read_until); }

bool DeadlineStream::is_writable() const {
    return wait(POLLOUT, m_answering ? m_write_until : Clock::now() + m_answer_limit);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (m_bytes_left == 0) return -1;
    if (m_begin == m_end) {
        if (!wait(POLLIN, m_read_until)) return -1;
        ssize_t n;
        do {
            n = ::recv(m_fd, m_buffer, sizeof m_buffer, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return n;
        m_begin = 0;
        m_end = static_cast<size_t>(n);
    }
    size_t n = std::min({size, m_end - m_begin, m_bytes_left});
    std::memcpy(ptr, m_buffer + m_begin, n);
    m_begin += n;
    m_bytes_left -= n;
    return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (!m_answering) {
        m_answering = true;
        m_write_until = Clock::now() + m_answer_limit;
    }
    for (;;) {
        if (!wait(POLLOUT, m_write_until)) return -1;
        ssize_t n = ::send(m_fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        numeric_name(addr, len, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        numeric_name(addr, len, ip, port);
}

}  // namespace parcelo::api
