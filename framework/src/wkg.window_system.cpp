// The window system on GTK 3 and WebKitGTK 4.1: one web context for every window (persistent
// web-site data under the application-data folder, so local storage survives restarts), the
// "parcelo" URI scheme served from the embedded table, the "ipc" script message handler with
// reply, and the page scripts at document start.
//
// WebKit tells the handler nothing about the frame that posted, and gives window.webkit's
// handlers to every frame of the world they are registered in, sub-frames of any origin included.
// So the handler lives in a script world of its own whose only script is the bridge's relay,
// injected into the main frame alone; the relay reports the address of the document that called.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <common/origins.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/log.hpp"
#include "framework/page_scripts.hpp"
#include "framework/window_system.hpp"

namespace fw {
namespace {

constexpr std::string_view log_target = "fw::webview";
// The script world of the command bridge's relay and of the "ipc" handler, out of the pages' reach.
constexpr const char* bridge_world = "parcelo-bridge";

// Our pages are flat: no 3D, no video, no canvas. WebKit's GL compositor redraws the whole
// scene for every frame of an animation, and without a GPU (software GL, as on a virtual
// display or a machine without drivers) the welcome page's moving strip of providers over the
// fixed background then keeps about nine cores busy. Painting on the processor redraws only
// what changed: the same motion for a fraction of one core. The one thing it does not draw is
// backdrop-filter (the cards' blur of the background behind their 85 % white), which is barely
// visible there.
void paint_without_compositing(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

class GtkWindowSystem;

// The string property `name` of a script object; empty when there is none.
std::string string_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return {};
    JSCValue* property = jsc_value_object_get_property(object, name);
    std::string out;
    if (jsc_value_is_string(property)) {
        char* text = jsc_value_to_string(property);
        out = text ? text : "";
        g_free(text);
    }
    g_object_unref(property);
    return out;
}

class GtkWebWindow final : public Window {
public:
    GtkWebWindow(GtkWindowSystem& ws, WindowOptions options)
        : m_ws(ws), m_options(std::move(options)) {}
    ~GtkWebWindow() override {
        if (m_ucm) {
            // The content manager may outlive this object inside WebKit: no late message may
            // reach a deleted window.
            g_signal_handlers_disconnect_by_data(m_ucm, this);
            g_object_unref(m_ucm);
        }
    }

    const std::string& label() const override { return m_options.label; }
    Result<void> show() override {
        if (!m_window) return gone();
        gtk_widget_show(m_window);
        return {};
    }
    Result<void> hide() override {
        if (!m_window) return gone();
        gtk_widget_hide(m_window);
        return {};
    }
    Result<void> set_focus() override {
        if (!m_window) return gone();
        // Focusing is refused for a hidden window, because gtk_window_present would show it as a
        // side effect.
        if (!gtk_widget_get_visible(m_window)) return make_error("the window is not visible");
        GdkWindow* gdk = gtk_widget_get_window(m_window);
        if (gdk)
            gdk_window_focus(gdk, gtk_get_current_event_time());
        else
            gtk_window_present(GTK_WINDOW(m_window));
        return {};
    }
    Result<void> unminimize() override {
        if (!m_window) return gone();
        gtk_window_deiconify(GTK_WINDOW(m_window));
        return {};
    }
    bool is_visible() const override { return m_window && gtk_widget_get_visible(m_window); }
    std::string title() const override {
        if (!m_window) return {};
        const char* t = gtk_window_get_title(GTK_WINDOW(m_window));
        // GTK returns null when no title was set, and a std::string must not be built from null.
        return t ? t : "";
    }
    std::pair<int, int> inner_size() const override {
        int w = 0, h = 0;
        if (m_window) gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
        return {w, h};
    }
    Result<void> eval(const std::string& script) override {
        if (!m_view) return gone();
        // No callback is given, so success means that the script was handed to WebKit, not that it
        // ran without an error.
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        return {};
    }
    void* native_handle() const override { return m_window; }

    Result<void> build(WebKitWebContext* context, const std::vector<std::string>& scripts,
                       bool automation);
    WebKitWebView* view() const { return m_view; }

private:
    Error gone() const { return make_error("window `" + m_options.label + "` is destroyed"); }
    acl::CallOrigin origin(std::string url) const;
    void apply_options();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
    static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self);

