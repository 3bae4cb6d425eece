// Windows with a web view. Options follow the application configuration's window settings;
// operations return a Result so callers can ignore failures explicitly.
#pragma once

#include <optional>
#include <string>

#include "framework/result.hpp"

namespace fw {

struct WindowOptions {
    std::string label;
    std::string url;  // a page of the embedded table, e.g. "index.html#/exit-dialog"
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool create = true;  // created by the framework at start-up (configured windows only)
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool center = false;
    bool maximized = false;
    bool fullscreen = false;
    bool skip_taskbar = false;
    bool incognito = false;
};

class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> unminimize() = 0;
    virtual bool is_visible() const = 0;
    virtual std::string title() const = 0;
    // Logical inner size.
    virtual std::pair<int, int> inner_size() const = 0;
    // Runs a script in the window's page (main thread only).
    virtual Result<void> eval(const std::string& script) = 0;
    // The platform's window object (GtkWindow* here), for native dialogs; may be null.
    virtual void* native_handle() const = 0;
};

}  // namespace fw
