// Start-up: the fatal stops of run (status 101), the context thread, the assembly order, and the
// hand-over of a second start, on the fake window system.
#include "run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/testing.hpp"
#include "states.hpp"

namespace {

namespace fs = std::filesystem;
using fw::testing::FakeWindowSystem;

// Gives each test a folder tree of its own and points the home, data, temporary and runtime
// variables into it, so a start neither touches the user's files nor meets a running copy of the
// program.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates parallel runs and the test's name separates the tests within
        // one process.
        root = fs::temp_directory_path() /
               ("shell-run-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same name may have left, so a test begins with empty
        // folders.
        fs::remove_all(root);
        for (auto d : {"home", "data", "tmp", "runtime", "logs"}) fs::create_directories(root / d);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }

    // Options with a fake window system, the guard and the log in this test's folder, and a
    // context of the test helpers instead of the program's.
    RunOptions options(FakeWindowSystem** fake_out = nullptr,
                       std::shared_ptr<fw::testing::FakeRecord> record = nullptr) {
        RunOptions o;
        o.build_context = [] { return fw::testing::test_context(); };
        // Runs later, inside run_with, and writes through `fake_out` then. The variable it points
        // to must outlive that call.
        o.window_system = [this, fake_out, record] {
            ++window_systems;
            auto ws = fw::testing::make_fake(record);
            // A plain pointer without ownership: the window system itself is returned to the
            // caller, and the pointer is good only as long as that object lives.
            if (fake_out) *fake_out = static_cast<FakeWindowSystem*>(ws.get());
            return ws;
        };
        // Options made twice in one test name the same runtime folder, which is how a second start
        // finds the first.
        o.single_instance = fw::plugins::SingleInstance::Options{root / "runtime",
                                                                 std::vector<std::string>{"prog"}};
        o.logging = fw::plugins::Logging::Options{40000, false, root / "logs"};
        return o;
    }

    fs::path root;
    int window_systems = 0;
};

TEST_F(RunTest, FatalStopsEndWith101AndTheirMessage) {
    struct Case {
        std::string name;
        std::function<void(RunOptions&)> change;
        std::string stderr_start;
    };
    // Each case spoils one option of an otherwise working set. The stack size of 1 << 46 bytes is
    // 64 TiB, more than a thread can be given; the message speaks of 8MiB all the same, as its
    // text does not follow the option.
    const std::vector<Case> cases = {
        {"context builder throws",
         [](RunOptions& o) {
             o.build_context = []() -> fw::Context { throw std::runtime_error("bad version"); };
         },
         "the generated application context panicked during its creation: bad version\n"},
        {"context thread cannot start",
         [](RunOptions& o) { o.context_stack_size = std::size_t(1) << 46; },
         "unable to create thread with 8MiB stack: "},
        {"application cannot be built",
         [this](RunOptions& o) {
             // A regular file sits where a parent folder is needed, so creating "logs" below it
             // must fail.
             std::ofstream(root / "not-a-folder") << "x";
             o.logging->dir = root / "not-a-folder" / "logs";
         },
         "error while building the application: plugin log: cannot create the log folder "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        c.change(o);
        bool loop_entered = false;
        // Replaces the event loop with a flag, which must stay false: a fatal stop comes before
        // the loop.
        o.run_loop = [&](fw::App&, fw::RunEventHook) { loop_entered = true; };
        testing::internal::CaptureStderr();
        int status = run_with(std::move(o));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 101);
        // rfind with position 0 tests only for a prefix. Two of the messages go on with details
        // that this test leaves open.
        EXPECT_EQ(err.rfind(c.stderr_start, 0), 0u) << err;
        EXPECT_FALSE(loop_entered);
    }
}

TEST_F(RunTest, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    char name[32] = {};
    // The lambda runs on the new thread and fills `stack` and `name` through references. Both are
    // read only after the call has returned with the context.
    auto context = build_context_on_thread(
        [&] {
            pthread_attr_t attr;
            // Fetches the attributes of the running thread, so the size is the one really in force
            // and not merely the one requested. The attribute object must be destroyed afterwards.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            pthread_getname_np(pthread_self(), name, sizeof name);
            return fw::testing::test_context();
        },
        kContextStackSize);
    ASSERT_TRUE(context);
    // 8388608 is 8 * 1024 * 1024. The check is "at least" because the system may give a thread
    // more than was asked for.
    EXPECT_GE(stack, std::size_t(8388608));
    EXPECT_STREQ(name, "generated-ctx");
    EXPECT_EQ(context->config.identifier, "com.parcelo.test");
}