    GtkWindowSystem& m_ws;
    WindowOptions m_options;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_ucm = nullptr;
};

// Owns what the windows share: the web context, the script context for replies and the list of
// live windows. init() must come first, since create_window uses the context and the host that it
// sets.
class GtkWindowSystem final : public WindowSystem {
public:
    ~GtkWindowSystem() override {
        if (m_jsc) g_object_unref(m_jsc);
        if (m_context) g_object_unref(m_context);
    }

    Result<void> init(WindowHost& host, const Context& context, const PathResolver& paths) override;
    Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
    void post(std::function<void()> fn) override;
    void run_loop(std::function<void()> on_ready) override;
    // Ends the gtk_main call in run_loop, so it must be called while that loop is running.
    void quit() override { gtk_main_quit(); }
    void end_process(int code) override {
        // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output
        // is written out first.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // Must be set before run_loop, which installs the signal handlers only if a function is there
    // by then.
    void on_termination_request(std::function<void()> fn) override {
        m_on_termination = std::move(fn);
    }

    WindowHost& host() { return *m_host; }
    JSCContext* jsc() { return m_jsc; }
    // Drops the list's reference, found by address. If nobody else holds the window, this deletes
    // it, so the caller must not touch it afterwards.
    void forget(GtkWebWindow* w) {
        std::erase_if(m_windows, [&](const auto& p) { return p.get() == w; });
    }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);

    WindowHost* m_host = nullptr;
    WebKitWebContext* m_context = nullptr;
    JSCContext* m_jsc = nullptr;  // makes the reply values of the ipc handler
    bool m_automation = false;
    std::string m_product;
    SemVer m_version;
    std::function<void()> m_on_termination;
    // The window system keeps each window alive until GTK destroys it.
    std::vector<std::shared_ptr<GtkWebWindow>> m_windows;
};

// --- GtkWebWindow ----------------------------------------------------------------------------

// `url` is the address of the document that called, as the relay read it; the view's own
// address says nothing about which document that was.
acl::CallOrigin GtkWebWindow::origin(std::string url) const {
    acl::CallOrigin o;
    o.window_label = m_options.label;
    o.webview_label = m_options.label;
    o.url = std::move(url);
    o.local = is_local_page(o.url);
    return o;
}

// Needs both m_window and m_view, and runs before the window is shown: the visual chosen for
// transparency has to be in place when GTK creates the underlying native window.
void GtkWebWindow::apply_options() {
    GtkWindow* win = GTK_WINDOW(m_window);
    const auto& o = m_options;
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    GdkGeometry geometry{};
    int hints = 0;
    // One given side is enough to set the hint, and the other side gets a value that does not
    // limit it. A minimum width of 800 alone gives 800 by 0; a maximum width of 800 alone gives
    // 800 by G_MAXSHORT.
    if (o.min_width || o.min_height) {
        geometry.min_width = o.min_width.value_or(0);
        geometry.min_height = o.min_height.value_or(0);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (o.max_width || o.max_height) {
        geometry.max_width = o.max_width.value_or(G_MAXSHORT);
        geometry.max_height = o.max_height.value_or(G_MAXSHORT);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(hints));
    gtk_window_set_resizable(win, o.resizable);
    gtk_window_set_decorated(win, o.decorations);
    gtk_window_set_deletable(win, o.closable);
    gtk_window_set_keep_above(win, o.always_on_top);
    // Above and below exclude each other; when both options are set, above wins.
    gtk_window_set_keep_below(win, o.always_on_bottom && !o.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
    gtk_window_set_focus_on_map(win, o.focus);
    if (o.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (o.maximized) gtk_window_maximize(win);
    if (o.fullscreen) gtk_window_fullscreen(win);
    if (o.transparent) {
        // An RGBA visual for the window and a clear web-view background; the page paints the
        // rest. A compositor is needed for the clear parts to show what lies below.
        GdkScreen* screen = gtk_widget_get_screen(m_window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_view, &clear);
    }
}

Result<void> GtkWebWindow::build(WebKitWebContext* context, const std::vector<std::string>& scripts,
                                 bool automation) {
    m_ucm = webkit_user_content_manager_new();
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        std::string(page_script("bridge_relay")).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_ucm, relay);
    webkit_user_script_unref(relay);
    for (const auto& source : scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_ucm, script);
        webkit_user_script_unref(script);
    }
    g_signal_connect(m_ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(m_ucm, "ipc",
                                                                                bridge_world))
        return make_error("cannot register the command bridge");

    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", m_ucm,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    // A web view asks for no size of its own; GTK then gives a fixed-size window a 200-pixel
    // minimum height unless the view asks for something, so ask for the least.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), 1, 1);
    paint_without_compositing(m_view);
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    apply_options();

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus), this);

