// The single-instance seam on Windows: two instances in this process, as two starts of the
// program would meet. The names are the identifier's, so each test has an identifier of its own.
#include "framework/platform_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform.hpp"

namespace {

namespace platform = fw::platform;
using namespace std::chrono_literals;

std::string test_identifier() {
    return std::string("com.parcelo.test.") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
           std::to_string(platform::current_pid());
}

// The first instance's serving thread: answers every message with "ok" and keeps what it got.
class Server {
public:
    explicit Server(platform::HandOverListener listener)
        : m_listener(std::move(listener)), m_thread([this] {
              while (auto call = m_listener.next()) {
                  m_messages.push_back(call->message());
                  call->answer("ok");
              }
          }) {}
    ~Server() { stop(); }
    void stop() {
        m_listener.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    // Read once stop() has returned.
    const std::vector<std::string>& messages() const { return m_messages; }

private:
    platform::HandOverListener m_listener;
    std::vector<std::string> m_messages;
    std::thread m_thread;
};

TEST(InstanceGuard, OneHolderAtATimeAndFreeOnceItIsGone) {
    const std::string id = test_identifier();
    auto first = platform::InstanceGuard::open({}, id);
    auto second = platform::InstanceGuard::open({}, id);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->try_take());
    EXPECT_TRUE(first->try_take());  // ours already
    EXPECT_FALSE(second->try_take());
    EXPECT_FALSE(second->held());
    // A failed attempt keeps nothing open: the guard goes with its holder.
    first = fw::make_error("gone");
    EXPECT_TRUE(second->try_take());
    EXPECT_TRUE(second->held());

    // Another identifier is another guard.
    auto other = platform::InstanceGuard::open({}, id + ".other");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->try_take());
}

TEST(HandOver, TheSecondInstanceHandsItsArgumentsToTheFirst) {
    const std::string id = test_identifier();
    auto listener = platform::HandOverListener::open({}, id);
    ASSERT_TRUE(listener) << listener.error().message;
    // Only one listener per name: a second first instance cannot take over the pipe.
    EXPECT_FALSE(platform::HandOverListener::open({}, id));
    Server server(std::move(listener).value());

    const std::vector<std::string> messages = {
        R"({"args":["prog","--x","\u00fc"],"cwd":"C:\\Users\\me"})",
        std::string("caf\xC3\xA9 ") + std::string(10000, 'x'),  // more than one read's worth
    };
    for (const std::string& m : messages)
        EXPECT_EQ(platform::hand_over({}, id, m, 3s), std::optional<std::string>("ok"));
    server.stop();
    EXPECT_EQ(server.messages(), messages);
}

// A caller that gives up before its answer comes leaves the listener serving the next one.
TEST(HandOver, ACallerThatLeftEarlyDoesNotStopTheListener) {
    const std::string id = test_identifier();
    auto listener = platform::HandOverListener::open({}, id);
    ASSERT_TRUE(listener) << listener.error().message;
    Server server(std::move(listener).value());
    EXPECT_EQ(platform::hand_over({}, id, "gone", 0ms), std::nullopt);
    EXPECT_EQ(platform::hand_over({}, id, "second", 10s), std::optional<std::string>("ok"));
    server.stop();
    ASSERT_FALSE(server.messages().empty());
    EXPECT_EQ(server.messages().back(), "second");
}

TEST(HandOver, NobodyListeningIsNoAnswer) {
    const std::string id = test_identifier();
    EXPECT_EQ(platform::hand_over({}, id, "hello", 3s), std::nullopt);
    {
        auto listener = platform::HandOverListener::open({}, id);
        ASSERT_TRUE(listener);
    }
    // A listener that went away took its pipe with it.
    EXPECT_EQ(platform::hand_over({}, id, "hello", 3s), std::nullopt);
}

}  // namespace
