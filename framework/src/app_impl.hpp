// The inside of AppHandle: the context, the window list, the hooks and the command routing. The
// window system calls in through the WindowHost interface, always on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "framework/app.hpp"
#include "framework/window_system.hpp"

namespace fw {

struct AppHandle::Impl final : WindowHost {
    Impl(AppHandle& self, Context context);

    AppHandle& self;
    Context context;
    PathResolver paths;
    // Declared before the runtime: the runtime's workers post to it until they are joined.
    std::shared_ptr<WindowSystem> ws;
    std::unique_ptr<Runtime> runtime;
    CommandHandler handler;
    SetupHook setup;
    WindowEventHook window_hook;
    RunEventHook run_hook;
    bool exiting = false;

    mutable std::mutex windows_mutex;
    std::vector<std::shared_ptr<Window>> windows;  // in creation order

    // Routes one call: "plugin:<ns>|<cmd>" after the permission check, anything else to the
    // program's command handler.
    void dispatch(const InvokePtr& invoke);
    Result<void> create_configured_windows();
    void deliver_run_event(const RunEvent& event);
    void remove_window(const Window& window);

    // WindowHost
    void on_message(Window& window, std::string_view message, acl::CallOrigin origin,
                    RawReply reply) override;
    void on_window_event(Window& window, WindowEvent& event) override;
    void on_window_destroyed(Window& window) override;
    AssetResponse on_asset_request(std::string_view path) override;
    std::vector<std::string> page_scripts() const override;
    std::shared_ptr<Window> automation_window() override;
};

}  // namespace fw
