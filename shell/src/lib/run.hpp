// Start-up: the assembly of the application object and the hand-over of a second start.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/logging.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/window_system.hpp"

// The status of every fatal stop in start-up.
inline constexpr int kRunFatalStatus = 101;
// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// What run() takes from outside; tests replace parts of it.
struct RunOptions {
    // Builds the context on the context thread; build_app_context(fw::embedded_assets()) when
    // unset (the table's value is made first, on the calling thread).
    std::function<fw::Context()> build_context;
    // The window system; GTK/WebKit when unset.
    std::function<std::unique_ptr<fw::WindowSystem>()> window_system;
    // Enters the event loop; App::run() (which never returns) when unset.
    std::function<void(fw::App&, fw::RunEventHook)> run_loop;
    std::size_t context_stack_size = kContextStackSize;
    // Settings of the two framework plugins; their defaults when unset.
    std::optional<fw::plugins::SingleInstance::Options> single_instance;
    std::optional<fw::plugins::Logging::Options> logging;
};

// The program's main function: calls run().
[[noreturn]] void app_main();
// Builds the application and runs its event loop; never returns. Fatal stops end the process
// with status 101, a second start that hands over with 0.
[[noreturn]] void run();
// What run() does, returning the exit status instead of ending the process: 101 after a fatal
// stop (its message on standard error), 0 after a hand-over or once `run_loop` returns.
int run_with(RunOptions options);

// Builds the context on a thread with a stack of `stack_size` bytes and waits for it. A thread
// that cannot start, or a builder that throws, writes its message to standard error and gives
// nothing.
std::optional<fw::Context> build_context_on_thread(const std::function<fw::Context()>& build,
                                                   std::size_t stack_size);

// The single-instance callback: shows, unminimizes and focuses `main`, each failure ignored. The
// second start's arguments and working folder change nothing.
void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);
