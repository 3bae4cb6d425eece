#include "api/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace parcelo::api {

common::Result<void> show_folder(const std::filesystem::path& folder) {
    const char* configured = std::getenv("PARCELO_OPENER");
    std::string program = configured && *configured ? configured : "xdg-open";
    std::string target = folder.string();
    // A target starting with "-" would read as an option of the opener; paths here are absolute.
    if (target.empty() || target.front() != '/')
        return common::make_error("Only absolute folder paths can be opened.", 400);
    char* argv[] = {program.data(), target.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The opener starts with default signals: the backend blocks SIGTERM/SIGINT for its waiter
    // thread and ignores SIGPIPE, and both would otherwise be inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return common::make_error(
            "The file manager could not be started (" + program + ": " + std::strerror(rc) + ").",
            500);
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return {};
}

}  // namespace parcelo::api
