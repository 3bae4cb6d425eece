#include "setup.hpp"

#include <cstdio>
#include <system_error>

#include "framework/platform.hpp"
#include "verbatim.hpp"

namespace fs = std::filesystem;
using fw::platform::FileHandle;

namespace {

// The shell's own progress lines go straight to the standard streams, not through the logging
// plugin; each is flushed so the lines keep their order with the backend's and the tests' view.
void print_err(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void print_out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// A file or folder "exists" when its attributes can be read (a broken link does not).
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The backend log: the log file itself, or the null device when it cannot be made, or
// fallback.log when not even that opens.
fw::Result<FileHandle> open_backend_log(const SetupEnv& env, const fs::path& app_data) {
    const fs::path log_path = backend_log_path(app_data, env.shell_pid);
    auto log = fw::platform::open_truncate(log_path);
    if (log) return std::move(log).value();
    print_err("Failed to create log file " + display_path(log_path) + ": " + log.error().message +
              "\n");
    auto null_log = fw::platform::open_truncate(env.null_device);
    if (null_log) return std::move(null_log).value();
    const fs::path fallback = app_data / "fallback.log";
    auto fallback_log = fw::platform::open_truncate(fallback);
    if (fallback_log) return std::move(fallback_log).value();
    return fw::make_error("failed to create fallback log file " + display_path(fallback) + ": " +
                          fallback_log.error().message);
}

// The per-run temporary folder, made anew and for this user alone; failures to delete or create it
// are ignored and the path is stored anyway.
fw::Result<void> recreate_temp_dir(const fs::path& dir, TempDirState& temp_dir) {
    std::error_code ec;
    // Whatever stands there goes, a link as a link (never followed), a dangling one too.
    fs::remove_all(dir, ec);
    fs::create_directories(dir.parent_path(), ec);
    (void)fw::platform::create_private_folder(dir);
    if (auto own = refuse_foreign_folder(dir); !own) return own;
    temp_dir.set(dir);
    return {};
}

// The paths as found, in their display form: a long-path prefix stays in place here, while the
// launch gets them without it.
fw::Result<void> write_header(FileHandle& header, const SetupEnv& env, const fs::path& app_data,
                              const InstallLayout& layout) {
    const std::string text = "Resource Dir: " + display_path(env.resource_dir.value()) + "\n" +
                             "Java Exe: " + display_path(layout.java) + "\n" +
                             "JAR Path: " + display_path(layout.jar) + "\n" +
                             "Working Dir: " + display_path(app_data) + "\n";
    auto written = header.write_all(text);
    if (!written) return fw::make_error("failed to write log header: " + written.error().message);
    return {};
}

}  // namespace

// What the per-run folder holds steers the pages (the port file names the server they send
// passwords to), so a folder that someone else made in a shared temporary folder, and that could
// not be deleted, is refused. Windows: a folder under the user's own temporary folder inherits its
// owner-only ACL; only a link or a file in its place is refused.
fw::Result<void> refuse_foreign_folder(const fs::path& dir) {
    if (fw::platform::folder_owner(dir) != fw::platform::FolderOwner::other) return {};
    return fw::make_error("per-run temporary folder " + display_path(dir) +
                          " is not a private folder of this user");
}

fs::path per_run_temp_dir(const fs::path& user_temp,
                          const std::optional<std::string>& product_name) {
    return user_temp / fw::platform::path_from_text(product_name.value_or("Norlume App"));
}

fs::path backend_log_path(const fs::path& app_data_dir, std::uint32_t shell_pid) {
    return app_data_dir / ("backend_" + std::to_string(shell_pid) + ".log");
}

InstallLayout find_install_layout(const fs::path& resource_dir) {
    const fs::path resources = resource_dir / "resources";
    const fs::path java_tail = fs::path("jdk") / "bin" / fw::platform::java_launcher_name();
    InstallLayout layout;
    layout.java =
        path_exists(resources / java_tail) ? resources / java_tail : resource_dir / java_tail;
    layout.jar = path_exists(resources / "backend.jar") ? resources / "backend.jar"
                                                        : resource_dir / "backend.jar";
    return layout;
}

// The backend's options are fixed. The two trust-store options name the Windows root store; the
// backend does its TLS in native code against the system roots, so on Linux they change nothing.
std::vector<std::string> backend_arguments(const std::string& port_dir_text,
                                           const std::string& jar_text) {
    return {
        "-Xms128m",
        "-Xmx1024m",
        "-XX:+UseG1GC",
        "-Dapp.port.dir=" + port_dir_text,
        "-Djavax.net.ssl.trustStoreType=Windows-ROOT",
        "-Djavax.net.ssl.trustStore=NUL",
        "-Dhttps.protocols=TLSv1.2,TLSv1.3",
        "-Djdk.tls.client.protocols=TLSv1.2,TLSv1.3",
        "-Djava.net.preferIPv4Stack=true",
        "-Dsun.net.http.allowRestrictedHeaders=true",
        "-jar",
        jar_text,
    };
}

fw::Result<void> prepare_and_launch(const SetupEnv& env, BackendState& backend,
                                    TempDirState& temp_dir) {
    if (!env.resource_dir) {
        return fw::make_error("failed to get resource dir: " + env.resource_dir.error().message);
    }
    const fs::path& resource_dir = env.resource_dir.value();
    const fs::path resources = resource_dir / "resources";
    if (path_exists(resources)) fw::platform::hide_folder(resources);

    if (!env.app_data_dir) {
        return fw::make_error("failed to get app data dir: " + env.app_data_dir.error().message);
    }
    const fs::path& app_data = env.app_data_dir.value();
    std::error_code ec;
    fs::create_directories(app_data, ec);
    if (ec) return fw::make_error("failed to create app data dir: " + ec.message());

    auto log = open_backend_log(env, app_data);
    if (!log) return log.error();
    auto header = log->duplicate();
    if (!header) return fw::make_error("failed to clone log file: " + header.error().message);

    // The user's temporary folder is the platform's; without one there is no safe place for the
    // port files.
    if (!env.user_temp_dir) {
        return fw::make_error("failed to get temp dir: " + env.user_temp_dir.error().message);
    }
    const fs::path run_dir = per_run_temp_dir(env.user_temp_dir.value(), env.product_name);
    if (auto made = recreate_temp_dir(run_dir, temp_dir); !made) return made;

    const InstallLayout layout = find_install_layout(resource_dir);
    const std::string java_text = strip_verbatim_prefix(layout.java);
    const std::string jar_text = strip_verbatim_prefix(layout.jar);
    auto written = write_header(*header, env, app_data, layout);
    if (!written) return written;

    auto child_out = log->duplicate();
    if (!child_out) {
        return fw::make_error("failed to clone log file for stdout: " + child_out.error().message);
    }
    fw::platform::ProcessSpec launch;
    launch.program = fw::platform::path_from_text(java_text);
    launch.args = backend_arguments(remove_verbatim_markers(display_path(run_dir)), jar_text);
    launch.working_dir = app_data;
    launch.stdout_handle = &child_out.value();
    launch.stderr_handle = &log.value();
    launch.no_window = true;
    // The shell never watches or restarts its backend, but the backend must not outlive it: an
    // orphan would answer on its port and share the account database with the next start's.
    // The hook runs on the main thread, which lives as long as the shell.
    launch.end_with_parent = true;

    auto child = fw::platform::spawn(launch);
    if (child) {
        auto guard = backend.lock();
        guard.value() = std::move(child).value();
        print_out("Backend process started.\n");
    } else {
        const std::string& why = child.error().message;
        print_err("Failed to spawn backend process: " + why + "\n");
        auto critical =
            header->write_all("CRITICAL: Failed to spawn backend process: " + why + "\n");
        if (!critical) {
            return fw::make_error("failed to write to log file: " + critical.error().message);
        }
    }
    // The header handle and the shell's copies of the child's handles close here; the backend
    // keeps its own.
    return {};
}

fw::Result<void> run_setup(const SetupEnv& env, BackendState& backend, TempDirState& temp_dir,
                           const std::function<void(int)>& exit_process) {
    auto done = prepare_and_launch(env, backend, temp_dir);
    if (!done) {
        print_err(done.error().message + "\n");
        exit_process(kSetupFatalStatus);
    }
    return {};
}
