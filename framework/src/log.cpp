#include "framework/log.hpp"

#include <memory>
#include <mutex>

namespace fw::log {
namespace {

// The sink is swapped rarely and called often: callers copy the shared pointer under the lock and
// call it outside, so a slow sink never blocks set_sink().
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const Sink>& sink_slot() {
    static std::shared_ptr<const Sink> s;
    return s;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error:
            return "ERROR";
        case Level::warn:
            return "WARN";
        case Level::info:
            return "INFO";
        case Level::debug:
            return "DEBUG";
        case Level::trace:
            return "TRACE";
    }
    return "TRACE";
}

void write(Level level, std::string_view target, std::string_view message) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = sink_slot();
    }
    if (sink && *sink) (*sink)(level, target, message);
}

void set_sink(Sink sink) {
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sink_mutex());
    sink_slot() = std::move(next);
}

}  // namespace fw::log
