// A whole IMAP session against a server of our own on loopback that answers with the input:
// it writes every byte of it at once, then ends its side and reads whatever the client sends.
// The client goes through what a backup does (greeting, login, LIST, EXAMINE, UID SEARCH,
// header and body FETCH); a server that answers otherwise makes one step fail, and the session
// must still end cleanly. Tags are "P1", "P2", ... in command order, so an input can answer
// a step and carry the session on to the next.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "checking_sink.hpp"
#include "imap/client.hpp"
#include "targets.hpp"

namespace parcelo::fuzz {
namespace {

class ScriptedServer {
public:
    explicit ScriptedServer(std::string script) : m_script(std::move(script)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_fd, 4) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len))
            std::abort();  // the machine, not the input
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_done = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }

private:
    // The client may connect twice: once trying TLS, once more in plain text.
    void serve() {
        while (!m_done) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            for (std::size_t off = 0; off < m_script.size();) {
                ssize_t n = ::send(c, m_script.data() + off, m_script.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            char sink[4096];
            while (::recv(c, sink, sizeof sink, 0) > 0) {
            }
            ::close(c);
        }
    }

    std::string m_script;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};

class CountingSink : public CheckingSink, public imap::FetchHandler {
public:
    imap::BodySink* body_sink() override { return this; }
    common::Result<void> on_message(const imap::FetchedMessage&) override { return {}; }
};

void session(std::uint16_t port) {
    imap::Endpoint ep{"127.0.0.1", port, "user", "pass \"word\"", std::chrono::milliseconds(2000)};
    auto c = imap::Client::connect(ep);
    if (!c) return;
    imap::Client& client = **c;
    if (!client.login(ep.user, ep.password)) return;
    auto folders = client.list();
    if (!folders) return;
    std::string wire = folders->empty() ? "INBOX" : folders->front().wire_name;
    (void)client.status_messages(wire);
    if (!client.examine(wire)) return;
    auto uids = client.uid_search("SENTSINCE 1-Jan-2012");
    if (!uids) return;
    if (uids->size() > 64) uids->resize(64);
    if (uids->empty()) uids->push_back(1);
    if (!client.fetch_headers(*uids, [](const imap::FetchedMessage&) {})) return;
    CountingSink sink;
    if (!client.fetch_bodies(*uids, sink)) return;
    (void)client.logout();
}

}  // namespace

int imap_session(const std::uint8_t* data, std::size_t size) {
    ScriptedServer server(std::string(reinterpret_cast<const char*>(data), size));
    session(server.port());
    return 0;
}

}  // namespace parcelo::fuzz
