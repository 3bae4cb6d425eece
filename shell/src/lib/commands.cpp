/*
 * Answers commands sent by the frontend: dispatch_command finds the handler for a name in a fixed
 * table and runs it, and the handler settles the request by resolving or rejecting it. Most
 * handlers do so before they return, but the port lookup continues as a coroutine on the runtime's
 * executor and may answer later. Failures of side effects such as logging or opening a folder are
 * dropped, so the frontend still gets a normal answer.
 */
#include "commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>
#include <string_view>

#include "events.hpp"
#include "framework/platform.hpp"
#include "framework/plugins/opener.hpp"
#include "port_lookup.hpp"

namespace fs = std::filesystem;

std::string read_config_text(const std::optional<std::string>& product_name) {
    // The shipped name needs no escaping; escaping keeps any other name a valid JSON object.
    const nlohmann::json name = product_name.value_or("Confirm Exit");
    // dump() adds the surrounding quotes itself. The replace handler substitutes invalid UTF-8, on
    // which the default handler would throw.
    return "{\"appName\": " + name.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}";
}

// Logging is best effort: without a folder, or when the file cannot be opened, the message is
// dropped. The file is opened anew for each message, and level "warn" with text "x" appends the
// line "[warn] x".
void append_frontend_log(TempDirState& temp_dir, const std::string& level,
                         const std::string& message) {
    const std::optional<fs::path> folder = temp_dir.get();
    if (!folder) return;
    auto log = fw::platform::open_append(*folder / "frontend.log");
    if (log) (void)log->write_all("[" + level + "] " + message + "\n");
}

namespace {

// Both arguments are checked before anything is written. Without the folder state nothing is
// logged, yet the command still resolves.
void frontend_log(const fw::InvokePtr& invoke) {
    auto level = invoke->string_arg("level");
    if (!level) return invoke->reject(level.error().message);
    auto message = invoke->string_arg("message");
    if (!message) return invoke->reject(message.error().message);
    if (auto temp_dir = invoke->app().state<fs::path>()) {
        append_frontend_log(*temp_dir, level.value(), message.value());
    }
    invoke->resolve();
}

void read_config(const fw::InvokePtr& invoke) {
    invoke->resolve(read_config_text(invoke->app().config().product_name));
}

void open_logs(const fw::InvokePtr& invoke) {
    fw::AppHandle& app = invoke->app();
    auto dir = app.path().app_data_dir();
    if (dir) {
        const std::string path = fw::platform::native_text(dir.value());
        // The plugin is preferred and the platform call is the fallback when it is not installed.
        if (auto* opener = app.plugin<fw::plugins::Opener>()) {
            (void)opener->open_path(path);
        } else {
            (void)fw::platform::open_with_system(path);
        }
    }
    invoke->resolve();
}

void force_exit(const fw::InvokePtr& invoke) {
    // Answered first, because the next call begins the shutdown.
    invoke->resolve();
    invoke->app().exit(0);
}

void show_exit_dialog(const fw::InvokePtr& invoke) {
    if (auto window = invoke->app().get_window(kExitWindowLabel)) {
        (void)window->show();
        (void)window->set_focus();
    }
    invoke->resolve();
}

void close_exit_dialog(const fw::InvokePtr& invoke) {
    // Hidden rather than closed, so that show_exit_dialog can find the same window by its label
    // again.
    if (auto window = invoke->app().get_window(kExitWindowLabel)) (void)window->hide();
    invoke->resolve();
}

void open_devtools(const fw::InvokePtr& invoke) {
    (void)invoke->window();
    invoke->resolve();
}

// Takes the invoke by value so that the coroutine holds its own pointer; a reference could dangle
// once get_backend_port has returned.
asio::awaitable<void> answer_backend_port(fw::InvokePtr invoke) {
    auto backend = invoke->app().state<fw::platform::Child>();
    auto temp_dir = invoke->app().state<fs::path>();
    auto port = co_await find_backend_port(std::move(backend), std::move(temp_dir));
    if (port) {
        invoke->resolve(port.value());
    } else {
        invoke->reject(port.error().message);
    }
}

void get_backend_port(const fw::InvokePtr& invoke) {
    // asio::detached discards the outcome of the coroutine, so success and failure both have to be
    // answered inside it.
    asio::co_spawn(invoke->app().runtime().executor(), answer_backend_port(invoke), asio::detached);
}

struct Command {
    std::string_view name;
    void (*run)(const fw::InvokePtr&);
};

// A new command needs a handler and a row here; names are matched exactly, including case.
constexpr Command kCommands[] = {
    {"get_backend_port", get_backend_port},
    {"frontend_log", frontend_log},
    {"read_config", read_config},
    {"open_logs", open_logs},
    {"force_exit", force_exit},
    {"show_exit_dialog", show_exit_dialog},
    {"close_exit_dialog", close_exit_dialog},
    {"open_devtools", open_devtools},
};

}  // namespace

// True means that a handler was run, even if it rejected the request. On false nothing has
// answered the invoke, which is left to the caller.
bool dispatch_command(const fw::InvokePtr& invoke) {
    const std::string& name = invoke->name();
    for (const Command& command : kCommands) {
        // Length first, then byte for byte.
        if (command.name.size() == name.size() && command.name == name) {
            command.run(invoke);
            return true;
        }
    }
    return false;
}
