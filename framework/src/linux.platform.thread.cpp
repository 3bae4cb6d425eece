// A thread with a stack of a chosen size on Linux (std::thread cannot choose one).
#include <pthread.h>

#include <cstring>

#include "framework/platform.hpp"

namespace fw::platform {
namespace {

struct Job {
    const char* name;
    const std::function<void()>* work;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    pthread_setname_np(pthread_self(), job->name);
    (*job->work)();
    return nullptr;
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_size, const char* name,
                           const std::function<void()>& work) {
    Job job{name, &work};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread{};
    if (err == 0) err = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) return make_error(std::strerror(err), err);
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace fw::platform