    webkit_web_view_load_uri(m_view, page_url(m_options.url).c_str());
    gtk_widget_show(GTK_WIDGET(m_view));
    if (m_options.visible) {
        if (m_options.focus)
            gtk_window_present(GTK_WINDOW(m_window));
        else
            gtk_widget_show(m_window);
    }
    return {};
}

// Asks the host before closing. TRUE stops GTK here and the window stays; FALSE lets the default
// handler destroy it, which leads on to on_destroy.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    WindowEvent event(WindowEventKind::close_requested);
    w->m_ws.host().on_window_event(*w, event);
    return event.close_prevented() ? TRUE : FALSE;
}

// The order matters: the handlers are cut off, the pointers are cleared, the host is told while
// the object still exists, and the list lets go of it last. A host that calls show() or eval()
// during the notice gets the gone() error and does not reach a dying widget.
void GtkWebWindow::on_destroy(GtkWidget* widget, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // Neither the dying widget nor the bridge may call into this object once it is forgotten.
    g_signal_handlers_disconnect_by_data(widget, w);
    if (w->m_ucm) g_signal_handlers_disconnect_by_data(w->m_ucm, w);
    w->m_window = nullptr;
    w->m_view = nullptr;
    w->m_ws.host().on_window_destroyed(*w);
    w->m_ws.forget(w);  // may delete w
}

// Serves both focus signals, and the event's in field tells which one it was. FALSE lets GTK go on
// with its own focus handling.
gboolean GtkWebWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    WindowEvent e(event->in ? WindowEventKind::focused : WindowEventKind::unfocused);
    w->m_ws.host().on_window_event(*w, e);
    return FALSE;
}

gboolean GtkWebWindow::on_ipc(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // Only the relay can post here, always as {url, message}.
    std::string url = string_property(value, "url");
    if (url.empty()) {
        webkit_script_message_reply_return_error_message(reply, "a call without its page address");
        return TRUE;
    }
    std::string message = string_property(value, "message");
    // The reply is answered later, maybe after the page is gone; both references go with the
    // last copy of the callback.
    struct Hold {
        Hold(WebKitScriptMessageReply* r, JSCContext* c)
            : reply(webkit_script_message_reply_ref(r)), jsc(JSC_CONTEXT(g_object_ref(c))) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(jsc);
        }
        WebKitScriptMessageReply* reply;
        JSCContext* jsc;
    };
    auto hold = std::make_shared<Hold>(reply, w->m_ws.jsc());
    w->m_ws.host().on_message(
        *w, message, w->origin(std::move(url)), [hold](bool ok, const nlohmann::json& v) {
            nlohmann::json answer = ok ? nlohmann::json{{"ok", true}, {"value", v}}
                                       : nlohmann::json{{"ok", false}, {"error", v}};
            std::string text =
                answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            JSCValue* s = jsc_value_new_string(hold->jsc, text.c_str());
            webkit_script_message_reply_return_value(hold->reply, s);
            g_object_unref(s);
        });
    return TRUE;
}

// --- GtkWindowSystem -------------------------------------------------------------------------

Result<void> GtkWindowSystem::init(WindowHost& host, const Context& context,
                                   const PathResolver& paths) {
    // Prepares what the windows share. A missing display is an error, but a missing data folder is
    // not: the program then runs with a context that keeps nothing on disk.
    m_host = &host;
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    m_product = context.config.product_name.value_or(context.config.identifier);
    m_version = context.package.version;

    // One fixed origin and a persistent data folder: the pages' local storage survives restarts.
    auto data = paths.app_data_dir();
    if (data) {
        std::string base = (*data / "webview" / "data").string();
        std::string cache = (*data / "webview" / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        m_context = webkit_web_context_new_with_website_data_manager(manager);
        // The web context holds its own reference to the manager.
        g_object_unref(manager);
    } else {
        log::warn(log_target,
                  "no application-data folder, web-site data is not kept: " + data.error().message);
        m_context = webkit_web_context_new_ephemeral();
    }
    std::string scheme(common::page_scheme);
    // The handler gets this object as plain data, so the window system must outlive the requests
    // made through the context.
    webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    // Secure makes WebKit treat these pages like https ones, so features limited to secure
    // contexts work. CORS-enabled lets cross-origin requests to the scheme go through the usual
    // CORS checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    const char* automation = std::getenv("PARCELO_AUTOMATION");
    // Only the exact value 1 turns automation on. The result is kept in m_automation because each
    // view must be told when it is built.
    m_automation = automation && std::string_view(automation) == "1";
    webkit_web_context_set_automation_allowed(m_context, m_automation ? TRUE : FALSE);
    if (m_automation)
        g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);

    m_jsc = jsc_context_new();

    const Icon& icon = context.default_window_icon;
    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                      int(icon.height), int(icon.width) * 4);
        gtk_window_set_default_icon(pixbuf);
        // GTK and the pixbuf hold their own references, so both local ones can be released at
        // once.
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    return {};
}

