// The platform seam of the single-instance plugin: "am I the first instance" and "hand my
// arguments to the first instance". The plugin owns what is said (its messages and answers, the
// retries, the wait for the main thread); this side owns where and how it travels. Linux:
// src/linux.platform.instance.cpp; Windows: src/windows.platform.instance.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw::platform {

// The guard that one process per identifier and user holds. Dropping it releases it.
// Linux: an exclusive flock on "<dir>/<identifier>.lock", which the system releases when the
// process ends, however it ends. Windows: the named mutex "Local\<identifier>.<user's SID>"
// (`dir` unused); the guard is held by whoever created it, and the system removes the mutex with
// the last handle, so a process that ended, however it ended, leaves nothing behind.
class InstanceGuard {
public:
    // Linux: opens (creating) the lock file; its failure is the error. Windows: finds the names.
    static Result<InstanceGuard> open(const std::filesystem::path& dir,
                                      std::string_view identifier);
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;
    ~InstanceGuard();

    // Takes the guard when no other process holds it, without waiting. True once it is ours.
    bool try_take();
    bool held() const;

    struct State;

private:
    explicit InstanceGuard(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// One hand-over as the first instance receives it: the caller's message, and the one answer it
// waits for. Dropping it without an answer hangs up.
class HandOverCall {
public:
    struct State;
    explicit HandOverCall(std::unique_ptr<State> state);
    HandOverCall(HandOverCall&&) noexcept;
    HandOverCall& operator=(HandOverCall&&) noexcept;
    ~HandOverCall();

    // The caller's message, one line without its line feed.
    const std::string& message() const;
    // Sends one answer line (the line feed is added); a caller that went away is no error.
    void answer(std::string_view text);

private:
    std::unique_ptr<State> m_state;
};

// The first instance's end of the hand-over. Only processes of the same user reach it; a caller
// that sends no whole line within a few seconds, or one longer than a mebibyte, is hung up on.
// Linux: the Unix socket "<dir>/<identifier>.sock" (a file left by a process that died is
// replaced; the peer's user id is checked). Windows: the named pipe
// "\\.\pipe\<identifier>.<user's SID>.<session id>", created as the first instance of that name,
// local callers only, open to the user alone (`dir` unused).
class HandOverListener {
public:
    static Result<HandOverListener> open(const std::filesystem::path& dir,
                                         std::string_view identifier);
    HandOverListener(HandOverListener&&) noexcept;
    HandOverListener& operator=(HandOverListener&&) noexcept;
    // Removes what open() made (the socket file).
    ~HandOverListener();

    // Waits for the next caller's message; nothing once stop() has been called.
    std::optional<HandOverCall> next();
    // Makes a next() that waits, and every later one, return nothing. Any thread may call it.
    void stop();

    struct State;

private:
    explicit HandOverListener(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The other end: sends `message` (one line, no line feed) to the first instance and waits up to
// `timeout` for its answer line; nothing when nobody listens or nobody answered.
std::optional<std::string> hand_over(const std::filesystem::path& dir, std::string_view identifier,
                                     std::string_view message, std::chrono::milliseconds timeout);

}  // namespace fw::platform
