#include "events.hpp"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "setup.hpp"
#include "verbatim.hpp"

namespace fs = std::filesystem;

namespace {

// Not owned: the application must outlive every window event that reaches it through this pointer.
std::atomic<fw::AppHandle*> g_app{nullptr};

// Flushed each time because stdout is block-buffered when it is a pipe or a file; unflushed lines
// would be lost if the process were killed.
void print_out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void on_close_requested(fw::AppHandle& app, fw::Window& window, fw::WindowEvent& event) {
    if (window.label() == "main") {
        event.prevent_close();
        if (auto exit_window = app.get_window(kExitWindowLabel)) {
            (void)exit_window->show();
            (void)exit_window->set_focus();
        } else {
            // Created hidden: its page shows it once it has loaded. A failure leaves main open.
            (void)app.create_window(exit_window_options());
        }
    } else if (window.label() == kExitWindowLabel) {
        // Hiding instead of closing keeps the window alive, so the next close request on main
        // finds it and takes the show branch above.
        event.prevent_close();
        (void)window.hide();
    }
}

// The last window gone: stop the backend unless the exit run event has done so already.
void on_destroyed(fw::AppHandle& app, BackendState& backend) {
    if (!app.windows().empty()) return;
    // Held until the function returns, so an exit event arriving during the kill, wait and pause
    // blocks on the lock and then finds the slot empty.
    auto guard = backend.lock();
    std::optional<fw::platform::Child> child = std::move(guard.value());
    // Moving out of an optional leaves it engaged; without the reset a later stop would act on a
    // moved-from child.
    guard.value().reset();
    if (child) stop_backend_processes(std::move(*child), app);
}

}  // namespace

fw::WindowOptions exit_window_options() {
    fw::WindowOptions o;
    o.label = kExitWindowLabel;
    o.url = "index.html#/exit-dialog";
    o.title = "Confirm Exit";
    o.width = 360;
    o.height = 140;
    o.resizable = false;
    o.visible = false;
    o.transparent = true;
    o.decorations = false;
    o.always_on_top = true;
    o.always_on_bottom = false;
    o.center = true;
    o.create = false;
    return o;
}

void remember_app(fw::AppHandle* app) { g_app.store(app); }

void handle_window_event(fw::AppHandle& app, fw::Window& window, fw::WindowEvent& event,
                         std::shared_ptr<BackendState> backend) {
    switch (event.kind()) {
        case fw::WindowEventKind::close_requested:
            on_close_requested(app, window, event);
            break;
        case fw::WindowEventKind::destroyed:
            if (backend) on_destroyed(app, *backend);
            break;
        default:
            break;
    }
}

void handle_window_event(fw::Window& window, fw::WindowEvent& event,
                         std::shared_ptr<BackendState> backend) {
    if (fw::AppHandle* app = g_app.load())
        handle_window_event(*app, window, event, std::move(backend));
}

void handle_run_event(fw::AppHandle& app, const fw::RunEvent& event,
                      std::shared_ptr<BackendState> backend,
                      std::shared_ptr<TempDirState> temp_dir) {
    if (event.kind != fw::RunEventKind::exit) return;
    // Lock order: BackendState first, released last.
    std::optional<BackendState::Guard> backend_guard;
    if (backend) {
        backend_guard.emplace(backend->lock());
        std::optional<fw::platform::Child> child = std::move(backend_guard->value());
        backend_guard->value().reset();
        if (child) stop_backend_processes(std::move(*child), app);
    }
    {
        std::optional<TempDirState::Guard> temp_guard;
        if (temp_dir) temp_guard.emplace(temp_dir->lock());
        if (temp_guard && temp_guard->value()) {
            const fs::path folder = *temp_guard->value();
            print_out("Cleaning up temporary directory: " + display_path(folder) + "\n");
            // With an error code a failed removal does not throw, and shutdown carries on.
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        print_out("All resources cleaned up.\n");
    }
}

void stop_backend_processes(fw::platform::Child child, fw::AppHandle& app) {
    stop_backend_processes(std::move(child), app.path().app_data_dir(),
                           fw::platform::current_pid());
}

void stop_backend_processes(fw::platform::Child child, const fw::Result<fs::path>& app_data_dir,
                            std::uint32_t shell_pid, std::chrono::milliseconds pause,
                            std::chrono::milliseconds grace) {
    print_out("Stopping backend process (PID: " + std::to_string(child.pid()) + ")...\n");
    // Asked first: the engine cancels its running backups and closes their files, so what they
    // wrote stays valid. Only a backend that is not done within the grace period is cut off.
    const bool asked = child.request_stop().ok();
    if (!asked || !child.wait_for(grace)) {
        if (asked) {
            print_out("Backend process did not end within " + std::to_string(grace.count()) +
                      " ms of the stop request; killing it.\n");
        }
        (void)child.kill();
    }
    (void)child.wait();
    std::this_thread::sleep_for(pause);
    print_out("Backend process stopped.\n");
    if (!app_data_dir) return;
    std::error_code ec;
    fs::remove(backend_log_path(app_data_dir.value(), shell_pid), ec);
    fs::remove(app_data_dir.value() / "fallback.log", ec);
    print_out("Backend log files deleted.\n");
}
