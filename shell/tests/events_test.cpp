#include "events.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "commands.hpp"
#include "framework/testing.hpp"
#include "setup.hpp"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison in the caller.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Signal 0 delivers nothing and only asks whether the pid is known. An ended child that nobody has
// waited for still counts as existing, so false proves that it was reaped too.
bool process_exists(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// The real App on the fake window system, wired as `run` wires it, in throw-away folders.
class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/events-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directories(m_root / "tmp");
        ASSERT_EQ(setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1), 0);
        ASSERT_EQ(setenv("TMPDIR", (m_root / "tmp").c_str(), 1), 0);
        // These two are only the paths the tests expect; nothing is created here. The setup hook
        // or fake_running_backend() makes the folders.
        m_data = m_root / "data" / "com.parcelo.test";
        m_run_dir = m_root / "tmp" / "Test App";
    }
    void TearDown() override {
        // Only a test that stopped early still has a child here. Without the kill its `sleep 30`
        // would outlive the test, and the wait keeps it from staying behind as a zombie.
        if (auto child = m_backend->take()) {
            (void)child->kill();
            (void)child->wait();
        }
        unsetenv("XDG_DATA_HOME");
        unsetenv("TMPDIR");
        fs::remove_all(m_root);
    }

    // An ASSERT in here returns from start() only, not from the calling test. With false both
    // cells stay empty, ready for fake_running_backend().
    void start(bool with_setup) {
        fw::Builder builder;
        builder.window_system(fw::testing::make_fake())
            .manage<fw::platform::Child>(m_backend)
            .manage<fs::path>(m_temp)
            .invoke_handler(dispatch_command)
            .on_window_event([this](fw::Window& w, fw::WindowEvent& e) {
                // m_app is read when the event arrives, not when the lambda is made. That matters
                // because this handler is registered before m_app is assigned below.
                handle_window_event(m_app->handle(), w, e, m_backend);
            });
        if (with_setup) {
            builder.setup([this](fw::AppHandle& app) { return setup_app(app, m_backend, m_temp); });
        }
        auto built = builder.build(fw::testing::test_context());
        ASSERT_TRUE(built.ok()) << built.error().message;
        m_app = std::move(built).value();
        ASSERT_TRUE(fw::testing::start(*m_app, [this](fw::AppHandle& app, const fw::RunEvent& e) {
            handle_run_event(app, e, m_backend, m_temp);
        }));
    }

    fw::testing::FakeWindowSystem& ws() { return fw::testing::fake(*m_app); }

    // A backend as the setup hook leaves it, with its two log files and a full per-run folder.
    std::uint32_t fake_running_backend(const std::vector<std::string>& command) {
        fw::platform::ProcessSpec launch;
        launch.program = command.front();
        launch.args.assign(command.begin() + 1, command.end());
        auto child = fw::platform::spawn(launch);
        // A fatal ASSERT needs a function returning void, and this one returns the pid.
        EXPECT_TRUE(child.ok());
        // The pid is taken before the child moves into the cell, since the tests need it after the
        // stop has emptied that cell.
        const std::uint32_t pid = child->pid();
        m_backend->set(std::move(child).value());
        fs::create_directories(m_data);
        // The log is named after the pid of this test process, not of the child. Each temporary
        // stream closes at the end of its statement, so the content is on disk before the exit
        // runs.
        std::ofstream(backend_log_path(m_data, fw::platform::current_pid())) << "log\n";
        std::ofstream(m_data / "fallback.log") << "log\n";
        fs::create_directories(m_run_dir);
        std::ofstream(m_run_dir / "port.txt") << "8123\n";
        std::ofstream(m_run_dir / "frontend.log") << "[INFO] x\n";
        m_temp->set(m_run_dir);
        return pid;
    }

    // The full output of a stop followed by the folder clean-up, in the order of the steps. Tests
    // compare it whole, so a repeated, missing or reordered line fails.
    std::string shutdown_lines(std::uint32_t pid) const {
        return "Stopping backend process (PID: " + std::to_string(pid) + ")...\n" +
               "Backend process stopped.\n" + "Backend log files deleted.\n" +
               "Cleaning up temporary directory: " + m_run_dir.string() + "\n" +
               "All resources cleaned up.\n";
    }

    fs::path m_root, m_data, m_run_dir;
    // Both cells are shared with the App and its handlers, which lets a test look into them from
    // outside. They are declared before m_app and so are destroyed after it.
    std::shared_ptr<BackendState> m_backend = std::make_shared<BackendState>();
    std::shared_ptr<TempDirState> m_temp = std::make_shared<TempDirState>();
    std::unique_ptr<fw::App> m_app;
};

