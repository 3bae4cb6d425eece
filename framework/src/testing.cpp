/*
 * Stands in for a real window system so that an app can run without a display. Windows are
 * mutex-guarded records of state and of the calls made on them, and posted tasks wait in a queue
 * until pump() runs them on the calling thread. The free functions play the user and the page:
 * they reach the fake through the app handle, call its WindowHost directly, then pump so that
 * follow-up work is done before they return. They need an app built with make_fake(), and a host
 * set by init().
 */
#include "framework/testing.hpp"

#include <common/origins.hpp>
#include <thread>

#include "app_impl.hpp"

namespace fw::testing {

// --- FakeWindow ------------------------------------------------------------------------------

FakeWindow::FakeWindow(WindowOptions options)
    : m_options(std::move(options)), m_visible(m_options.visible), m_focused(m_options.focus) {}

// The caller must already hold m_mutex. The operation is logged before the checks, so refused
// calls show up in operations() too. A destroyed window reports that error even when
// fail_operations() is on.
Result<void> FakeWindow::record(const std::string& op) {
    m_ops.push_back(op);
    if (m_destroyed) return make_error("window `" + m_options.label + "` is destroyed");
    if (m_fail) return make_error("fake failure");
    return {};
}

Result<void> FakeWindow::show() {
    std::lock_guard lock(m_mutex);
    auto r = record("show");
    if (r) m_visible = true;
    return r;
}
Result<void> FakeWindow::hide() {
    std::lock_guard lock(m_mutex);
    auto r = record("hide");
    // A hidden window cannot keep the focus, so both flags drop together.
    if (r) m_visible = false, m_focused = false;
    return r;
}
Result<void> FakeWindow::set_focus() {
    std::lock_guard lock(m_mutex);
    auto r = record("focus");
    if (r) m_focused = true;
    return r;
}
Result<void> FakeWindow::unminimize() {
    std::lock_guard lock(m_mutex);
    auto r = record("unminimize");
    if (r) m_minimized = false;
    return r;
}
bool FakeWindow::is_visible() const {
    std::lock_guard lock(m_mutex);
    return m_visible;
}
std::string FakeWindow::title() const { return m_options.title; }
std::pair<int, int> FakeWindow::inner_size() const { return {m_options.width, m_options.height}; }
Result<void> FakeWindow::eval(const std::string& script) {
    std::lock_guard lock(m_mutex);
    // Scripts are kept apart from the operation log and are stored even for a destroyed window;
    // fail_operations() has no effect here.
    m_scripts.push_back(script);
    if (m_destroyed) return make_error("window `" + m_options.label + "` is destroyed");
    return {};
}
std::vector<std::string> FakeWindow::operations() const {
    std::lock_guard lock(m_mutex);
    return m_ops;
}
std::vector<std::string> FakeWindow::scripts() const {
    std::lock_guard lock(m_mutex);
    return m_scripts;
}
bool FakeWindow::focused() const {
    std::lock_guard lock(m_mutex);
    return m_focused;
}
bool FakeWindow::minimized() const {
    std::lock_guard lock(m_mutex);
    return m_minimized;
}
void FakeWindow::set_minimized(bool m) {
    std::lock_guard lock(m_mutex);
    m_minimized = m;
}
void FakeWindow::fail_operations(bool fail) {
    std::lock_guard lock(m_mutex);
    m_fail = fail;
}
bool FakeWindow::destroyed() const {
    std::lock_guard lock(m_mutex);
    return m_destroyed;
}
void FakeWindow::mark_destroyed() {
    std::lock_guard lock(m_mutex);
    m_destroyed = true;
    m_visible = false;
}

// --- FakeWindowSystem ------------------------------------------------------------------------

Result<void> FakeWindowSystem::init(WindowHost& host, const Context&, const PathResolver&) {
    m_host = &host;
    return {};
}

// A label listed in m_fail_create is refused before a window is made. Labels are not checked for
// duplicates, so a label can be used again after its window is destroyed.
Result<std::shared_ptr<Window>> FakeWindowSystem::create_window(const WindowOptions& options) {
    std::lock_guard lock(m_mutex);
    for (const auto& l : m_fail_create)
        if (l == options.label) return make_error("fake window creation failed");
    auto w = std::make_shared<FakeWindow>(options);
    m_windows.push_back(w);
    return std::shared_ptr<Window>(w);
}

void FakeWindowSystem::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(fn));
}

// Does not block: it returns once the queue is empty, and later tasks wait for the next pump().
void FakeWindowSystem::run_loop(std::function<void()> on_ready) {
    on_ready();
    pump();
}

void FakeWindowSystem::end_process(int code) {
    std::lock_guard lock(m_record->mutex);
    // The first exit code wins. The process goes on running, so a second call must not overwrite
    // what the first one asked for.
    if (!m_record->code) m_record->code = code;
}

// Runs tasks until none are left, including those posted by the tasks themselves, and returns how
// many ran. With two queued tasks of which the first posts one more, the batches are 2 and 1 and
// the result is 3.
std::size_t FakeWindowSystem::pump() {
    std::size_t n = 0;
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(m_mutex);
            // The batch is taken out under the lock but run without it, because a task may call
            // post() or create_window(), which lock the same mutex.
            batch.swap(m_queue);
        }
        if (batch.empty()) return n;
        for (auto& fn : batch) fn(), ++n;
    }
}