TEST_F(RunTest, StartsWithEmptyCellsThenOpensMainAndRunsSetup) {
    FakeWindowSystem* fake = nullptr;
    auto o = options(&fake);
    bool ran = false;
    // Stands in for the event loop, so its body sees the application fully assembled but not yet
    // started. That is the moment to check that the state cells exist and are still empty.
    o.run_loop = [&](fw::App& app, fw::RunEventHook hook) {
        auto& handle = app.handle();
        auto backend = handle.state<fw::platform::Child>();
        auto temp = handle.state<fs::path>();
        ASSERT_TRUE(backend && temp);
        EXPECT_FALSE(temp->get());  // nothing has run yet
        auto* guard = handle.plugin<fw::plugins::SingleInstance>();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(guard->is_primary());
        EXPECT_TRUE(handle.plugin<fw::plugins::Logging>());

        // Starting opens the windows and runs the setup hook, so the same `temp` cell that was
        // empty above holds a value afterwards.
        ASSERT_TRUE(fw::testing::start(app, hook));
        ASSERT_TRUE(fake->window("main"));
        EXPECT_TRUE(temp->get());  // the setup hook stored the per-run folder
        auto r = fw::testing::invoke(app, "main", "no_such_command");
        EXPECT_EQ(r.error, "Command no_such_command not found");
        ran = true;
    };
    testing::internal::CaptureStdout();
    // The captured output is dropped below; capturing only keeps the start-up messages out of the
    // test's own output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_with(std::move(o)), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Catches a run_with that returns 0 without entering the loop, in which case none of the
    // checks inside would have run.
    EXPECT_TRUE(ran);
}

// Plays two starts in one process: the second run_with is called from within the loop of the
// first, while the first still holds the guard.
TEST_F(RunTest, ASecondStartHandsOverAndTheFirstBringsMainToTheFront) {
    FakeWindowSystem* first_fake = nullptr;
    auto o = options(&first_fake);
    o.run_loop = [&](fw::App& app, fw::RunEventHook hook) {
        ASSERT_TRUE(fw::testing::start(app, hook));
        auto main = first_fake->window("main");
        ASSERT_TRUE(main->hide());
        // Sets the state directly and leaves no entry in the list of operations, whereas hide()
        // does; hence "hide" but no minimize in the expected list.
        main->set_minimized(true);

        auto second_record = std::make_shared<fw::testing::FakeRecord>();
        auto second = options(nullptr, second_record);
        second.single_instance->args = std::vector<std::string>{"prog", "--ignored"};
        bool second_loop = false;
        second.run_loop = [&](fw::App&, fw::RunEventHook) { second_loop = true; };
        // The second start is answered once main has been brought up on the first's main thread,
        // so it runs on a thread of its own while the test pumps the first's queue.
        int second_status = -1;
        std::thread second_start([&] { second_status = run_with(std::move(second)); });
        // Four operations are the hide from above plus show, unminimize and focus from the
        // hand-over.
        const bool shown = first_fake->pump_until([&] { return main->operations().size() >= 4; });
        // Joined before the next fatal check: an ASSERT returns from the lambda, and destroying a
        // thread that is still joinable would end the whole test process.
        second_start.join();
        EXPECT_EQ(second_status, 0);
        EXPECT_FALSE(second_loop);
        // The second start ends through its own window system with code 0, while the first,
        // checked below, has been given no exit code and goes on running.
        EXPECT_EQ(second_record->exit_code(), 0);

        ASSERT_TRUE(shown);
        EXPECT_EQ(main->operations(),
                  (std::vector<std::string>{"hide", "show", "unminimize", "focus"}));
        EXPECT_TRUE(main->is_visible());
        EXPECT_FALSE(main->minimized());
        EXPECT_FALSE(first_fake->exit_code());
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_with(std::move(o)), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST_F(RunTest, OnSecondInstanceIgnoresFailuresAndAMissingMainWindow) {
    auto other = fw::testing::main_window_options();
    other.label = "exit_dialog";
    {
        fw::Builder b;
        b.window_system(fw::testing::make_fake());
        auto app = b.build(fw::testing::test_context({other}));
        ASSERT_TRUE(app.ok());
        ASSERT_TRUE(fw::testing::start(*app.value()));
        // With only "exit_dialog" open there is no window to bring up. The call must return
        // quietly and must not pick another window instead.
        on_second_instance(app.value()->handle(), {"prog"}, "/");
        EXPECT_TRUE(fw::testing::fake(*app.value()).window("exit_dialog")->operations().empty());
    }
    {
        fw::Builder b;
        b.window_system(fw::testing::make_fake());
        auto app = b.build(fw::testing::test_context());
        ASSERT_TRUE(app.ok());
        ASSERT_TRUE(fw::testing::start(*app.value()));
        auto main = fw::testing::fake(*app.value()).window("main");
        // From here on the window's operations fail but are still recorded. The list below thus
        // shows that a failed show does not keep unminimize and focus from being tried.
        main->fail_operations(true);
        on_second_instance(app.value()->handle(), {}, "");
        EXPECT_EQ(main->operations(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    }
}

}  // namespace
