// How the standalone backend hears that it should end. Linux: linux.signals.cpp (SIGINT and
// SIGTERM, received by one waiting thread); Windows: windows.signals.cpp (the console's control
// events: Ctrl+C, Ctrl+Break, the console closing, log-off and shut-down).
#pragma once

#include <functional>

namespace parcelo::platform {

// Calls `stop` once, on a thread of its own, when the process is asked to end. Also makes a peer
// that hangs up mid-write an error to report rather than a reason to end (Linux ignores SIGPIPE,
// as the JVM that hosts the backend's library does; Windows raises no such signal).
// Linux: must be called before any other thread starts, so that every thread inherits the mask
// that blocks SIGINT and SIGTERM and only the waiter receives them.
void on_stop_request(std::function<void()> stop);

}  // namespace parcelo::platform