Result<std::shared_ptr<Window>> GtkWindowSystem::create_window(const WindowOptions& options) {
    auto w = std::make_shared<GtkWebWindow>(*this, options);
    // The window joins the list only after a successful build. On an error the local pointer is
    // the last one, and the half-built window is deleted on return.
    if (auto r = w->build(m_context, m_host->page_scripts(), m_automation); !r) return r.error();
    m_windows.push_back(w);
    return std::shared_ptr<Window>(w);
}

// Hands a function to the main loop and may be called from any thread. The function moves to the
// heap because GLib carries just one pointer; the destroy callback frees it after the run, or
// without a run if the source is removed first.
void GtkWindowSystem::post(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkWindowSystem::run_loop(std::function<void()> on_ready) {
    if (m_on_termination) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            // GLib calls this from the main loop and not inside the signal handler, so logging and
            // arbitrary code are allowed here.
            g_unix_signal_add(
                signal,
                [](gpointer self) -> gboolean {
                    auto* ws = static_cast<GtkWindowSystem*>(self);
                    log::info(log_target, "asked to end by a signal");
                    if (ws->m_on_termination) ws->m_on_termination();
                    // Keeps the handler installed, so a second signal calls the function again and
                    // does not fall back to the default action of killing the process.
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
    }
    // Posted rather than called directly, so that it runs inside gtk_main and may already call
    // quit().
    post(std::move(on_ready));
    gtk_main();
}

// Answers a page request from the host's assets. The path given to the host is what follows the
// origin, with its leading slash and any query.
void GtkWindowSystem::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* ws = static_cast<GtkWindowSystem*>(self);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view origin = common::linux_page_origin;
    // A matching prefix is not enough, as the host name could go on after it. The origin followed
    // by /index.html passes, and so does the bare origin, which gives an empty path; the origin
    // followed by x.html is refused.
    if (!uri.starts_with(origin) ||
        (uri.size() > origin.size() &&
         std::string_view("/?#").find(uri[origin.size()]) == std::string_view::npos)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s",
                                    std::string(uri).c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    AssetResponse answer = ws->host().on_asset_request(uri.substr(origin.size()));

    // The body is copied, because WebKit may read the stream after answer has gone out of scope.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, guint(answer.status),
                                          answer.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    // fetch() reads the type from the headers, not from the response's content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds what it still needs by now, so the local references to the response, the
    // stream and the bytes are dropped.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Runs when a driver opens a session. It reports the program's name and version, then connects the
// handler that gives the session its view.
void GtkWindowSystem::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                            gpointer self) {
    auto* ws = static_cast<GtkWindowSystem*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, ws->m_product.c_str());
    webkit_application_info_set_version(info, guint64(ws->m_version.major),
                                        guint64(ws->m_version.minor), guint64(ws->m_version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
    log::debug(log_target, "automation session started");
}

WebKitWebView* GtkWindowSystem::on_automation_create_web_view(WebKitAutomationSession*,
                                                              gpointer self) {
    // The session drives the program's own main window; it never opens windows of its own.
    auto* ws = static_cast<GtkWindowSystem*>(self);
    auto w = ws->host().automation_window();
    // The cast relies on create_window making only GtkWebWindow objects. Without a window for
    // automation, or after GTK has destroyed it, the result is null.
    return w ? static_cast<GtkWebWindow*>(w.get())->view() : nullptr;
}

}  // namespace

// The class is private to this source, so callers get it through the WindowSystem interface and
// must call init() before anything else.
std::unique_ptr<WindowSystem> make_gtk_window_system() {
    return std::make_unique<GtkWindowSystem>();
}

}  // namespace fw
