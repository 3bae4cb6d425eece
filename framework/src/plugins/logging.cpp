#include "framework/plugins/logging.hpp"

#include <common/date_text.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "framework/app.hpp"

namespace fw::plugins {

Logging::Logging() : Logging(Options{}) {}
Logging::Logging(Options options) : m_options(std::move(options)) {}

// The sink is cleared only if this object got as far as creating a Writer. The sink holds its own
// share of it, so a log call still running in another thread keeps the Writer alive until it
// returns.
Logging::~Logging() {
    if (m_writer) log::set_sink({});
}

Result<void> Logging::initialize(AppHandle& app) {
    std::filesystem::path dir;
    if (m_options.dir) {
        dir = *m_options.dir;
    } else {
        auto d = app.path().app_log_dir();
        if (!d) return make_error("no log folder: " + d.error().message);
        dir = *d;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error("cannot create the log folder " + dir.string() + ": " + ec.message());
    const auto& config = app.config();
    // The product name gives the file name, or the identifier when none is configured.
    m_file = dir / (config.product_name.value_or(config.identifier) + ".log");
    m_writer = std::make_shared<Writer>();
    m_writer->options = m_options;
    m_writer->file = m_file;
    log::set_sink(
        [writer = m_writer](log::Level level, std::string_view target, std::string_view message) {
            writer->write(level, target, message);
        });
    return {};
}

std::string Logging::format_line(std::chrono::system_clock::time_point when, log::Level level,
                                 std::string_view target, std::string_view message) {
    std::string line = common::log_stamp(std::chrono::system_clock::to_time_t(when));
    line.append("[").append(target).append("][").append(log::level_name(level)).append("] ");
    line.append(message).append("\n");
    return line;
}

// Before initialize() has made a Writer, the line goes to stdout if that is enabled and is dropped
// otherwise.
void Logging::write(log::Level level, std::string_view target, std::string_view message) {
    if (m_writer) {
        m_writer->write(level, target, message);
    } else if (m_options.to_stdout) {
        std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void Logging::Writer::write(log::Level level, std::string_view target, std::string_view message) {
    std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
    std::lock_guard lock(mutex);
    if (options.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (file.empty()) return;
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A missing file counts as empty. With a limit of 1000, a file of 950 bytes and a line of 80
    // make 1030, so the file is removed first; an empty file takes a line of any length.
    if (ec) size = 0;
    // Never more than one file: the old one goes before a write that would take it past the limit.
    if (size > 0 && size + line.size() > options.max_file_size) std::filesystem::remove(file, ec);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(line.data(), std::streamsize(line.size()));
}

}  // namespace fw::plugins
