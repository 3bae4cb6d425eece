// One running instance per application identifier. The guard is a lock file and a Unix socket in
// the user's runtime folder, both named after the identifier. A second start hands its arguments
// and working folder over through the socket and ends with exit code 0; the running instance gets
// them in its callback, on its main thread. When the lock is held but nobody answers on the
// socket, the new process starts as an ordinary instance.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/plugin.hpp"

namespace fw::plugins {

class SingleInstance final : public Plugin {
public:
    using Callback = std::function<void(AppHandle&, const std::vector<std::string>& args,
                                        const std::string& cwd)>;

    struct Options {
        // The folder of the lock and the socket; the user's runtime folder when unset (tests).
        std::optional<std::filesystem::path> dir;
        // The arguments handed over; the process's own command line when unset (tests).
        std::optional<std::vector<std::string>> args;
    };

    explicit SingleInstance(Callback callback);
    SingleInstance(Callback callback, Options options);
    ~SingleInstance() override;

    // The error code of initialize() after a hand-over, where the process did not end (tests).
    static constexpr int handed_over_code = 0x5349;

    std::string_view name() const override { return "single-instance"; }
    Result<void> initialize(AppHandle& app) override;

    // The guard's file names for an identifier: "<identifier>.lock" and "<identifier>.sock".
    static std::string lock_name(std::string_view identifier);
    static std::string socket_name(std::string_view identifier);
    // True when this process holds the guard (the first instance).
    bool is_primary() const { return m_lock_fd >= 0 && m_listen_fd >= 0; }

private:
    void serve(AppHandle& app);

    Callback m_callback;
    Options m_options;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    std::filesystem::path m_socket_path;
    std::thread m_thread;
};

}  // namespace fw::plugins
