// The standalone mail backend: the same entry as backend.jar, without a JVM. SIGINT and SIGTERM
// end it cleanly (running backups are cancelled and their files closed).
#include <signal.h>

#include <thread>

#include "app/backend_main.hpp"

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before any thread starts, so every thread inherits the mask and only the waiter
    // below receives them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer that hangs up mid-write is an error to report, not a reason to end (the JVM that
    // hosts the jar ignores SIGPIPE in the same way).
    signal(SIGPIPE, SIG_IGN);
    std::thread([set] {
        int sig = 0;
        sigwait(&set, &sig);
        parcelo_backend_stop();
    }).detach();
    return parcelo_backend_main(std::vector<std::string>(argv + 1, argv + argc));
}
