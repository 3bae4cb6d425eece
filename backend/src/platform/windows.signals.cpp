// Stop requests on Windows: the console's control events. The system calls the handler on a
// thread of its own; for the console closing, log-off and shut-down it ends the process soon
// after the handler returns, so the handler does no more than ask the backend to stop.
#include <windows.h>

#include <atomic>

#include "platform/signals.hpp"

namespace parcelo::platform {
namespace {

std::function<void()> g_stop;
std::atomic<bool> g_stopping{false};

BOOL WINAPI on_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (!g_stopping.exchange(true) && g_stop) g_stop();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void on_stop_request(std::function<void()> stop) {
    g_stop = std::move(stop);
    SetConsoleCtrlHandler(on_control, TRUE);
}

}  // namespace parcelo::platform
