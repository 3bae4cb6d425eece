// Stop requests on Linux: SIGINT and SIGTERM, blocked everywhere and taken by sigwait.
#include <signal.h>

#include <thread>

#include "platform/signals.hpp"

namespace parcelo::platform {

void on_stop_request(std::function<void()> stop) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread([set, stop = std::move(stop)] {
        int sig = 0;
        sigwait(&set, &sig);
        stop();
    }).detach();
}

}  // namespace parcelo::platform
