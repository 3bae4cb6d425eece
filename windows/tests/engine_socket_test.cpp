// The engine's socket seam on Windows, over the loopback: what the IMAP connection does with it
// (resolve, a non-blocking connect, sends and receives both ways, waits that time out or are
// woken) and what the HTTP side does with a peer's socket (shut down to end a wait, endpoints).
// The listener is the test's own, straight on Winsock: the seam has no listen of its own.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/socket.hpp"

namespace parcelo::platform {
namespace {

using namespace std::chrono_literals;

// Generous: only a wait that should end at once uses it, so a loaded machine never fails it.
constexpr auto kPatience = 10s;

class Listener {
public:
    Listener() {
        WSADATA data;
        EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(listen(m_socket, 4), 0);
        EXPECT_EQ(getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        m_port = ntohs(addr.sin_port);
    }
    ~Listener() {
        closesocket(m_socket);
        WSACleanup();
    }
    std::uint16_t port() const { return m_port; }
    Socket accept_one() {
        return Socket(static_cast<SocketHandle>(accept(m_socket, nullptr, nullptr)));
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    std::uint16_t m_port = 0;
};

Address loopback(std::uint16_t port) {
    auto found = resolve_stream("127.0.0.1", port);
    EXPECT_TRUE(found.ok()) << found.error().message;
    EXPECT_FALSE(found->empty());
    return found->front();
}

// Connects as Connection::open does: begin, wait until writable, finish.
Socket connect_to(const Address& address, int& error) {
    auto opened = open_stream(address);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    Socket s = std::move(*opened);
    error = begin_connect(s, address);
    if (error == kConnecting) {
        EXPECT_EQ(wait_socket(s.handle(), false, kPatience).state, Readiness::ready);
        error = finish_connect(s);
    }
    return s;
}

std::string receive_all(SocketHandle s, std::size_t size) {
    std::string got;
    char buffer[256];
    while (got.size() < size) {
        if (wait_socket(s, true, kPatience).state != Readiness::ready) break;
        auto r = receive(s, buffer, sizeof buffer);
        if (r.state != Io::done || r.bytes == 0) break;
        got.append(buffer, r.bytes);
    }
    return got;
}

TEST(EngineSocket, NamesAndAddresses) {
    EXPECT_TRUE(is_ip_literal("127.0.0.1"));
    EXPECT_TRUE(is_ip_literal("::1"));
    EXPECT_FALSE(is_ip_literal("localhost"));
    EXPECT_FALSE(is_ip_literal("imap.example"));
    EXPECT_TRUE(is_loopback(loopback(143)));
    auto v6 = resolve_stream("::1", 143);
    if (v6 && !v6->empty()) {
        EXPECT_TRUE(is_loopback(v6->front()));
    }
    auto distant = resolve_stream("192.0.2.7", 143);
    ASSERT_TRUE(distant.ok()) << distant.error().message;
    EXPECT_FALSE(is_loopback(distant->front()));
    auto unknown = resolve_stream("no-such-host.invalid", 143);
    ASSERT_FALSE(unknown.ok());
    EXPECT_FALSE(unknown.error().message.empty());
}

TEST(EngineSocket, ConnectsSendsAndReceivesBothWaysAndTimesOut) {
    Listener listener;
    int error = -2;
    Socket client = connect_to(loopback(listener.port()), error);
    ASSERT_EQ(error, 0) << socket_error_text(error);
    send_without_delay(client);
    Socket server = listener.accept_one();
    ASSERT_TRUE(server.valid());

    // Nothing has been sent: a receive would block, and a wait runs out.
    char byte;
    EXPECT_EQ(receive(client.handle(), &byte, 1).state, Io::would_block);
    EXPECT_EQ(wait_socket(client.handle(), true, 200ms).state, Readiness::nothing);

    const std::string hello = "a001 LOGIN\r\n", answer = std::string(100000, 'x') + "\r\n";
    auto sent = send(client.handle(), hello.data(), hello.size());
    ASSERT_EQ(sent.state, Io::done);
    EXPECT_EQ(sent.bytes, hello.size());
    EXPECT_EQ(receive_all(server.handle(), hello.size()), hello);

    // A large answer: the server's socket blocks as a peer's would, the client reads in pieces.
    std::thread writer([&] {
        EXPECT_EQ(::send(static_cast<SOCKET>(server.handle()), answer.data(),
                         static_cast<int>(answer.size()), 0),
                  static_cast<int>(answer.size()));
    });
    EXPECT_EQ(receive_all(client.handle(), answer.size()), answer);
    writer.join();

    auto here = local_endpoint(client.handle());
    auto there = peer_endpoint(client.handle());
    ASSERT_TRUE(here.ok() && there.ok());
    EXPECT_EQ(here->ip, "127.0.0.1");
    EXPECT_EQ(there->ip, "127.0.0.1");
    EXPECT_EQ(there->port, listener.port());
    EXPECT_NE(here->port, 0);

    // The peer closes: readable, and a receive of nothing.
    server.close();
    ASSERT_EQ(wait_socket(client.handle(), true, kPatience).state, Readiness::ready);
    auto end = receive(client.handle(), &byte, 1);
    EXPECT_EQ(end.state, Io::done);
    EXPECT_EQ(end.bytes, 0u);
}

TEST(EngineSocket, ARefusedConnectIsAnErrorWithText) {
    std::uint16_t free_port;
    {
        Listener gone;
        free_port = gone.port();
    }
    int error = 0;
    Socket client = connect_to(loopback(free_port), error);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(socket_error_text(error).empty());
}

TEST(EngineSocket, AWakeupEndsAWaitAndEveryLaterOne) {
    Listener listener;
    int error = -2;
    Socket client = connect_to(loopback(listener.port()), error);
    ASSERT_EQ(error, 0);
    auto wakeup = Wakeup::make();
    ASSERT_TRUE(wakeup.ok()) << wakeup.error().message;
    EXPECT_EQ(wait_socket(client.handle(), true, 100ms, &*wakeup).state, Readiness::nothing);
    std::thread waker([&] { wakeup->wake(); });
    EXPECT_EQ(wait_socket(client.handle(), true, kPatience, &*wakeup).state, Readiness::woken);
    waker.join();
    EXPECT_EQ(wait_socket(client.handle(), true, kPatience, &*wakeup).state, Readiness::woken);
}

TEST(EngineSocket, AShutDownEndsTheWaitOfAnotherThread) {
    Listener listener;
    int error = -2;
    Socket client = connect_to(loopback(listener.port()), error);
    ASSERT_EQ(error, 0);
    Socket server = listener.accept_one();
    Readiness seen = Readiness::failed;
    std::thread waiter([&] { seen = wait_socket(server.handle(), true, kPatience).state; });
    std::this_thread::sleep_for(50ms);
    shut_down(server.handle());
    waiter.join();
    EXPECT_EQ(seen, Readiness::ready);
    char byte;
    auto r = receive(server.handle(), &byte, 1);
    EXPECT_TRUE(r.state == Io::failed || r.bytes == 0);
}

}  // namespace
}  // namespace parcelo::platform
