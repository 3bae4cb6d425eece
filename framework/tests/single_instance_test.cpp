// The single-instance guard with real lock files and sockets in a private folder.
#include "framework/plugins/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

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

    // The callback keeps the raw pointer, so received must outlive the app. Null suits tests that
    // expect no handover.
    fw::Result<std::unique_ptr<fw::App>> build(std::vector<std::string> args, Received* received) {
        fw::Builder b;
        b.plugin(std::make_unique<SingleInstance>(
            [received](fw::AppHandle&, const std::vector<std::string>& a, const std::string& cwd) {
                if (!received) return;
                received->args = a;
                received->cwd = cwd;
                ++received->calls;
            },
            SingleInstance::Options{dir, std::move(args)}));
        b.window_system(fw::testing::make_fake());
        return b.build(fw::testing::test_context());
    }
    fs::path dir;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndEndsWithZero) {
    // Declared before the app, and so destroyed after it, because the app's callback writes into
    // it.
    Received received;
    auto first = build({"first"}, &received);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.value()->handle().plugin<SingleInstance>()->is_primary());
    EXPECT_TRUE(fs::exists(dir / "com.parcelo.test.lock"));
    EXPECT_TRUE(fs::exists(dir / "com.parcelo.test.sock"));

    // A failed build returns no app to ask for the exit code, so the test keeps a share of the
    // fake's record. That is why this instance is put together by hand instead of through build.
    auto second_record = std::make_shared<fw::testing::FakeRecord>();
    fw::Builder b;
    b.plugin(std::make_unique<SingleInstance>(
        nullptr, SingleInstance::Options{dir, std::vector<std::string>{"prog", "--x", "ü"}}));
    b.window_system(fw::testing::make_fake(second_record));
    auto second = b.build(fw::testing::test_context());
    ASSERT_FALSE(second.ok());
    // The handover shows up as a build error with a code of its own, which tells it from a real
    // failure, while the exit code is 0.
    EXPECT_EQ(second.error().code, SingleInstance::handed_over_code);
    EXPECT_EQ(second_record->exit_code(), 0);

    // The callback runs on the first instance's main thread, that is, when its queue is pumped.
    auto& fake = fw::testing::fake(*first.value());
    ASSERT_TRUE(fake.pump_until([&] { return received.calls == 1; }));
    // The non-ASCII argument checks that its bytes arrive unchanged.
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

}  // namespace
