// Window events, the exit window and shutdown.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "framework/app.hpp"
#include "framework/event.hpp"
#include "framework/window.hpp"
#include "states.hpp"

inline constexpr const char* kExitWindowLabel = "exit_dialog";
// The exit window as the main window's first close request makes it (hidden until its page asks).
fw::WindowOptions exit_window_options();

void handle_window_event(fw::AppHandle& app, fw::Window& window, fw::WindowEvent& event,
                         std::shared_ptr<BackendState> backend);
// The hook in the form the builder takes before the application exists: it acts on the
// application that setup_app was given (see remember_app). Until then it does nothing.
void handle_window_event(fw::Window& window, fw::WindowEvent& event,
                         std::shared_ptr<BackendState> backend);
void remember_app(fw::AppHandle* app);

void handle_run_event(fw::AppHandle& app, const fw::RunEvent& event,
                      std::shared_ptr<BackendState> backend,
                      std::shared_ptr<TempDirState> temp_dir);

// How long the backend has to end after the stop request before it is killed: enough for the
// engine to finish the message in hand and close its files.
inline constexpr std::chrono::milliseconds kBackendStopGrace{5000};

// Asks the backend to stop, kills it when it has not ended within `grace`, waits for it, pauses
// and deletes the backend's log files; every failure is ignored. The caller has taken `child` out
// of BackendState and still holds its lock.
void stop_backend_processes(fw::platform::Child child, fw::AppHandle& app);
void stop_backend_processes(fw::platform::Child child,
                            const fw::Result<std::filesystem::path>& app_data_dir,
                            std::uint32_t shell_pid,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(500),
                            std::chrono::milliseconds grace = kBackendStopGrace);
