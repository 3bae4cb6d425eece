// Builder, App and AppHandle. Typical use:
//   fw::Builder b;
//   b.plugin(std::make_unique<SingleInstance>(...)).manage(backend_state).invoke_handler(h)
//    .setup(setup_app).on_window_event(hook);
//   auto app = b.build(std::move(context));   // plugins initialize here, in order
//   app.value()->run(run_hook);                // never returns
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/event.hpp"
#include "framework/paths.hpp"
#include "framework/plugin.hpp"
#include "framework/runtime.hpp"
#include "framework/state.hpp"
#include "framework/window.hpp"

namespace fw {

class WindowSystem;  // the platform side: GTK/WebKit here, or a fake for tests

using SetupHook = std::function<Result<void>(AppHandle&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using RunEventHook = std::function<void(AppHandle&, const RunEvent&)>;

class AppHandle {
public:
    const Context& context() const;
    const Config& config() const { return context().config; }
    const PathResolver& path() const;
    Runtime& runtime();

    std::shared_ptr<Window> get_window(std::string_view label) const;
    std::vector<std::shared_ptr<Window>> windows() const;
    // Main thread only. The window starts hidden or shown as its options say.
    Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);

    // Ends the application: delivers exit_requested and exit run events, then ends the process
    // with `code`. Main thread only.
    void exit(int code);
    // Queues `fn` on the main thread (safe from any thread).
    void run_on_main(std::function<void()> fn);
    // Ends the process at once with `code`: no run events, no hooks (the single-instance
    // hand-over). With the fake window system the code is recorded and the call returns.
    void terminate(int code);

    template <class T>
    Managed<T> state() const {
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<State<T>>(it->second);
    }
    template <class P>
    P* plugin() const {
        for (auto& p : m_plugins)
            if (auto* q = dynamic_cast<P*>(p.get())) return q;
        return nullptr;
    }

private:
    friend class Builder;
    friend class App;
    struct Impl;
    AppHandle() = default;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::unique_ptr<Impl> m_impl;

public:
    ~AppHandle();
    Impl& impl() { return *m_impl; }
};

template <class T>
Managed<T> Invoke::state() const {
    return m_app.state<T>();
}

class App {
public:
    AppHandle& handle() { return *m_handle; }
    // Enters the event loop. When it is ready: the configured windows are created, then the
    // setup hook runs. Never returns: the process ends through AppHandle::exit().
    [[noreturn]] void run(RunEventHook hook);
    // What run() does once the loop is ready, without entering the loop: the configured windows,
    // then the setup hook, then the ready event. A failure writes "Failed to setup app: <error>"
    // to standard error and ends the process with 101 (recorded by the fake). Tests drive the
    // fake window system with this.
    Result<void> start(RunEventHook hook);

private:
    friend class Builder;
    std::unique_ptr<AppHandle> m_handle;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    Builder& manage(Managed<T> state) {
        m_states[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);
    // Replaces the GTK/WebKit window system (tests use a fake one).
    Builder& window_system(std::unique_ptr<WindowSystem> ws);

    Result<std::unique_ptr<App>> build(Context context);

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    CommandHandler m_handler;
    SetupHook m_setup;
    WindowEventHook m_window_hook;
    std::unique_ptr<WindowSystem> m_ws;
};

}  // namespace fw
