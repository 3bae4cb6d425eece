// The setup hook: prepares the folders and the backend log, then starts the mail backend.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "states.hpp"

namespace fw {
class AppHandle;
}

// Exit status of a fatal stop in the setup hook; the same as the fatal stops of `run`.
inline constexpr int kSetupFatalStatus = 101;

// What the setup hook takes from the application and the platform. `setup_app` fills it from the
// AppHandle; tests fill it by hand with a made-up install layout and throw-away folders.
struct SetupEnv {
    fw::Result<std::filesystem::path> resource_dir = fw::make_error("no resource dir");
    fw::Result<std::filesystem::path> app_data_dir = fw::make_error("no app data dir");
    fw::Result<std::filesystem::path> user_temp_dir = fw::make_error("no temp dir");
    std::optional<std::string> product_name;
    std::uint32_t shell_pid = 0;
    std::filesystem::path null_device;
};

// setup_hook.cpp, with setup_app.
SetupEnv setup_env_from(fw::AppHandle& app);

// The per-run temporary folder: the user's temporary folder joined with the product name.
std::filesystem::path per_run_temp_dir(const std::filesystem::path& user_temp,
                                       const std::optional<std::string>& product_name);
// Refuses a folder that is there but not a folder of this user alone (a link, someone else's, or
// writable by others); a missing folder passes.
fw::Result<void> refuse_foreign_folder(const std::filesystem::path& dir);
// "backend_<pid>.log" in the application-data folder.
std::filesystem::path backend_log_path(const std::filesystem::path& app_data_dir,
                                       std::uint32_t shell_pid);

struct InstallLayout {
    std::filesystem::path java;
    std::filesystem::path jar;
};
// Each item inside `resources` when it exists there, else beside the executable (untested).
InstallLayout find_install_layout(const std::filesystem::path& resource_dir);

// The backend's arguments after the program itself, in their fixed order.
std::vector<std::string> backend_arguments(const std::string& port_dir_text,
                                           const std::string& jar_text);

// Steps of the hook. An error is a fatal stop: its message is what goes to standard error.
fw::Result<void> prepare_and_launch(const SetupEnv& env, BackendState& backend,
                                    TempDirState& temp_dir);

// The hook itself. A fatal stop writes its message to standard error and calls `exit_process`
// with kSetupFatalStatus (the application's terminate unless a test replaces it); otherwise it
// always succeeds.
fw::Result<void> setup_app(fw::AppHandle& app, std::shared_ptr<BackendState> backend,
                           std::shared_ptr<TempDirState> temp_dir);
fw::Result<void> run_setup(const SetupEnv& env, BackendState& backend, TempDirState& temp_dir,
                           const std::function<void(int)>& exit_process);
