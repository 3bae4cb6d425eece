// The setup hook as the application runs it: what it takes from the application, and the way out
// of a fatal stop. The steps themselves (setup.cpp) need no application.
#include "events.hpp"
#include "framework/app.hpp"
#include "framework/platform.hpp"
#include "setup.hpp"

SetupEnv setup_env_from(fw::AppHandle& app) {
    SetupEnv env;
    env.resource_dir = app.path().resource_dir();
    env.app_data_dir = app.path().app_data_dir();
    env.user_temp_dir = fw::platform::user_temp_dir();
    env.product_name = app.config().product_name;
    env.shell_pid = fw::platform::current_pid();
    env.null_device = fw::platform::null_device();
    return env;
}

fw::Result<void> setup_app(fw::AppHandle& app, std::shared_ptr<BackendState> backend,
                           std::shared_ptr<TempDirState> temp_dir) {
    remember_app(&app);
    // The framework's own way out: ends the process at once, without running the destructors of
    // statics under the event loop and the runtime's workers.
    return run_setup(setup_env_from(app), *backend, *temp_dir,
                     [&app](int status) { app.terminate(status); });
}
