// The per-backup log: one line per event, each with the local time. Never holds a password.
#pragma once

#include <common/result.hpp>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace parcelo::backup {

class RunLog {
public:
    explicit RunLog(const std::filesystem::path& path);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    void line(const std::string& text);
    // A line about a failure, led by where it came from: "[server] Message UID 7 ...".
    void line(common::Origin origin, const std::string& text);
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    std::mutex m_mutex;
};

}  // namespace parcelo::backup
