/*
 * Window and application events as small values; a close request also carries the answer back,
 * through a flag the receiver may set on the event.
 */
#pragma once

namespace fw {

class Window;
class AppHandle;

enum class WindowEventKind { close_requested, destroyed, focused, unfocused, resized, moved };

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : m_kind(kind) {}
    WindowEventKind kind() const { return m_kind; }
    // Only meaningful for close_requested: the framework keeps the window open.
    void prevent_close() { m_close_prevented = true; }
    // Starts false and no method clears it, so a single prevent_close() call holds for this event.
    bool close_prevented() const { return m_close_prevented; }

private:
    WindowEventKind m_kind;
    bool m_close_prevented = false;
};

enum class RunEventKind { ready, exit_requested, exit };

struct RunEvent {
    RunEventKind kind;
    int exit_code = 0;
};

}  // namespace fw
