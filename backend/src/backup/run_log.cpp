/*
 * Appends timestamped lines to a text file under a mutex; if the file cannot be opened, lines are
 * dropped and the run goes on.
 */
#include "backup/run_log.hpp"

#include <common/date_text.hpp>
#include <ctime>

namespace parcelo::backup {

RunLog::RunLog(const std::filesystem::path& path) : m_path(path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    m_file = std::fopen(path.c_str(), "a");
}

RunLog::~RunLog() {
    if (m_file) std::fclose(m_file);
}

void RunLog::line(common::Origin origin, const std::string& text) {
    const char* name = common::origin_name(origin);
    // An origin with an empty name gets no brackets, just the text.
    line(*name ? "[" + std::string(name) + "] " + text : text);
}

void RunLog::line(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!m_file) return;
    const std::string stamp = common::date_time(common::local_clock_fields(std::time(nullptr)));
    std::fprintf(m_file, "%s %s\n", stamp.c_str(), text.c_str());
    // Flushed at once, so lines already written survive a crash of the process.
    std::fflush(m_file);
}

}  // namespace parcelo::backup
