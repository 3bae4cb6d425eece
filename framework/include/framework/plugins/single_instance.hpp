// One running instance per application identifier and user. The guard and the hand-over are the
// platform's (framework/platform_instance.hpp: on Linux a lock file and a Unix socket in the
// user's runtime folder, both named after the identifier). A second start hands its arguments
// and working folder over and ends with exit code 0; the running instance gets
// them in its callback, on its main thread, and answers "ok" only once the callback has run.
// From the first step of its exit on, the running instance answers "exiting" instead: the new
// start then waits for the guard and, once the old process has ended, starts as the one instance.
// When the guard is held but nobody answers the hand-over, or the holder is still there when the
// wait is over, the new process starts as an ordinary instance: a start is never dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform_instance.hpp"
#include "framework/plugin.hpp"

namespace fw::plugins {

class SingleInstance final : public Plugin {
public:
    using Callback = std::function<void(AppHandle&, const std::vector<std::string>& args,
                                        const std::string& cwd)>;

    struct Options {
        // The folder of the guard's files (Linux); the user's runtime folder when unset (tests).
        std::optional<std::filesystem::path> dir;
        // The arguments handed over; the process's own command line when unset (tests).
        std::optional<std::vector<std::string>> args;
        // How long a start waits for a running instance that answers but cannot take the
        // hand-over (it is exiting, or its main thread is busy) before it starts on its own. The
        // default covers an exit that stops the backend with its grace period.
        std::chrono::milliseconds exit_wait = std::chrono::seconds(20);
    };

    explicit SingleInstance(Callback callback);
    SingleInstance(Callback callback, Options options);
    ~SingleInstance() override;

    // The error code of initialize() after a hand-over, where the process did not end (tests).
    static constexpr int handed_over_code = 0x5349;

    std::string_view name() const override { return "single-instance"; }
    Result<void> initialize(AppHandle& app) override;
    // exit_requested: from here on every hand-over is answered "exiting".
    void on_run_event(AppHandle& app, const RunEvent& event) override;

    // True when this process holds the guard (the first instance).
    bool is_primary() const;

private:
    struct Request;
    class Pending;

    Result<void> become_primary(AppHandle& app);
    Result<void> hand_over_or_start(AppHandle& app);
    void serve(AppHandle& app);
    // The answer to one hand-over: "ok" once the callback ran, "exiting" or "busy" when it never
    // will.
    std::string answer(AppHandle& app, Request request);
    void stop_taking_hand_overs();

    Callback m_callback;
    Options m_options;
    std::string m_identifier;
    std::filesystem::path m_dir;
    std::optional<platform::InstanceGuard> m_guard;
    std::optional<platform::HandOverListener> m_listener;
    std::mutex m_mutex;  // guards the two below, shared by the serving and the main thread
    bool m_exiting = false;
    std::shared_ptr<Pending> m_pending;  // the hand-over waiting for the main thread, if any
    std::thread m_thread;
};

}  // namespace fw::plugins
