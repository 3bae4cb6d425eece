#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app_context.hpp"
#include "commands.hpp"
#include "events.hpp"
#include "framework/platform.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/shell.hpp"
#include "setup.hpp"
#include "states.hpp"

std::optional<fw::Context> build_context_on_thread(const std::function<fw::Context()>& build,
                                                   std::size_t stack_size) {
    std::optional<fw::Context> context;
    std::string panic;
    auto ran = fw::platform::run_on_thread(stack_size, "generated-ctx", [&] {
        try {
            context = build();
        } catch (const std::exception& e) {
            panic = e.what();
        } catch (...) {
            panic = "unknown error";
        }
    });
    if (!ran) {
        std::cerr << "unable to create thread with 8MiB stack: " << ran.error().message
                  << std::endl;
        return std::nullopt;
    }
    if (!context) {
        std::cerr << "the generated application context panicked during its creation: " << panic
                  << std::endl;
        return std::nullopt;
    }
    return context;
}

void on_second_instance(fw::AppHandle& app, const std::vector<std::string>&, const std::string&) {
    auto main = app.get_window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

int run_with(RunOptions options) {
    auto backend = std::make_shared<BackendState>();
    auto temp_dir = std::make_shared<TempDirState>();

    fw::Builder builder;
    builder.plugin(std::make_unique<fw::plugins::SingleInstance>(
        on_second_instance,
        options.single_instance.value_or(fw::plugins::SingleInstance::Options{})));
    builder.plugin(std::make_unique<fw::plugins::Logging>(
        options.logging.value_or(fw::plugins::Logging::Options{})));
    builder.plugin(std::make_unique<fw::plugins::Dialog>());
    builder.plugin(std::make_unique<fw::plugins::Shell>());
    builder.plugin(std::make_unique<fw::plugins::Opener>(true));
    builder.manage(backend).manage(temp_dir);
    builder.invoke_handler(dispatch_command);
    builder.setup(
        [backend, temp_dir](fw::AppHandle& app) { return setup_app(app, backend, temp_dir); });
    builder.on_window_event([backend](fw::Window& window, fw::WindowEvent& event) {
        handle_window_event(window, event, backend);
    });

    std::function<fw::Context()> build = std::move(options.build_context);
    if (!build) {
        build = [assets = fw::embedded_assets()]() mutable {
            return parcelo::shell::build_app_context(std::move(assets));
        };
    }
    auto context = build_context_on_thread(build, options.context_stack_size);
    if (!context) return kRunFatalStatus;

    if (options.window_system) builder.window_system(options.window_system());
    auto app = builder.build(std::move(*context));
    if (!app) {
        if (app.error().code == fw::plugins::SingleInstance::handed_over_code) return 0;
        std::cerr << "error while building the application: " << app.error().message << std::endl;
        return kRunFatalStatus;
    }

    fw::RunEventHook run_hook = [backend, temp_dir](fw::AppHandle& handle,
                                                    const fw::RunEvent& event) {
        handle_run_event(handle, event, backend, temp_dir);
    };
    if (options.run_loop) {
        options.run_loop(*app.value(), std::move(run_hook));
        return 0;
    }
    app.value()->run(std::move(run_hook));
}

void run() {
    int status = run_with(RunOptions{});
    std::fflush(nullptr);
    std::exit(status);
}

void app_main() { run(); }
