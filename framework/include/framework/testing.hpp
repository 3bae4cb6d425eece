// A fake window system for tests without a display. It builds a real App (real builder, plugins,
// states, routing, permission check and hooks) whose windows are plain objects and whose main
// loop is a queue the test pumps. Exit codes are recorded instead of ending the process.
//
//   auto built = fw::Builder().window_system(fw::testing::make_fake())
//                    .invoke_handler(handler).build(fw::testing::test_context());
//   auto& app = *built.value();
//   ASSERT_TRUE(fw::testing::start(app));          // configured windows, setup hook, ready
//   auto r = fw::testing::invoke(app, "main", "get_backend_port");
//   EXPECT_FALSE(r.ok); EXPECT_EQ(r.error, "...");
//   fw::testing::close(app, "main");               // close request; true when the hook refused
//   EXPECT_EQ(fw::testing::fake(app).exit_code(), 0);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/window_system.hpp"

namespace fw::testing {

// A window that remembers what was done to it.
class FakeWindow final : public Window {
public:
    explicit FakeWindow(WindowOptions options);

    const std::string& label() const override { return m_options.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<void> unminimize() override;
    bool is_visible() const override;
    std::string title() const override;
    std::pair<int, int> inner_size() const override;
    Result<void> eval(const std::string& script) override;
    void* native_handle() const override { return nullptr; }

    const WindowOptions& options() const { return m_options; }
    // "show", "hide", "focus", "unminimize" in call order (failed calls included).
    std::vector<std::string> operations() const;
    std::vector<std::string> scripts() const;
    bool focused() const;
    bool minimized() const;
    void set_minimized(bool m);
    // From now on every operation fails with "fake failure".
    void fail_operations(bool fail);
    bool destroyed() const;
    void mark_destroyed();

private:
    Result<void> record(const std::string& op);
    mutable std::mutex m_mutex;
    WindowOptions m_options;
    bool m_visible;
    bool m_focused;
    bool m_minimized = false;
    bool m_fail = false;
    bool m_destroyed = false;
    std::vector<std::string> m_ops;
    std::vector<std::string> m_scripts;
};

// What a fake window system recorded, shared so that a test can still read it after the App, or a
// build that failed, has dropped the window system.
struct FakeRecord {
    std::optional<int> exit_code() const {
        std::lock_guard lock(mutex);
        return code;
    }
    mutable std::mutex mutex;
    std::optional<int> code;
};

class FakeWindowSystem final : public WindowSystem {
public:
    explicit FakeWindowSystem(std::shared_ptr<FakeRecord> record = nullptr)
        : m_record(record ? std::move(record) : std::make_shared<FakeRecord>()) {}

    Result<void> init(WindowHost& host, const Context& context, const PathResolver& paths) override;
    Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
    void post(std::function<void()> fn) override;
    void run_loop(std::function<void()> on_ready) override;
    void quit() override {}
    void end_process(int code) override;

    // Runs queued main-thread tasks until the queue is empty; the number run.
    std::size_t pump();
    // Pumps until `done` holds or `timeout` passes; whether it held.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The first code the process would have ended with.
    std::optional<int> exit_code() const;
    // Windows whose creation fails with "fake window creation failed".
    void fail_create(std::string label) { m_fail_create.push_back(std::move(label)); }
    WindowHost* host() const { return m_host; }
    std::shared_ptr<FakeWindow> window(std::string_view label) const;
    // Every window ever created, destroyed ones included.
    std::vector<std::shared_ptr<FakeWindow>> created() const;

private:
    WindowHost* m_host = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::function<void()>> m_queue;
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    std::vector<std::string> m_fail_create;
    std::shared_ptr<FakeRecord> m_record;
};

std::unique_ptr<WindowSystem> make_fake(std::shared_ptr<FakeRecord> record = nullptr);
// The fake of an App built with make_fake().
FakeWindowSystem& fake(App& app);
FakeWindowSystem& fake(AppHandle& app);

// A context with the identifier "com.parcelo.test", the product name "Test App" and the given
// windows (by default one window "main" on "index.html", 1280 x 800). No grants, empty table.
Context test_context(std::vector<WindowOptions> windows = {});
WindowOptions main_window_options();

// App::start() for tests: false when it failed (the fake then holds exit code 101).
bool start(App& app, RunEventHook hook = {});

struct InvokeResult {
    bool ok = false;
    nlohmann::json value;  // the resolved value when ok
    std::string error;     // the rejection text when not ok
    bool answered = true;  // false when the timeout passed without an answer
};

// Sends a command as the page of window `label` would (through the bridge's message form) and
// pumps the main queue until the answer arrives.
InvokeResult invoke(App& app, std::string_view label, std::string name,
                    nlohmann::json args = nlohmann::json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A close request from the window manager: the hook sees close_requested; unless it refused, the
// window is destroyed (destroyed event, and the app exits when it was the last). True when refused.
bool close(App& app, std::string_view label);
// Destroys a window at once (destroyed event).
void destroy(App& app, std::string_view label);
// Any other window event, delivered to the hook.
WindowEvent fire(App& app, std::string_view label, WindowEventKind kind);

}  // namespace fw::testing
