/*
 * Builds an application from its parts, runs it and carries page calls to the code that answers
 * them. Builder::build() sets up the handle, initializes the plugins and then the window system;
 * App::run() starts the loop, which calls start() to open the windows, run the setup hook and
 * announce readiness. A page message passes through on_message() to dispatch(), which checks
 * permissions and picks a plugin or the program's handler, and the answer is posted back to the
 * main thread. The window list is shared and guarded by `windows_mutex`, while exit() is the
 * orderly way out that tells plugins and program first.
 */
#include "framework/app.hpp"

#include <cctype>
#include <common/origins.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app_impl.hpp"
#include "framework/log.hpp"
#include "framework/page_scripts.hpp"

namespace fw {
namespace {
constexpr std::string_view log_target = "fw::app";
constexpr std::string_view plugin_prefix = "plugin:";

std::string not_found(const std::string& name) { return "Command " + name + " not found"; }
}  // namespace

// --- AppHandle::Impl -------------------------------------------------------------------------

AppHandle::Impl::Impl(AppHandle& s, Context c)
    : self(s), context(std::move(c)), paths(context.config.identifier) {}

// Sends a command either to a plugin or to the program's handler. "plugin:dialog|open" is checked
// under its full name, then the plugin named "dialog" gets "open".
void AppHandle::Impl::dispatch(const InvokePtr& invoke) {
    const std::string& name = invoke->name();
    log::trace("fw::ipc", "command " + name);
    try {
        if (name.starts_with(plugin_prefix)) {
            auto grants = context.authority.check(name, invoke->origin());
            // The permission check comes before the plugin lookup, so a page without a grant gets
            // the refusal whether or not the plugin exists.
            if (!grants) {
                invoke->reject(grants.error().message);
                return;
            }
            // Set before the plugin runs, so it can look up the scopes of the grants that let this
            // call through.
            invoke->set_grants(std::move(grants.value()));
            std::string_view rest = std::string_view(name).substr(plugin_prefix.size());
            auto bar = rest.find('|');
            bool handled = false;
            if (bar != std::string_view::npos) {
                std::string_view ns = rest.substr(0, bar);
                for (auto& plugin : self.m_plugins) {
                    if (plugin->name() == ns) {
                        handled = plugin->on_invoke(rest.substr(bar + 1), invoke);
                        break;
                    }
                }
            }
            // Covers three cases: no '|' in the name, no plugin of that name, and a plugin that
            // doesn't know the command.
            if (!handled) invoke->reject(not_found(name));
            return;
        }
        // The program's own commands skip the permission check, so only its own pages may call
        // them: a page from anywhere else that ended up in a window gets nothing.
        if (!invoke->origin().local) {
            invoke->reject("Command " + name + " not allowed from " + invoke->origin().url);
            return;
        }
        if (!handler || !handler(invoke)) invoke->reject(not_found(name));
    } catch (const std::exception& e) {
        // An exception thrown during the call becomes a failed answer, so the page isn't left
        // waiting. Work a command continues on another thread is outside this try block.
        invoke->reject("Command " + name + " failed: " + e.what());
    }
}

// Can run more than once: labels that already exist are skipped. automation_window() relies on
// this, as it may create the windows before start() does. The first failure stops the loop and
// leaves the earlier windows open.
Result<void> AppHandle::Impl::create_configured_windows() {
    for (const auto& options : context.config.windows) {
        if (!options.create || self.get_window(options.label)) continue;
        auto w = self.create_window(options);
        if (!w) return w.error();
    }
    return {};
}

// Plugins hear the event in registration order, before the program's own hook.
void AppHandle::Impl::deliver_run_event(const RunEvent& event) {
    for (auto& plugin : self.m_plugins) plugin->on_run_event(self, event);
    if (run_hook) run_hook(self, event);
}

// Compares addresses rather than labels, so only this very object leaves the list.
void AppHandle::Impl::remove_window(const Window& window) {
    std::lock_guard lock(windows_mutex);
    std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
}

void AppHandle::Impl::on_message(Window& window, std::string_view message, acl::CallOrigin origin,
                                 RawReply reply) {
    (void)window;
    // Answers reach the page on the main thread, whichever thread gives them.
    auto raw = std::make_shared<RawReply>(std::move(reply));
    // A command may hold its reply for long. The weak pointer keeps that from prolonging the
    // window system's life, and an answer that comes after its end is dropped.
    std::weak_ptr<WindowSystem> weak_ws = ws;
    Invoke::Reply to_page = [weak_ws, raw](bool ok, nlohmann::json value) {
        if (auto w = weak_ws.lock())
            w->post([raw, ok, value = std::move(value)] { (*raw)(ok, value); });
    };

    // With exceptions switched off, bad JSON gives a discarded value, so malformed text and a
    // wrong shape both end in the same failed answer.
    nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
        !parsed["cmd"].is_string()) {
        to_page(false, "invalid command message");
        return;
    }
    std::string name = parsed["cmd"].get<std::string>();
    // Commands without arguments see an empty object rather than null.
    nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
    auto invoke = std::make_shared<Invoke>(self, std::move(name), std::move(args),
                                           std::move(origin), std::move(to_page));
    dispatch(invoke);
}

