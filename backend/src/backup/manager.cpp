#include "backup/manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "backup/job.hpp"
#include "formats/safe_name.hpp"
#include "formats/writer.hpp"

namespace parcelo::backup {

struct Manager::Impl {
    std::filesystem::path state_dir;
    std::mutex mutex;
    struct Entry {
        std::shared_ptr<Job> job;
        std::thread thread;
    };
    std::map<std::string, Entry> jobs;
};

Manager::Manager(std::filesystem::path state_dir) : m_impl(std::make_unique<Impl>()) {
    m_impl->state_dir = std::move(state_dir);
}

Manager::~Manager() {
    std::lock_guard lock(m_impl->mutex);
    for (auto& [id, e] : m_impl->jobs) e.job->cancel();
    for (auto& [id, e] : m_impl->jobs) {
        if (e.thread.joinable()) e.thread.join();
    }
}

bool Manager::has_writer(const std::string& format) { return formats::has_writer(format); }

common::Result<void> Manager::start(Request request, imap::Endpoint endpoint) {
    if (!has_writer(request.format)) {
        std::string name;
        for (char c : request.format)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return common::make_error("Backups in the " + name + " format are not available yet.", 501);
    }
    if (!request.destination.is_absolute()) {
        return common::make_error("The destination must be an absolute folder path.", 400);
    }
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->jobs.find(request.backup_id);
    if (it != m_impl->jobs.end()) {
        if (!it->second.job->status().finished) {
            return common::make_error(
                "A backup with the id " + request.backup_id + " is already running.", 409);
        }
        if (it->second.thread.joinable()) it->second.thread.join();
        m_impl->jobs.erase(it);
    }
    // The job makes its run folder only once it has something to write; a destination that
    // cannot be a folder is refused now.
    std::error_code ec;
    std::filesystem::create_directories(request.destination, ec);
    if (ec || !std::filesystem::is_directory(request.destination, ec)) {
        return common::make_error("Cannot write to the destination folder " +
                                      request.destination.string() + ": " +
                                      (ec ? ec.message() : "it is not a folder"),
                                  400);
    }
    std::filesystem::path logs = m_impl->state_dir / "logs";
    std::filesystem::path log =
        logs / ("backup_" + formats::safe_component(request.backup_id, 150) + ".log");
    for (int n = 2; std::filesystem::exists(log); ++n) {
        log = logs / ("backup_" + formats::safe_component(request.backup_id, 150) + " (" +
                      std::to_string(n) + ").log");
    }
    std::string id = request.backup_id;
    auto job = std::make_shared<Job>(std::move(request), std::move(endpoint),
                                     std::chrono::system_clock::now(), log,
                                     m_impl->state_dir / "incremental.sqlite");
    Impl::Entry e;
    e.job = job;
    e.thread = std::thread([job] { job->run(); });
    m_impl->jobs.emplace(id, std::move(e));
    return {};
}

std::optional<Status> Manager::status(const std::string& backup_id) const {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->jobs.find(backup_id);
    if (it == m_impl->jobs.end()) return std::nullopt;
    return it->second.job->status();
}

bool Manager::cancel(const std::string& backup_id) {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->jobs.find(backup_id);
    if (it == m_impl->jobs.end()) return false;
    it->second.job->cancel();
    return true;
}

}  // namespace parcelo::backup
