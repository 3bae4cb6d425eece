/*
 * Carries bytes to and from a mail server over one socket, plain or through OpenSSL. Opening tries
 * the resolved addresses until one connects, then runs the TLS handshake if asked; a plain
 * connection can run the same handshake later. Once m_ssl is set, reads and writes go through
 * OpenSSL. Handshake, reads and writes share one pattern: try the operation first, and when it
 * cannot proceed, block in wait() and try again. wait() also watches m_wake and m_interrupted, so
 * interrupt() can end a blocked call from another thread.
 */
#include "imap/connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "imap/sentence.hpp"

namespace parcelo::imap {
namespace {

using common::Result;

// Empties OpenSSL's per-thread error queue, oldest entry first, into one string. Reading removes
// the entries, so a second call returns an empty string.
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

common::Error Connection::lost(int code) const {
    return common::make_error(
        as_sentence("Connection to " + where() + " lost: " + platform::socket_error_text(code)),
        kIoError);
}

// The half-built object is held by a unique_ptr, so an early return frees what was acquired so far
// through the destructor. The timeout starts afresh for each address: three silent ones at 30 s
// each can take 90 s before this fails.
Result<std::unique_ptr<Connection>> Connection::open(const std::string& host, std::uint16_t port,
                                                     bool tls, std::chrono::milliseconds timeout) {
    std::unique_ptr<Connection> c(new Connection());
    c->m_host = host;
    c->m_port = port;
    c->m_timeout = timeout;
    auto wake = platform::Wakeup::make();
    if (!wake) return common::make_error(as_sentence(wake.error().message), kConnectError);
    c->m_wake = std::move(*wake);

    auto addresses = platform::resolve_stream(host, port);
    if (!addresses) {
        return common::make_error(
            "Cannot reach " + c->where() + ": host not found (" + addresses.error().message + ").",
            kResolveError);
    }
    std::string last_error = "no address";
    for (const platform::Address& address : *addresses) {
        auto socket = platform::open_stream(address);
        if (!socket) continue;
        c->m_socket = std::move(*socket);
        int err = platform::begin_connect(c->m_socket, address);
        if (err == platform::kConnecting) {
            auto w = c->wait(false);
            if (w) {
                err = platform::finish_connect(c->m_socket);
            } else {
                last_error = w.error().code == kTimeout ? "timed out" : w.error().message;
                // Marks the attempt as failed with its reason already in last_error; the err > 0
                // test below then leaves that text alone.
                err = -1;
            }
        }
        if (err == 0) {
            c->m_loopback = platform::is_loopback(address);
            break;
        }
        if (err > 0) last_error = platform::socket_error_text(err);
        c->m_socket.close();
    }
    if (!c->m_socket.valid()) {
        return common::make_error(as_sentence("Cannot reach " + c->where() + ": " + last_error),
                                  kConnectError);
    }
    platform::send_without_delay(c->m_socket);
    if (tls) {
        if (auto r = c->start_tls(); !r) return r.error();
    }
    return c;
}

Connection::~Connection() {
    if (m_ssl) SSL_free(m_ssl);
    if (m_ctx) SSL_CTX_free(m_ctx);
}

// The flag is set before the wake-up so that the woken thread finds it. No method clears it, so
// the connection cannot be used again afterwards.
void Connection::interrupt() {
    m_interrupted = true;
    m_wake.wake();
}

Result<void> Connection::wait(bool want_read) {
    // The deadline is fixed once, so further rounds of the loop use up the same budget rather than
    // restart it. What is left is cut to whole milliseconds, so 0.4 ms counts as expired.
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
        auto waited = platform::wait_socket(m_socket.handle(), want_read, left, &m_wake);
        if (waited.state == platform::Readiness::failed)
            return common::make_error(
                as_sentence("poll: " + platform::socket_error_text(waited.error)), kIoError);
        if (waited.state == platform::Readiness::woken)
            return common::make_error("cancelled", kCancelled);
        if (waited.state == platform::Readiness::ready) return {};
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
    // OpenSSL only borrows the descriptor: SSL_free leaves it open, and m_socket goes on owning
    // it.
    SSL_set_fd(m_ssl, static_cast<int>(m_socket.handle()));
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is compared with the certificate's IP entries, not its DNS names, and gets no
    // SNI, which carries host names only.
    if (platform::is_ip_literal(m_host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, m_host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), 0);
        SSL_set_tlsext_host_name(m_ssl, m_host.c_str());
    }
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier
        // call could make a plain retry look like a fatal error.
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
        // Peeking leaves the queue intact for ssl_errors() below. A plain-text answer fails on the
        // record header: in "* OK " the K and the second space fall where the length belongs and
        // read as 0x4B20, or 19232, more than a record may hold.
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

// Returns as soon as some bytes have arrived, which may be fewer than cap; zero means the peer
// closed the connection. Trying before waiting matters under TLS: with read-ahead, OpenSSL may
// already hold records taken from the socket, and a poll would not report those.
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
                int code = platform::last_socket_error();
                if (n == 0 || code == 0) return std::size_t{0};  // closed without close_notify
                return lost(code);
            }
            return common::make_error(as_sentence("TLS error on " + where() + ": " + ssl_errors()),
                                      kIoError);
        }
        auto got = platform::receive(m_socket.handle(), buf, cap);
        if (got.state == platform::Io::done) return got.bytes;
        if (got.state == platform::Io::would_block) {
            if (auto w = wait(true); !w) return w.error();
            continue;
        }
        return lost(got.error);
    }
}

// Succeeds only after all n bytes were accepted; zero bytes succeed at once. On an error part of
// the data may already be sent, so the caller cannot simply repeat the call.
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
                // data and n stay as they are across this wait, because OpenSSL expects an
                // interrupted SSL_write to be repeated with the same arguments.
                if (auto r = wait(err == SSL_ERROR_WANT_READ); !r) return r.error();
                continue;
            }
            return common::make_error("Connection to " + where() + " lost while sending.",
                                      kIoError);
        }
        auto sent = platform::send(m_socket.handle(), data, n);
        if (sent.state == platform::Io::done) {
            data += sent.bytes;
            n -= sent.bytes;
            continue;
        }
        if (sent.state == platform::Io::would_block) {
            if (auto r = wait(false); !r) return r.error();
            continue;
        }
        return lost(sent.error);
    }
    return {};
}

}  // namespace parcelo::imap