void AppHandle::Impl::on_window_event(Window& window, WindowEvent& event) {
    if (window_hook) window_hook(window, event);
}

void AppHandle::Impl::on_window_destroyed(Window& window) {
    // Keep the object alive for the hook even though it leaves the list first.
    std::shared_ptr<Window> keep = self.get_window(window.label());
    remove_window(window);
    log::debug(log_target, "window `" + window.label() + "` destroyed");
    WindowEvent event(WindowEventKind::destroyed);
    if (window_hook) window_hook(window, event);
    // Checked after the hook, which may have opened a new window and so keeps the application
    // running. `exiting` avoids a second exit when windows close during one.
    if (self.windows().empty() && !exiting) self.exit(0);
}

AssetResponse AppHandle::Impl::on_asset_request(std::string_view path) {
    return serve_asset(context.assets, path);
}

std::vector<std::string> AppHandle::Impl::page_scripts() const {
    // The bridge goes first so that the plugins' scripts, which follow in registration order, can
    // build on it.
    std::vector<std::string> out{std::string(page_script("bridge"))};
    for (const auto& plugin : self.m_plugins) {
        std::string s = plugin->page_script();
        if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
}

std::shared_ptr<Window> AppHandle::Impl::automation_window() {
    if (self.windows().empty()) {
        // A session may ask before the loop has created the windows. A failure is only logged,
        // because some windows may still have been created.
        if (auto r = create_configured_windows(); !r)
            log::error(log_target, "automation: " + r.error().message);
    }
    if (auto main = self.get_window("main")) return main;
    auto all = self.windows();
    return all.empty() ? nullptr : all.front();
}

// --- AppHandle -------------------------------------------------------------------------------

AppHandle::~AppHandle() {
    // Plugins may post to the main queue from threads of their own: stop them first.
    m_plugins.clear();
    m_impl.reset();
}

const Context& AppHandle::context() const { return m_impl->context; }
const PathResolver& AppHandle::path() const { return m_impl->paths; }
Runtime& AppHandle::runtime() { return *m_impl->runtime; }

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
    std::lock_guard lock(m_impl->windows_mutex);
    for (const auto& w : m_impl->windows)
        if (w->label() == label) return w;
    return nullptr;
}

// Returns a copy, so callers can go through the windows without holding the lock while the list
// changes.
std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
    std::lock_guard lock(m_impl->windows_mutex);
    return m_impl->windows;
}

Result<std::shared_ptr<Window>> AppHandle::create_window(const WindowOptions& options) {
    if (options.label.empty()) return make_error("a window needs a label");
    if (get_window(options.label))
        return make_error("a window with the label `" + options.label + "` already exists");
    // Called without the lock, so a callback into the application during creation can still use
    // get_window(). The label check above stays valid until the insertion because windows are
    // created on the main thread only.
    auto w = m_impl->ws->create_window(options);
    if (!w) return w.error();
    {
        std::lock_guard lock(m_impl->windows_mutex);
        m_impl->windows.push_back(*w);
    }
    log::debug(log_target, "window `" + options.label + "` created on " + page_url(options.url));
    return w;
}

void AppHandle::exit(int code) {
    if (m_impl->exiting) return;
    // Set before the events go out: a plugin or hook that calls exit() while handling one returns
    // at once instead of starting again.
    m_impl->exiting = true;
    log::debug(log_target, "exit with code " + std::to_string(code));
    // The two events follow each other directly, so exit_requested is a notice here and not a
    // question.
    m_impl->deliver_run_event(RunEvent{RunEventKind::exit_requested, code});
    m_impl->deliver_run_event(RunEvent{RunEventKind::exit, code});
    m_impl->ws->end_process(code);
}

void AppHandle::run_on_main(std::function<void()> fn) { m_impl->ws->post(std::move(fn)); }