TEST_F(EventsTest, ClosingMainMakesOneHiddenExitWindowThenShowsIt) {
    start(false);
    // True means the close was held back and the window stays; compare "other" below, which gives
    // false and is gone.
    EXPECT_TRUE(fw::testing::close(*m_app, "main"));
    auto exit_window = ws().window("exit_dialog");
    ASSERT_NE(exit_window, nullptr);
    EXPECT_FALSE(exit_window->is_visible());  // its page shows it
    const fw::WindowOptions& o = exit_window->options();
    EXPECT_EQ(o.url, "index.html#/exit-dialog");
    EXPECT_EQ(o.title, "Confirm Exit");
    EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(360, 140));
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.visible);
    EXPECT_TRUE(o.transparent);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_FALSE(o.always_on_bottom);
    EXPECT_TRUE(o.center);
    EXPECT_TRUE(o.minimizable && o.maximizable && o.closable);
    EXPECT_FALSE(o.maximized);

    // A close request on the exit window hides it; the next one on main shows the same window.
    EXPECT_TRUE(fw::testing::close(*m_app, "exit_dialog"));
    EXPECT_TRUE(fw::testing::close(*m_app, "main"));
    EXPECT_TRUE(fw::testing::close(*m_app, "main"));
    // Creating the window recorded no operation. Its own close request adds "hide", and each of
    // the two later requests on main adds "show" and "focus", which makes five.
    EXPECT_EQ(exit_window->operations(),
              (std::vector<std::string>{"hide", "show", "focus", "show", "focus"}));
    EXPECT_TRUE(exit_window->is_visible());
    EXPECT_EQ(ws().created().size(), 2u);
    EXPECT_NE(m_app->handle().get_window("main"), nullptr);

    // Any other window closes as usual.
    fw::WindowOptions other;
    other.label = "other";
    ASSERT_TRUE(m_app->handle().create_window(other).ok());
    EXPECT_FALSE(fw::testing::close(*m_app, "other"));
    EXPECT_EQ(m_app->handle().get_window("other"), nullptr);
}

TEST_F(EventsTest, ExitWindowFailuresLeaveMainOpen) {
    start(false);
    // The close request is still held back when the dialog cannot be created, so a failed
    // confirmation never turns into an unconfirmed exit.
    ws().fail_create("exit_dialog");
    EXPECT_TRUE(fw::testing::close(*m_app, "main"));
    EXPECT_EQ(ws().window("exit_dialog"), nullptr);
    EXPECT_NE(m_app->handle().get_window("main"), nullptr);
}

