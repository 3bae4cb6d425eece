#include "imap/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imap/sentence.hpp"

namespace parcelo::imap {
namespace {

using common::Result;

bool is_ip_literal(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

bool sockaddr_is_loopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string ssl_errors() {
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

}  // namespace

std::string Connection::where() const { return m_host + ":" + std::to_string(m_port); }

Result<std::unique_ptr<Connection>> Connection::open(const std::string& host, std::uint16_t port,
                                                     bool tls, std::chrono::milliseconds timeout) {
    std::unique_ptr<Connection> c(new Connection());
    c->m_host = host;
    c->m_port = port;
    c->m_timeout = timeout;
    if (pipe2(c->m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return common::make_error(as_sentence(std::string("pipe: ") + std::strerror(errno)),
                                  kConnectError);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (gai != 0) {
        return common::make_error(
            "Cannot reach " + c->where() + ": host not found (" + gai_strerror(gai) + ").",
            kResolveError);
    }
    std::string last_error = "no address";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        c->m_fd = fd;
        int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            auto w = c->wait(false);
            if (w) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                errno = err;
            } else {
                last_error = w.error().code == kTimeout ? "timed out" : w.error().message;
                rc = -1;
                errno = 0;
            }
        }
        if (rc == 0) {
            c->m_loopback = sockaddr_is_loopback(ai->ai_addr);
            break;
        }
        if (errno) last_error = std::strerror(errno);
        ::close(fd);
        c->m_fd = -1;
    }
    freeaddrinfo(res);
    if (c->m_fd < 0) {
        return common::make_error(as_sentence("Cannot reach " + c->where() + ": " + last_error),
                                  kConnectError);
    }
    int one = 1;
    setsockopt(c->m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls) {
        if (auto r = c->start_tls(); !r) return r.error();
    }
    return c;
}

Connection::~Connection() {
    if (m_ssl) SSL_free(m_ssl);
    if (m_ctx) SSL_CTX_free(m_ctx);
    if (m_fd >= 0) ::close(m_fd);
    if (m_wake[0] >= 0) ::close(m_wake[0]);
    if (m_wake[1] >= 0) ::close(m_wake[1]);
}

void Connection::interrupt() {
    m_interrupted = true;
    char b = 1;
    [[maybe_unused]] auto n = ::write(m_wake[1], &b, 1);
}

Result<void> Connection::wait(bool want_read) {
    pollfd fds[2] = {{m_fd, static_cast<short>(want_read ? POLLIN : POLLOUT), 0},
                     {m_wake[0], POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        if (m_interrupted) return common::make_error("cancelled", kCancelled);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return common::make_error("No answer from " + where() + " within " +
                                          std::to_string(m_timeout.count() / 1000) + " s.",
                                      kTimeout);
        }
        int rc = poll(fds, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0)
            return common::make_error(as_sentence(std::string("poll: ") + std::strerror(errno)),
                                      kIoError);
        if (fds[1].revents) return common::make_error("cancelled", kCancelled);
        if (fds[0].revents) return {};
    }
}

Result<void> Connection::start_tls() {
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
        return common::make_error(as_sentence("TLS setup failed: " + ssl_errors()), kTlsError);
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) {
        return common::make_error(
            as_sentence("TLS setup failed: no trusted certificates (" + ssl_errors() + ")"),
            kTlsError);
    }
    // Bodies come as a stream of TLS records: reading ahead takes as many as have arrived in
    // one recv, where OpenSSL would otherwise read each record's header and body apart.
    SSL_CTX_set_read_ahead(m_ctx, 1);
    SSL_CTX_set_default_read_buffer_len(m_ctx, 64 * 1024);
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl)
        return common::make_error(as_sentence("TLS setup failed: " + ssl_errors()), kTlsError);
    SSL_set_fd(m_ssl, m_fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (is_ip_literal(m_host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, m_host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), 0);
        SSL_set_tlsext_host_name(m_ssl, m_host.c_str());
    }
    for (;;) {
        ERR_clear_error();
        int rc = SSL_connect(m_ssl);
        if (rc == 1) break;
        int err = SSL_get_error(m_ssl, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            if (auto w = wait(err == SSL_ERROR_WANT_READ); !w) {
                if (w.error().code == kCancelled) return w.error();
                return common::make_error(
                    as_sentence("TLS handshake with " + where() + " failed: " + w.error().message),
                    kTlsError);
            }
            continue;
        }
        unsigned long first = ERR_peek_error();
        if (ERR_GET_LIB(first) == ERR_LIB_SSL &&
            (ERR_GET_REASON(first) == SSL_R_WRONG_VERSION_NUMBER ||
             ERR_GET_REASON(first) == SSL_R_PACKET_LENGTH_TOO_LONG)) {
            return common::make_error("The server at " + where() + " does not speak TLS.", kNotTls);
        }
        std::string why;
        long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK) {
            why = std::string("the server's certificate was not accepted (") +
                  X509_verify_cert_error_string(verify) + ")";
        } else {
            why = ssl_errors();
            if (why.empty()) why = "the connection was closed";
        }
        return common::make_error("TLS handshake with " + where() + " failed: " + why + ".",
                                  kTlsError);
    }
    return {};
}

Result<std::size_t> Connection::read_some(char* buf, std::size_t cap) {
    for (;;) {
        if (m_interrupted) return common::make_error("cancelled", kCancelled);
        if (m_ssl) {
            ERR_clear_error();
            int n = SSL_read(m_ssl, buf, static_cast<int>(std::min<std::size_t>(cap, 1 << 30)));
            if (n > 0) return static_cast<std::size_t>(n);
            int err = SSL_get_error(m_ssl, n);
            if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                if (auto w = wait(err == SSL_ERROR_WANT_READ); !w) return w.error();
                continue;
            }
            if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                if (n == 0 || errno == 0) return std::size_t{0};  // closed without close_notify
                return common::make_error(
                    as_sentence("Connection to " + where() + " lost: " + std::strerror(errno)),
                    kIoError);
            }
            return common::make_error(as_sentence("TLS error on " + where() + ": " + ssl_errors()),
                                      kIoError);
        }
        ssize_t n = ::recv(m_fd, buf, cap, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto w = wait(true); !w) return w.error();
            continue;
        }
        return common::make_error(
            as_sentence("Connection to " + where() + " lost: " + std::strerror(errno)), kIoError);
    }
}

Result<void> Connection::write_all(const char* data, std::size_t n) {
    while (n > 0) {
        if (m_interrupted) return common::make_error("cancelled", kCancelled);
        if (m_ssl) {
            ERR_clear_error();
            int w = SSL_write(m_ssl, data, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
            if (w > 0) {
                data += w;
                n -= static_cast<std::size_t>(w);
                continue;
            }
            int err = SSL_get_error(m_ssl, w);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                if (auto r = wait(err == SSL_ERROR_WANT_READ); !r) return r.error();
                continue;
            }
            return common::make_error("Connection to " + where() + " lost while sending.",
                                      kIoError);
        }
        ssize_t w = ::send(m_fd, data, n, MSG_NOSIGNAL);
        if (w >= 0) {
            data += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto r = wait(false); !r) return r.error();
            continue;
        }
        return common::make_error(
            as_sentence("Connection to " + where() + " lost: " + std::strerror(errno)), kIoError);
    }
    return {};
}

}  // namespace parcelo::imap
