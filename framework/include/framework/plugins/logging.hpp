// The logging plugin: the framework's log records, every level, to standard output and to
// "<local app data>/<identifier>/logs/<product name>.log". Lines are
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC. Before a write that would take the file
// past the size limit the file is deleted and started anew, so there is only ever one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/log.hpp"
#include "framework/plugin.hpp"

namespace fw::plugins {

class Logging final : public Plugin {
public:
    struct Options {
        std::uintmax_t max_file_size = 40000;
        bool to_stdout = true;
        // The log folder; the path resolver's log folder when unset (tests).
        std::optional<std::filesystem::path> dir;
    };

    Logging();
    explicit Logging(Options options);
    ~Logging() override;

    std::string_view name() const override { return "log"; }
    Result<void> initialize(AppHandle& app) override;

    // One line, with its line feed.
    static std::string format_line(std::chrono::system_clock::time_point when, log::Level level,
                                   std::string_view target, std::string_view message);
    // The file the records go to (empty before initialize).
    const std::filesystem::path& file() const { return m_file; }
    // Writes one record to the sinks (what the installed log sink calls).
    void write(log::Level level, std::string_view target, std::string_view message);

private:
    // What the installed log sink writes through. The sink holds it by shared pointer, so a record
    // that another thread is writing while the plugin goes away never touches a deleted plugin.
    struct Writer {
        Options options;
        std::filesystem::path file;
        std::mutex mutex;
        void write(log::Level level, std::string_view target, std::string_view message);
    };

    Options m_options;
    std::filesystem::path m_file;
    std::shared_ptr<Writer> m_writer;
};

}  // namespace fw::plugins