// force_exit: the exit run event stops the backend, deletes its logs and the per-run folder.
TEST_F(EventsTest, ExitStopsTheBackendAndCleansUp) {
    struct Case {
        const char* name;
        std::vector<std::string> backend;
    };
    const Case cases[] = {
        {"running backend", {"/bin/sleep", "30"}},
        {"backend that has ended by itself", {"/bin/true"}},
    };
    // Each round builds a new App over the same two cells. This works because the stop empties the
    // process cell and fake_running_backend() sets both again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(false);
        const std::uint32_t pid = fake_running_backend(c.backend);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(fw::testing::invoke(*m_app, "exit_dialog", "force_exit").ok);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ws().exit_code(), 0);
        EXPECT_EQ(out, shutdown_lines(pid));
        EXPECT_FALSE(process_exists(pid));
        EXPECT_FALSE(m_backend->lock().value().has_value());
        EXPECT_EQ(m_temp->get(), m_run_dir);  // the path stays in the cell
        EXPECT_FALSE(fs::exists(m_run_dir));
        EXPECT_FALSE(fs::exists(backend_log_path(m_data, fw::platform::current_pid())));
        EXPECT_FALSE(fs::exists(m_data / "fallback.log"));
        EXPECT_TRUE(fs::exists(m_data));
    }
}

