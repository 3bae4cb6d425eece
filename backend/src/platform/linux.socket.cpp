// The socket seam on Linux: POSIX sockets, poll, and a self-pipe for wakeups.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/socket.hpp"

namespace parcelo::platform {

#include "platform/socket_addresses.inc"

namespace {

using shared::address_of;

// Narrows the wide seam handle back to the int descriptor it was made from; kNoSocket becomes -1,
// which no open descriptor has.
int fd_of(SocketHandle handle) { return static_cast<int>(handle); }

std::string resolver_reason(int code) { return gai_strerror(code); }

common::Error socket_failure() { return common::make_error(std::strerror(errno), errno); }

}  // namespace

int last_socket_error() { return errno; }

std::string socket_error_text(int code) { return std::strerror(code); }

void Socket::close() {
    // Setting the handle to kNoSocket below makes a second close, or the destructor after an
    // explicit close, do nothing; the number may by then belong to another socket.
    if (m_handle != kNoSocket) ::close(fd_of(m_handle));
    m_handle = kNoSocket;
}

common::Result<std::vector<Address>> resolve_stream(const std::string& host, std::uint16_t port) {
    return shared::resolve(host, port, resolver_reason);
}

bool is_loopback(const Address& address) { return shared::loopback(address); }

bool is_ip_literal(const std::string& host) { return shared::ip_literal(host); }

common::Result<Socket> open_stream(const Address& address) {
    // Both flags go in with the creation, so no other thread can fork and exec before
    // close-on-exec is set. Being non-blocking is what lets begin_connect return while the connect
    // goes on.
    int fd =
        ::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) return socket_failure();
    return Socket(fd);
}

int begin_connect(const Socket& socket, const Address& address) {
    if (::connect(fd_of(socket.handle()), address_of(address),
                  static_cast<socklen_t>(address.length)) == 0)
        return 0;
    // errno values are positive, so kConnecting (-1) cannot be mistaken for an error code.
    return errno == EINPROGRESS ? kConnecting : errno;
}

int finish_connect(const Socket& socket) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the result of a failed connect can be fetched once; a
    // second call would find 0.
    getsockopt(fd_of(socket.handle()), SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

void send_without_delay(const Socket& socket) {
    int one = 1;
    setsockopt(fd_of(socket.handle()), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

common::Result<Wakeup> Wakeup::make() {
    int fds[2];
    // With both ends non-blocking, wake() returns even when the pipe is full instead of stalling
    // the thread that calls it.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return common::make_error(std::string("pipe: ") + std::strerror(errno), errno);
    // From here the Wakeup owns both ends, and its destructor closes them.
    Wakeup w;
    w.m_read = fds[0];
    w.m_write = fds[1];
    return w;
}

Wakeup::~Wakeup() {
    if (m_read != kNoSocket) ::close(fd_of(m_read));
    if (m_write != kNoSocket) ::close(fd_of(m_write));
}

void Wakeup::wake() {
    char b = 1;
    // The result can be dropped: if the pipe is full the write fails, but then unread bytes
    // already keep the read end readable. Nothing here drains the pipe, so one wake lasts.
    [[maybe_unused]] auto n = ::write(fd_of(m_write), &b, 1);
}

Waited wait_socket(SocketHandle socket, bool want_read, std::chrono::milliseconds timeout,
                   const Wakeup* wakeup) {
    pollfd fds[2] = {{fd_of(socket), static_cast<short>(want_read ? POLLIN : POLLOUT), 0},
                     {wakeup ? fd_of(wakeup->handle()) : -1, POLLIN, 0}};
    // Without a wakeup the count of 1 keeps poll from looking at the second entry, whose
    // descriptor is then -1.
    int rc = ::poll(fds, wakeup ? 2 : 1, static_cast<int>(timeout.count()));
    if (rc < 0) return {errno == EINTR ? Readiness::nothing : Readiness::failed, errno};
    // Tested before the socket, so that when both are ready the wakeup wins and a busy socket
    // cannot hide it.
    if (wakeup && fds[1].revents) return {Readiness::woken, 0};
    // Any bit counts, not just the one asked for: poll also sets POLLERR and POLLHUP unasked.
    if (fds[0].revents) return {Readiness::ready, 0};
    return {Readiness::nothing, 0};
}

Transfer receive(SocketHandle socket, char* buffer, std::size_t capacity) {
    for (;;) {
        // MSG_DONTWAIT holds for this one call, so it does not block even on a handle that was
        // left in blocking mode.
        ssize_t n = ::recv(fd_of(socket), buffer, capacity, MSG_DONTWAIT);
        if (n >= 0) return {Io::done, static_cast<std::size_t>(n), 0};
        // EINTR means that no byte was moved yet, so trying again loses and repeats nothing.
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::would_block, 0, errno};
        return {Io::failed, 0, errno};
    }
}

Transfer send(SocketHandle socket, const char* data, std::size_t size) {
    for (;;) {
        // A send may take fewer bytes than offered: with 1000 offered and 400 taken, the result is
        // done with 400 and the caller must send the other 600.
        ssize_t n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return {Io::done, static_cast<std::size_t>(n), 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::would_block, 0, errno};
        return {Io::failed, 0, errno};
    }
}

void shut_down(SocketHandle socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void close_socket(SocketHandle socket) { ::close(fd_of(socket)); }

common::Result<Endpoint> peer_endpoint(SocketHandle socket) {
    return shared::endpoint<socklen_t>(fd_of(socket), ::getpeername, socket_failure,
                                       resolver_reason);
}

common::Result<Endpoint> local_endpoint(SocketHandle socket) {
    return shared::endpoint<socklen_t>(fd_of(socket), ::getsockname, socket_failure,
                                       resolver_reason);
}

void set_listener_options(SocketHandle socket) {
    int yes = 1;
    ::setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void listen_deeply(SocketHandle socket) { ::listen(fd_of(socket), SOMAXCONN); }

bool ipv6_loopback_available() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Zeroed, so the port is 0 and the system picks a free one; a port already in use cannot make
    // the probe fail.
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace parcelo::platform
