// The socket seam on Windows: Winsock 2, started once per process on first use and left started
// (the process ends with it). Waits use select: WSAPoll does not report a connect that failed,
// select does, in its exception set. The wakeup is a datagram socket on the loopback connected to
// itself: wake() sends it one datagram, which stays unread, so it stays readable. A socket shut
// down here wakes no select that waits on it (as it does on Linux), so shut_down notes the socket
// and waits look at that note every so often.
// winsock2.h before windows.h, which would otherwise pull in the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/socket.hpp"
#include "platform/windows.text.hpp"

namespace parcelo::platform {

#include "platform/socket_addresses.inc"

namespace {

using shared::address_of;

SOCKET socket_of(SocketHandle handle) { return static_cast<SOCKET>(handle); }

void start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

common::Error socket_failure() {
    int code = WSAGetLastError();
    return common::make_error(socket_error_text(code), code);
}

std::string resolver_reason(int code) { return socket_error_text(code); }

// Sockets shut down and not yet closed; close_socket forgets one, so a reused number is not.
std::mutex g_shut_mutex;
std::set<SocketHandle> g_shut;

bool was_shut(SocketHandle socket) {
    std::lock_guard lock(g_shut_mutex);
    return g_shut.count(socket) != 0;
}

void forget_shut(SocketHandle socket) {
    std::lock_guard lock(g_shut_mutex);
    g_shut.erase(socket);
}

// How long one select may wait before a wait looks whether its socket was shut down.
constexpr long long kShutCheckMs = 100;

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

Transfer transfer_result(int n) {
    if (n != SOCKET_ERROR) return {Io::done, static_cast<std::size_t>(n), 0};
    int code = WSAGetLastError();
    return {code == WSAEWOULDBLOCK ? Io::would_block : Io::failed, 0, code};
}

}  // namespace

int last_socket_error() { return WSAGetLastError(); }

std::string socket_error_text(int code) {
    return windows::system_message(static_cast<unsigned long>(code));
}

void Socket::close() {
    if (m_handle != kNoSocket) close_socket(m_handle);
    m_handle = kNoSocket;
}

common::Result<std::vector<Address>> resolve_stream(const std::string& host, std::uint16_t port) {
    start_winsock();
    return shared::resolve(host, port, resolver_reason);
}

bool is_loopback(const Address& address) { return shared::loopback(address); }

bool is_ip_literal(const std::string& host) {
    start_winsock();
    return shared::ip_literal(host);
}

common::Result<Socket> open_stream(const Address& address) {
    start_winsock();
    SOCKET s = WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return socket_failure();
    Socket owned(static_cast<SocketHandle>(s));
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return socket_failure();
    return owned;
}

int begin_connect(const Socket& socket, const Address& address) {
    if (connect(socket_of(socket.handle()), address_of(address),
                static_cast<int>(address.length)) == 0)
        return 0;
    int code = WSAGetLastError();
    return code == WSAEWOULDBLOCK ? kConnecting : code;
}

int finish_connect(const Socket& socket) {
    int err = 0;
    int len = sizeof err;
    getsockopt(socket_of(socket.handle()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
               &len);
    return err;
}

void send_without_delay(const Socket& socket) {
    BOOL one = TRUE;
    setsockopt(socket_of(socket.handle()), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&one), sizeof one);
}

common::Result<Wakeup> Wakeup::make() {
    start_winsock();
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return socket_failure();
    Wakeup w;
    w.m_read = static_cast<SocketHandle>(s);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    u_long non_blocking = 1;
    if (bind(s, reinterpret_cast<sockaddr*>(&self), len) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&self), len) != 0 ||
        ioctlsocket(s, FIONBIO, &non_blocking) != 0)
        return socket_failure();
    return w;
}

Wakeup::~Wakeup() {
    if (m_read != kNoSocket) closesocket(socket_of(m_read));
    if (m_write != kNoSocket) closesocket(socket_of(m_write));
}

void Wakeup::wake() {
    // One socket both sends and receives here (m_write stays unused).
    char b = 1;
    ::send(socket_of(m_read), &b, 1, 0);
}

namespace {

// One select of at most `ms` milliseconds.
Waited select_once(SOCKET s, bool want_read, long long ms, const Wakeup* wakeup) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (want_read) {
        FD_SET(s, &readable);
    } else {
        FD_SET(s, &writable);
        FD_SET(s, &failed);  // where a failed connect shows
    }
    if (wakeup) FD_SET(socket_of(wakeup->handle()), &readable);
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    int rc = select(0, &readable, &writable, &failed, &limit);
    if (rc == SOCKET_ERROR) {
        int code = WSAGetLastError();
        return {code == WSAEINTR ? Readiness::nothing : Readiness::failed, code};
    }
    if (wakeup && FD_ISSET(socket_of(wakeup->handle()), &readable)) return {Readiness::woken, 0};
    if (FD_ISSET(s, &readable) || FD_ISSET(s, &writable) || FD_ISSET(s, &failed))
        return {Readiness::ready, 0};
    return {Readiness::nothing, 0};
}

}  // namespace

Waited wait_socket(SocketHandle socket, bool want_read, std::chrono::milliseconds timeout,
                   const Wakeup* wakeup) {
    auto left = std::max<long long>(timeout.count(), 0);
    for (;;) {
        // Shut down: ready, as on Linux, where the next receive or send reports it.
        if (was_shut(socket)) return {Readiness::ready, 0};
        long long slice = std::min(left, kShutCheckMs);
        Waited w = select_once(socket_of(socket), want_read, slice, wakeup);
        left -= slice;
        if (w.state != Readiness::nothing || left <= 0) return w;
    }
}

Transfer receive(SocketHandle socket, char* buffer, std::size_t capacity) {
    for (;;) {
        auto got = transfer_result(::recv(socket_of(socket), buffer, chunk(capacity), 0));
        if (got.state != Io::failed || got.error != WSAEINTR) return got;
    }
}

Transfer send(SocketHandle socket, const char* data, std::size_t size) {
    for (;;) {
        auto sent = transfer_result(::send(socket_of(socket), data, chunk(size), 0));
        if (sent.state != Io::failed || sent.error != WSAEINTR) return sent;
    }
}

void shut_down(SocketHandle socket) {
    {
        std::lock_guard lock(g_shut_mutex);
        g_shut.insert(socket);
    }
    shutdown(socket_of(socket), SD_BOTH);
}

void close_socket(SocketHandle socket) {
    forget_shut(socket);
    closesocket(socket_of(socket));
}

common::Result<Endpoint> peer_endpoint(SocketHandle socket) {
    return shared::endpoint<int>(socket_of(socket), ::getpeername, socket_failure, resolver_reason);
}

common::Result<Endpoint> local_endpoint(SocketHandle socket) {
    return shared::endpoint<int>(socket_of(socket), ::getsockname, socket_failure, resolver_reason);
}

void set_listener_options(SocketHandle socket) {
    BOOL yes = TRUE;
    setsockopt(socket_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

void listen_deeply(SocketHandle socket) { listen(socket_of(socket), SOMAXCONN); }

bool ipv6_loopback_available() {
    start_winsock();
    SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return ok;
}

}  // namespace parcelo::platform