// BackendState stays locked through the whole stop and the clean-up of the per-run folder, so a
// port lookup that wants the process waits until both are over.
TEST_F(EventsTest, ExitHoldsTheBackendLockUntilTheFolderIsGone) {
    start(false);
    const std::uint32_t pid = fake_running_backend({"/bin/sleep", "30"});
    // Starts with the failing value, and is read only after join(), so the two threads never touch
    // it at the same time.
    bool folder_left_when_locked = true;
    // The thread asks for the lock once the process is gone, which is in the middle of the stop.
    // Were the lock released before the clean-up, it could get in during the pause and still find
    // the folder. The loop gives up after 10000 sleeps of 1 ms, at least 10 seconds.
    std::thread lookup([&] {
        // The backend is reaped inside the stop, before its 500 ms pause.
        for (int i = 0; i < 10000 && process_exists(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto guard = m_backend->lock();
        folder_left_when_locked = fs::exists(m_run_dir);
    });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(fw::testing::invoke(*m_app, "exit_dialog", "force_exit").ok);
    testing::internal::GetCapturedStdout();
    lookup.join();
    EXPECT_FALSE(folder_left_when_locked);
}

// The last window destroyed stops the backend; the exit that follows finds it gone and only
// deletes the folder. A window destroyed while another remains stops nothing.
TEST_F(EventsTest, LastWindowDestroyedStopsTheBackendOnce) {
    start(false);
    const std::uint32_t pid = fake_running_backend({"/bin/sleep", "30"});
    fw::WindowOptions other;
    other.label = "other";
    ASSERT_TRUE(m_app->handle().create_window(other).ok());
    testing::internal::CaptureStdout();
    fw::testing::destroy(*m_app, "other");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(process_exists(pid));

    testing::internal::CaptureStdout();
    fw::testing::destroy(*m_app, "main");
    const std::string out = testing::internal::GetCapturedStdout();
    // The folder lines come from the exit that follows the last window. A second stop would print
    // the backend lines again and break this comparison.
    EXPECT_EQ(out, shutdown_lines(pid));
    EXPECT_EQ(ws().exit_code(), 0);
    EXPECT_FALSE(process_exists(pid));
    EXPECT_FALSE(fs::exists(m_run_dir));
}

// The setup hook as `run` registers it, when the backend cannot start: the program runs on and
// its exit still deletes the per-run folder.
TEST_F(EventsTest, ExitAfterAFailedBackendStart) {
    // Stands for the remains of an earlier run: the hook has to leave the folder in place but
    // empty it.
    fs::create_directories(m_run_dir / "left over");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    start(true);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to spawn backend process: "), std::string::npos) << err;
    // The hook stores the folder although the backend failed; the exit below relies on that to
    // find what it must delete.
    EXPECT_EQ(m_temp->get(), m_run_dir);
    EXPECT_TRUE(fs::is_directory(m_run_dir));
    EXPECT_FALSE(fs::exists(m_run_dir / "left over"));
    const std::string log = slurp(backend_log_path(m_data, fw::platform::current_pid()));
    EXPECT_TRUE(log.starts_with("Resource Dir: ")) << log;
    // The leading line break requires the message to start a line of its own after the first.
    EXPECT_NE(log.find("\nCRITICAL: Failed to spawn backend process: "), std::string::npos);
    EXPECT_FALSE(m_backend->lock().value().has_value());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(fw::testing::invoke(*m_app, "main", "force_exit").ok);
    // With an empty process cell the exit prints no backend lines, only those of the folder.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Cleaning up temporary directory: " + m_run_dir.string() + "\nAll resources cleaned up.\n");
    EXPECT_FALSE(fs::exists(m_run_dir));
}

// A fatal stop of the setup hook ends the process through the framework with status 101.
TEST_F(EventsTest, FatalStopInTheSetupHookEndsWith101) {
    // A plain file stands where the data home should be, so no folder can be created below it.
    std::ofstream(m_root / "file") << "";
    ASSERT_EQ(setenv("XDG_DATA_HOME", (m_root / "file").c_str(), 1), 0);
    testing::internal::CaptureStderr();
    start(true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ws().exit_code(), kSetupFatalStatus);
    EXPECT_TRUE(err.starts_with("failed to create app data dir: ")) << err;
    EXPECT_FALSE(m_backend->lock().value().has_value());
}

// The stop asks first, so a backend ends its running backups and closes their files; one that
// does not end within the grace period is stopped hard.
TEST(StopBackendProcesses, AsksFirstThenStopsHard) {
    char tmpl[] = "/tmp/events-stop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const std::string marker = (root / "closed").string();
    const std::string ready = (root / "ready").string();
    struct Case {
        const char* name;
        std::string script;
        bool closes;
        // Generous where the backend ends on the request: only the other case waits it out.
        std::chrono::milliseconds grace;
    };
    const Case cases[] = {
        {"closes its files on the request", "trap 'echo closed > \"" + marker + "\"; exit 0' TERM",
         true, std::chrono::seconds(10)},
        {"ignores the request", "trap '' TERM", false, std::chrono::milliseconds(300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        fs::remove(ready);
        fw::platform::ProcessSpec launch;
        launch.program = "/bin/sh";
        launch.args = {"-c", c.script + "; : > \"" + ready + "\"; while :; do sleep 0.05; done"};
        auto child = fw::platform::spawn(launch);
        ASSERT_TRUE(child.ok());
        const std::uint32_t pid = child->pid();
        for (int i = 0; i < 500 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        testing::internal::CaptureStdout();
        stop_backend_processes(std::move(child).value(), fw::make_error("no home"), 1,
                               std::chrono::milliseconds(0), c.grace);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(process_exists(pid));
        EXPECT_EQ(fs::exists(marker), c.closes);
        const std::string killed =
            "Backend process did not end within 300 ms of the stop "
            "request; killing it.\n";
        EXPECT_EQ(out, "Stopping backend process (PID: " + std::to_string(pid) + ")...\n" +
                           (c.closes ? "" : killed) + "Backend process stopped.\n");
    }
    fs::remove_all(root);
}

// Calls the stop directly, without an App. The error in place of a data folder drops the line
// about deleted log files, but the process is still stopped and reaped. The pause is set to zero
// to keep the test short.
TEST(StopBackendProcesses, UnresolvableDataFolderSkipsTheDeletion) {
    fw::platform::ProcessSpec launch;
    launch.program = "/bin/sleep";
    launch.args = {"30"};
    auto child = fw::platform::spawn(launch);
    ASSERT_TRUE(child.ok());
    const std::uint32_t pid = child->pid();
    testing::internal::CaptureStdout();
    stop_backend_processes(std::move(child).value(), fw::make_error("no home"), 1,
                           std::chrono::milliseconds(0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Stopping backend process (PID: " + std::to_string(pid) +
                  ")...\nBackend process stopped.\n");
    EXPECT_FALSE(process_exists(pid));
}

}  // namespace
