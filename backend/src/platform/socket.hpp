// The engine's sockets, the one place that knows the system's network calls. Linux implements it
// in linux.socket.cpp (POSIX sockets and poll), Windows in windows.socket.cpp (Winsock, started
// once per process on first use; select, which reports a failed connect where WSAPoll does not).
// The IMAP connection owns its sockets through Socket; the HTTP side's sockets belong to the
// HTTP library and reach these calls as bare handles.
#pragma once

#include <array>
#include <chrono>
#include <common/result.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace parcelo::platform {

// A socket as the system names it: a descriptor here, a SOCKET on Windows (whose
// INVALID_SOCKET is this same -1 when read as a signed number).
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// The system's code of the last failed socket call on this thread (errno; WSAGetLastError).
int last_socket_error();
// That code as a sentence fragment, e.g. "Connection refused".
std::string socket_error_text(int code);

// Owns one socket and closes it.
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) : m_handle(handle) {}
    Socket(Socket&& o) noexcept : m_handle(o.m_handle) { o.m_handle = kNoSocket; }
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) {
            close();
            m_handle = o.m_handle;
            o.m_handle = kNoSocket;
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    SocketHandle handle() const { return m_handle; }
    bool valid() const { return m_handle != kNoSocket; }
    void close();

private:
    SocketHandle m_handle = kNoSocket;
};

// One address that a name resolved to, with the kind of socket that reaches it.
struct Address {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::size_t length = 0;
    std::array<unsigned char, 128> bytes{};  // the system's socket address
};

// The stream addresses of `host` (a name or an IP literal), in the resolver's order; the error's
// message is the resolver's reason, e.g. "Name or service not known".
common::Result<std::vector<Address>> resolve_stream(const std::string& host, std::uint16_t port);
// 127.0.0.0/8, ::1, or an IPv4 loopback address mapped into IPv6.
bool is_loopback(const Address& address);
// `host` is a literal IPv4 or IPv6 address rather than a name.
bool is_ip_literal(const std::string& host);

// A new non-blocking socket for `address`, not inherited by child processes.
common::Result<Socket> open_stream(const Address& address);
// Starts connecting: 0 when connected at once, kConnecting while it goes on (wait until writable,
// then finish_connect), else the system's error code.
inline constexpr int kConnecting = -1;
int begin_connect(const Socket& socket, const Address& address);
// After a started connect made the socket writable: 0 when connected, else the error code.
int finish_connect(const Socket& socket);
// Sends small writes at once (TCP_NODELAY).
void send_without_delay(const Socket& socket);

// Wakes a wait on a socket from another thread (a self-pipe here, a datagram socket that sends to
// itself on Windows).
class Wakeup {
public:
    static common::Result<Wakeup> make();
    Wakeup() = default;
    Wakeup(Wakeup&& o) noexcept { swap(o); }
    Wakeup& operator=(Wakeup&& o) noexcept {
        swap(o);
        return *this;
    }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup();
    // From any thread; every later wait() that names this wakeup returns woken.
    void wake();
    SocketHandle handle() const { return m_read; }

private:
    void swap(Wakeup& o) noexcept {
        std::swap(m_read, o.m_read);
        std::swap(m_write, o.m_write);
    }

    SocketHandle m_read = kNoSocket;
    SocketHandle m_write = kNoSocket;
};

enum class Readiness {
    ready,    // readable or writable as asked, or an error or hang-up that the next call reports
    woken,    // the wakeup fired
    nothing,  // the time ran out, or a signal cut the wait short: the caller checks its deadline
    failed,   // the wait itself failed; `error` says why
};
struct Waited {
    Readiness state = Readiness::nothing;
    int error = 0;
};
// Waits up to `timeout` until `socket` is readable (`want_read`) or writable, or `wakeup` (when
// given) fires.
Waited wait_socket(SocketHandle socket, bool want_read, std::chrono::milliseconds timeout,
                   const Wakeup* wakeup = nullptr);

enum class Io { done, would_block, failed };
struct Transfer {
    Io state = Io::done;
    std::size_t bytes = 0;  // 0 with done: the peer closed (receive)
    int error = 0;
};
// One receive or send that never blocks (Windows: on a non-blocking socket, as open_stream's
// are; on others the caller waits for readiness first) and never raises SIGPIPE.
Transfer receive(SocketHandle socket, char* buffer, std::size_t capacity);
Transfer send(SocketHandle socket, const char* data, std::size_t size);

// Ends both directions, which wakes any thread waiting on the socket; it stays open.
void shut_down(SocketHandle socket);
void close_socket(SocketHandle socket);

// The numeric address and port of the peer, or of this end.
struct Endpoint {
    std::string ip;
    int port = 0;
};
common::Result<Endpoint> peer_endpoint(SocketHandle socket);
common::Result<Endpoint> local_endpoint(SocketHandle socket);

// A listener's options before it binds: the address may be reused after an earlier run
// (SO_REUSEADDR, never SO_REUSEPORT, which would let another process of the user bind beside
// it). Windows: SO_EXCLUSIVEADDRUSE, as there reuse would let others take over the port.
void set_listener_options(SocketHandle socket);
// Listens with the system's largest backlog.
void listen_deeply(SocketHandle socket);
// Whether a socket can bind [::1] on this machine.
bool ipv6_loopback_available();

}  // namespace parcelo::platform
