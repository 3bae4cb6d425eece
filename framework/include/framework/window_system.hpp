// The platform side of the application: windows with web views, the main loop and the end of the
// process. GTK 3 + WebKitGTK here (make_gtk_window_system); tests use the fake of testing.hpp.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/context.hpp"
#include "framework/event.hpp"
#include "framework/paths.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace fw {

// What the window system calls back into the application. Every call comes on the main thread.
class WindowHost {
public:
    // Main thread only: answers one page message.
    using RawReply = std::function<void(bool ok, const nlohmann::json& value_or_error)>;

    virtual ~WindowHost() = default;
    // A page of `window` posted `message`, the bridge's JSON text {"id": n, "cmd": ..., "args":
    // ...}. Only the window's main frame can post; `origin.url` is the address of the document
    // that called. `reply` may be called later, but always on the main thread.
    virtual void on_message(Window& window, std::string_view message, acl::CallOrigin origin,
                            RawReply reply) = 0;
    // A window event; for close_requested the hook may refuse the close through the event.
    virtual void on_window_event(Window& window, WindowEvent& event) = 0;
    // The window is gone; after this call the window system drops it.
    virtual void on_window_destroyed(Window& window) = 0;
    // A request of the pages' origin; `path` is the URL's path with query and fragment.
    virtual AssetResponse on_asset_request(std::string_view path) = 0;
    // Scripts for every page, at document start, in this order.
    virtual std::vector<std::string> page_scripts() const = 0;
    // The main window, for a WebDriver session (may be null before the windows exist).
    virtual std::shared_ptr<Window> automation_window() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Called once while the application is built, after the plugins have initialized.
    virtual Result<void> init(WindowHost& host, const Context& context,
                              const PathResolver& paths) = 0;
    // Main thread only.
    virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
    // Queues `fn` on the main thread; safe from any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs the main loop; `on_ready` runs once the loop has started. Returns after quit().
    virtual void run_loop(std::function<void()> on_ready) = 0;
    virtual void quit() = 0;
    // Ends the process with `code` (the fake records the code and returns).
    virtual void end_process(int code) = 0;
    // `fn` runs on the main thread when the process is asked to end (SIGTERM, SIGINT, SIGHUP),
    // so the application's own exit runs instead of a bare end that would leave its children.
    // Set before run_loop(); window systems without such signals ignore it.
    virtual void on_termination_request(std::function<void()> fn) { (void)fn; }
};

// GTK 3 + WebKitGTK 4.1. Automation (WebDriver) is allowed when PARCELO_AUTOMATION=1.
std::unique_ptr<WindowSystem> make_gtk_window_system();

// The page address for a window's url: "index.html" -> "parcelo://localhost/index.html"; an
// address with a scheme is kept as it is.
std::string page_url(std::string_view url);
// True for an address of the pages' own origin ("parcelo://localhost/...").
bool is_local_page(std::string_view url);

}  // namespace fw
