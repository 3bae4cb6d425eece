// The framework's own log records. They reach the logging plugin's sinks (standard output and its
// file) once that plugin is registered; before that they are dropped.
#pragma once

#include <functional>
#include <string_view>

namespace fw::log {

enum class Level { error, warn, info, debug, trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view m) { write(Level::error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::info, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::debug, target, m); }
inline void trace(std::string_view target, std::string_view m) { write(Level::trace, target, m); }

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
// Installs the one sink (the logging plugin does this); thread-safe.
void set_sink(Sink sink);

}  // namespace fw::log
