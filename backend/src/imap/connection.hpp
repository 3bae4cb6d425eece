// A TCP connection to a mail server, with TLS from the start or after STARTTLS. Certificates
// are checked against OpenSSL's default verify paths (the system roots, or SSL_CERT_FILE) and
// the server's name or IP address; there is no way to turn the checks off.
#pragma once

#include <atomic>
#include <chrono>
#include <common/result.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "imap/response.hpp"
#include "platform/socket.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace parcelo::imap {

class Connection : public ByteSource {
public:
    // Resolves `host`, connects (each address in turn) and, when `tls` is true, completes the
    // TLS handshake. `timeout` bounds each step and each later read or write.
    static common::Result<std::unique_ptr<Connection>> open(const std::string& host,
                                                            std::uint16_t port, bool tls,
                                                            std::chrono::milliseconds timeout);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Upgrades a plain connection (after the server's OK to STARTTLS).
    common::Result<void> start_tls();

    common::Result<std::size_t> read_some(char* buf, std::size_t cap) override;
    common::Result<void> write_all(const char* data, std::size_t n);
    common::Result<void> write_all(const std::string& s) { return write_all(s.data(), s.size()); }

    // From any thread: makes a blocked or later read or write fail with kCancelled.
    void interrupt();

    bool tls() const { return m_ssl != nullptr; }
    // The peer is a loopback address (127.0.0.0/8 or ::1).
    bool loopback() const { return m_loopback; }
    const std::string& host() const { return m_host; }
    std::uint16_t port() const { return m_port; }

private:
    Connection() = default;
    // Waits until the socket is readable (want_read) or writable; false on time-out or cancel.
    common::Result<void> wait(bool want_read);
    std::string where() const;
    // A failed receive or send, `code` the system's reason.
    common::Error lost(int code) const;

    platform::Socket m_socket;
    ::ssl_st* m_ssl = nullptr;
    ::ssl_ctx_st* m_ctx = nullptr;
    std::string m_host;
    std::uint16_t m_port = 0;
    bool m_loopback = false;
    std::chrono::milliseconds m_timeout{30000};
    std::atomic<bool> m_interrupted{false};
    platform::Wakeup m_wake;  // what interrupt() fires
};

}  // namespace parcelo::imap