// Ends the process without run events, unlike exit(). Before a window system exists it flushes the
// C streams itself, since _Exit() runs neither destructors nor exit handlers.
void AppHandle::terminate(int code) {
    if (m_impl && m_impl->ws) {
        m_impl->ws->end_process(code);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

// --- App -------------------------------------------------------------------------------------

Result<void> App::start(RunEventHook hook) {
    auto& impl = m_handle->impl();
    // Stored before anything else, since creating windows or the setup hook may already lead to
    // exit(), whose events the hook should receive.
    impl.run_hook = std::move(hook);
    // A window system whose end_process() returns, such as the fake, comes back here, so the error
    // is also returned to the caller.
    auto fail = [&](const Error& e) -> Result<void> {
        std::cerr << "Failed to setup app: " << e.message << std::endl;
        impl.ws->end_process(101);
        return e;
    };
    // Windows come before the setup hook, which can therefore find them by label, and the ready
    // event waits until both have succeeded.
    if (auto r = impl.create_configured_windows(); !r) return fail(r.error());
    if (impl.setup) {
        if (auto r = impl.setup(*m_handle); !r) return fail(r.error());
    }
    impl.deliver_run_event(RunEvent{RunEventKind::ready, 0});
    return {};
}

void App::run(RunEventHook hook) {
    auto& impl = m_handle->impl();
    // A termination signal takes the ordinary way out, so the exit run event still stops what
    // the program started.
    impl.ws->on_termination_request([this] { m_handle->exit(0); });
    // The result can be dropped because start() has already reported a failure and asked for the
    // end of the process.
    impl.ws->run_loop([this, hook = std::move(hook)]() mutable { (void)start(std::move(hook)); });
    // The loop only ends through end_process(); a window system that returns anyway ends here.
    impl.ws->end_process(0);
    std::fflush(nullptr);
    std::_Exit(0);
}

// --- Builder ---------------------------------------------------------------------------------

Builder::Builder() = default;
Builder::~Builder() = default;

// The order of these calls matters: it sets the order of initialization, page scripts and run
// events.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
    m_window_hook = std::move(hook);
    return *this;
}
Builder& Builder::window_system(std::unique_ptr<WindowSystem> ws) {
    m_ws = std::move(ws);
    return *this;
}

// Moves the plugins, hooks and window system out of the builder, so a builder serves for one
// application.
Result<std::unique_ptr<App>> Builder::build(Context context) {
    std::unique_ptr<AppHandle> handle(new AppHandle());
    handle->m_impl = std::make_unique<AppHandle::Impl>(*handle, std::move(context));
    auto& impl = *handle->m_impl;
    impl.ws = m_ws ? std::shared_ptr<WindowSystem>(std::move(m_ws))
                   : std::shared_ptr<WindowSystem>(make_gtk_window_system());
    // Must exist before the plugins initialize, because they receive the handle and runtime()
    // dereferences this pointer.
    impl.runtime = std::make_unique<Runtime>();
    impl.handler = std::move(m_handler);
    impl.setup = std::move(m_setup);
    impl.window_hook = std::move(m_window_hook);
    handle->m_states = std::move(m_states);
    handle->m_plugins = std::move(m_plugins);

    // Registration order; the single-instance plugin comes first and may end the process here.
    for (auto& plugin : handle->m_plugins) {
        if (auto r = plugin->initialize(*handle); !r)
            return make_error("plugin " + std::string(plugin->name()) + ": " + r.error().message,
                              r.error().code);
    }
    // The window system gets references into the Impl. They stay valid below because only the
    // pointer to the handle moves, not the objects themselves.
    if (auto r = impl.ws->init(impl, impl.context, impl.paths); !r) return r.error();

    auto app = std::unique_ptr<App>(new App());
    app->m_handle = std::move(handle);
    return app;
}

}  // namespace fw

namespace fw {

bool is_local_page(std::string_view url) {
    std::string_view origin = common::linux_page_origin;
    return url.starts_with(origin) && url.size() > origin.size() && url[origin.size()] == '/';
}

std::string page_url(std::string_view url) {
    auto colon = url.find(':');
    // A single character before the colon isn't taken for a scheme. In "index.html#/a:b" the part
    // before the colon contains '#' and '/', so it remains a page path.
    if (colon != std::string_view::npos && colon > 1) {
        bool scheme = true;
        for (char c : url.substr(0, colon))
            scheme = scheme && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                                c == '-' || c == '.');
        if (scheme) return std::string(url);
    }
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    // Leading slashes are gone by now, so "/index.html" and "index.html" give the same address,
    // and an empty url gives the origin with a single slash.
    return std::string(common::linux_page_origin) + "/" + std::string(url);
}

}  // namespace fw