// Pumps and tests at least once, even with a zero timeout. The short sleep gives other threads
// time to post their results.
bool FakeWindowSystem::pump_until(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<int> FakeWindowSystem::exit_code() const { return m_record->exit_code(); }

std::shared_ptr<FakeWindow> FakeWindowSystem::window(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    // Searches from the newest window back, so a reused label finds the latest window, not the
    // destroyed one before it.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
        if ((*it)->label() == label) return *it;
    return nullptr;
}

std::vector<std::shared_ptr<FakeWindow>> FakeWindowSystem::created() const {
    std::lock_guard lock(m_mutex);
    return m_windows;
}

// --- helpers ---------------------------------------------------------------------------------

std::unique_ptr<WindowSystem> make_fake(std::shared_ptr<FakeRecord> record) {
    return std::make_unique<FakeWindowSystem>(std::move(record));
}

FakeWindowSystem& fake(AppHandle& app) {
    auto* f = dynamic_cast<FakeWindowSystem*>(app.impl().ws.get());
    if (!f) std::abort();  // the app was not built with make_fake()
    return *f;
}
FakeWindowSystem& fake(App& app) { return fake(app.handle()); }

WindowOptions main_window_options() {
    WindowOptions w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Test App";
    w.width = 1280;
    w.height = 800;
    w.min_width = 1280;
    w.min_height = 800;
    return w;
}

Context test_context(std::vector<WindowOptions> windows) {
    Context c;
    c.config.product_name = "Test App";
    c.config.main_binary_name = "TestApp";
    c.config.version = "1.0.0";
    c.config.identifier = "com.parcelo.test";
    c.config.windows =
        windows.empty() ? std::vector<WindowOptions>{main_window_options()} : std::move(windows);
    c.config.frontend_dist = "../dist";
    return c;
}

bool start(App& app, RunEventHook hook) {
    bool ok = app.start(std::move(hook)).ok();
    // Pumped even when the start failed, so tasks posted up to that point still run.
    fake(app).pump();
    return ok;
}

// Sends a command as the page in the labelled window would, then pumps until the callback has
// answered or the time is up.
InvokeResult invoke(App& app, std::string_view label, std::string name, nlohmann::json args,
                    std::chrono::milliseconds timeout) {
    auto& ws = fake(app);
    auto window = app.handle().get_window(label);
    // Shared with the callback, which may still be called after this function has timed out and
    // returned.
    auto answer = std::make_shared<std::optional<InvokeResult>>();
    acl::CallOrigin origin;
    origin.window_label = std::string(label);
    origin.webview_label = std::string(label);
    origin.url = window ? page_url(static_cast<FakeWindow&>(*window).options().url)
                        : std::string(common::linux_page_origin) + "/index.html";
    origin.local = is_local_page(origin.url);
    nlohmann::json message = {{"cmd", std::move(name)}, {"args", std::move(args)}};
    WindowOptions detached_options;
    detached_options.label = std::string(label);
    // With no window of that label, this unregistered one takes its place, so the host still gets
    // a message that bears the label.
    FakeWindow detached(detached_options);
    Window& target = window ? *window : static_cast<Window&>(detached);
    ws.host()->on_message(target, message.dump(), std::move(origin),
                          [answer](bool ok, const nlohmann::json& v) {
                              InvokeResult r;
                              r.ok = ok;
                              if (ok)
                                  r.value = v;
                              else
                                  r.error = v.is_string() ? v.get<std::string>() : v.dump();
                              *answer = std::move(r);
                          });
    if (!ws.pump_until([&] { return answer->has_value(); }, timeout)) {
        InvokeResult r;
        r.answered = false;
        r.error = "no answer";
        return r;
    }
    return **answer;
}

void destroy(App& app, std::string_view label) {
    auto& ws = fake(app);
    auto w = ws.window(label);
    if (!w || w->destroyed()) return;
    // Marked before the host is told, so a host that looks at the window already sees it
    // destroyed. A second call for the same window returns early above.
    w->mark_destroyed();
    ws.host()->on_window_destroyed(*w);
    ws.pump();
}

// Returns true when a handler prevented the close and the window stays. False means that it was
// destroyed now, or that there was no live window with this label.
bool close(App& app, std::string_view label) {
    auto& ws = fake(app);
    auto w = ws.window(label);
    if (!w || w->destroyed()) return false;
    WindowEvent event(WindowEventKind::close_requested);
    ws.host()->on_window_event(*w, event);
    ws.pump();
    if (event.close_prevented()) return true;
    destroy(app, label);
    return false;
}

// An unknown label reaches no handler, and the event comes back as it was made.
WindowEvent fire(App& app, std::string_view label, WindowEventKind kind) {
    auto& ws = fake(app);
    WindowEvent event(kind);
    if (auto w = ws.window(label)) ws.host()->on_window_event(*w, event);
    ws.pump();
    return event;
}

}  // namespace fw::testing
