// The single-instance guard with real lock files and sockets in a private folder.
#include "framework/plugins/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/testing.hpp"

namespace {

namespace fs = std::filesystem;
using fw::plugins::SingleInstance;

// Holds what the callback of the first instance was given. The call count lets a test wait for the
// handover and notice a repeated one.
struct Received {
    std::vector<std::string> args;
    std::string cwd;
    int calls = 0;
};

// A start made on a thread of its own, as another process would make it.
class OtherStart {
public:
    using Built = fw::Result<std::unique_ptr<fw::App>>;
    explicit OtherStart(std::function<Built()> start)
        : m_thread([this, start = std::move(start)] {
              Built built = start();
              std::lock_guard lock(m_mutex);
              m_result.emplace(std::move(built));
              m_ended.notify_all();
          }) {}
    ~OtherStart() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool ended_within(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_ended.wait_for(lock, timeout, [this] { return m_result.has_value(); });
    }
    // Waits for the start to end.
    Built& result() {
        if (m_thread.joinable()) m_thread.join();
        return *m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::optional<Built> m_result;
    std::thread m_thread;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("fw-si-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // The folder must exist before the app is built, as one test opens the lock file in it by
        // itself.
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fw::Result<std::unique_ptr<fw::App>> build(std::vector<std::string> args, Received* received) {
        return build_other(nullptr, std::move(args), received);
    }
    // A start whose fake window system records into `record`; `exit_wait` bounds its wait for an
    // instance that is going away.
    fw::Result<std::unique_ptr<fw::App>> build_other(
        std::shared_ptr<fw::testing::FakeRecord> record, std::vector<std::string> args,
        Received* received, std::chrono::milliseconds exit_wait = std::chrono::seconds(20)) {
        fw::Builder b;
        SingleInstance::Options options{dir, std::move(args)};
        options.exit_wait = exit_wait;
        b.plugin(std::make_unique<SingleInstance>(
            [received](fw::AppHandle&, const std::vector<std::string>& a, const std::string& cwd) {
                if (!received) return;
                received->args = a;
                received->cwd = cwd;
                ++received->calls;
            },
            std::move(options)));
        b.window_system(fw::testing::make_fake(std::move(record)));
        return b.build(fw::testing::test_context());
    }
    fs::path dir;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndEndsWithZero) {
    Received received;
    auto first = build({"first"}, &received);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.value()->handle().plugin<SingleInstance>()->is_primary());
    EXPECT_TRUE(fs::exists(dir / "com.parcelo.test.lock"));
    EXPECT_TRUE(fs::exists(dir / "com.parcelo.test.sock"));

    // The second start is told "ok" only once the callback has run on the first instance's main
    // thread, that is, when its queue is pumped: it runs on a thread of its own meanwhile.
    auto second_record = std::make_shared<fw::testing::FakeRecord>();
    OtherStart second([&] {
        return build_other(second_record, std::vector<std::string>{"prog", "--x", "ü"}, nullptr);
    });
    auto& fake = fw::testing::fake(*first.value());
    ASSERT_TRUE(fake.pump_until([&] { return received.calls == 1; }));
    auto& handed = second.result();
    ASSERT_FALSE(handed.ok());
    EXPECT_EQ(handed.error().code, SingleInstance::handed_over_code);
    EXPECT_EQ(second_record->exit_code(), 0);
    EXPECT_EQ(received.args, (std::vector<std::string>{"prog", "--x", "ü"}));
    EXPECT_EQ(received.cwd, fs::current_path().string());
}

TEST_F(SingleInstanceTest, AGuardThatNobodyAnswersLetsTheProcessStartOrdinarily) {
    // Another process holds the lock but serves no socket.
    int fd = ::open((dir / "com.parcelo.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, which parent and child share after the fork. Once the
    // parent closes its copy, the child alone keeps the lock, until it is killed.
    pid_t holder = ::fork();
    if (holder == 0) {
        ::flock(fd, LOCK_EX);
        ::pause();
        ::_exit(0);
    }
    ::close(fd);
    // Wait until the child holds the lock.
    for (int i = 0; i < 200; ++i) {
        // The probe opens the file anew, since a lock conflicts just with a separate open. If it
        // gets the lock, closing the descriptor gives it up again. 200 tries with pauses of 10 ms
        // wait about 2 seconds at most.
        int probe = ::open((dir / "com.parcelo.test.lock").c_str(), O_RDWR);
        bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        ::close(probe);
        if (held) break;
        ::usleep(10000);
    }
    auto app = build({"prog"}, nullptr);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The holder has been killed and reaped before this check, so a failure here leaves no paused
    // process behind.
    ASSERT_TRUE(app.ok()) << app.error().message;
    EXPECT_FALSE(app.value()->handle().plugin<SingleInstance>()->is_primary());
    // No exit was requested: the app goes on running although it is not the primary instance.
    EXPECT_FALSE(fw::testing::fake(*app.value()).exit_code());
}

TEST_F(SingleInstanceTest, AGuardLeftByADeadInstanceIsTakenOver) {
    {
        auto gone = build({"prog"}, nullptr);
        ASSERT_TRUE(gone.ok());
    }
    // A dead instance leaves its files (a crash runs no destructor); make them stale by hand.
    std::ofstream(dir / "com.parcelo.test.sock") << "stale";
    Received received;
    // A plain file now stands at the socket's path, where a bind would fail because the name is
    // taken, yet this start must still become the primary.
    auto app = build({"prog"}, &received);
    ASSERT_TRUE(app.ok());
    EXPECT_TRUE(app.value()->handle().plugin<SingleInstance>()->is_primary());
}

// The first instance's exit has begun (its run events are delivered) while its process lives on
// to stop what it started. A start now is neither told "ok", with nobody left to show a window,
// nor dropped: it waits for the first process to end and starts as the one instance, or, when the
// first never ends, starts as an ordinary one once its wait is over.
TEST_F(SingleInstanceTest, AStartDuringShutdownIsNeverLost) {
    struct Case {
        const char* name;
        // The second start knocks before the exit begins: its hand-over reached the first, whose
        // main thread went on to exit before it ran the callback.
        bool knocks_before_exit;
        bool first_ends;
    };
    const Case cases[] = {
        {"knocks during the exit", false, true},
        {"knocked before the exit, not yet shown", true, true},
        {"the first never ends", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        auto first = build({"first"}, &received);
        ASSERT_TRUE(first.ok());
        if (!c.knocks_before_exit) first.value()->handle().exit(0);
        auto second_record = std::make_shared<fw::testing::FakeRecord>();
        const auto exit_wait = c.first_ends ? std::chrono::seconds(20) : std::chrono::seconds(1);
        OtherStart second(
            [&] { return build_other(second_record, {"second"}, nullptr, exit_wait); });
        if (c.knocks_before_exit) {
            // Either order of the knock and the exit must end the same way; this one is likely
            // to see the hand-over waiting for a main thread that will never run it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            first.value()->handle().exit(0);
        }
        // While the first holds the lock the second start waits: it has not ended, it was not
        // told "ok".
        if (c.first_ends) {
            EXPECT_FALSE(second.ended_within(std::chrono::milliseconds(500)));
            fw::testing::fake(*first.value()).pump();
            first.value().reset();  // the first process ends: its lock goes
        }
        auto& started = second.result();
        ASSERT_TRUE(started.ok()) << started.error().message;
        EXPECT_FALSE(second_record->exit_code());
        EXPECT_EQ(started.value()->handle().plugin<SingleInstance>()->is_primary(), c.first_ends);
        if (first.value()) fw::testing::fake(*first.value()).pump();
        EXPECT_EQ(received.calls, 0);
    }
}

}  // namespace
