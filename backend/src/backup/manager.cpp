/*
 * Keeps a table of backup jobs by id and runs each on a thread of its own. start() checks the
 * request, enters a Job in the table and returns while the thread works; status() and cancel()
 * find that Job again by its id. One mutex guards the table. Finished jobs are reduced to their
 * last Status when start() or status() next reaps, not at the moment they end.
 */
#include "backup/manager.hpp"

#include <common/ascii.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "backup/job.hpp"
#include "formats/catalogue.hpp"
#include "formats/safe_name.hpp"
#include "formats/writer.hpp"
#include "imap/sentence.hpp"
#include "platform/memory.hpp"

namespace parcelo::backup {

struct Manager::Impl {
    std::filesystem::path state_dir;
    std::mutex mutex;
    // A finished job is kept as its last status only: its connection, state database, caches
    // and thread go, so a backend that runs backup after backup does not grow.
    struct Entry {
        std::shared_ptr<Job> job;  // null once finished and reaped
        std::thread thread;
        Status last;
    };
    std::map<std::string, Entry> jobs;

    // With `mutex` held. Whether any job was let go.
    bool reap() {
        bool any = false;
        for (auto& [id, e] : jobs) {
            if (!e.job) continue;
            Status s = e.job->status();
            if (!s.finished) continue;
            // The status can say finished before the thread has returned from run(). The join
            // waits for that, and lets the entry be erased later: destroying a joinable
            // std::thread ends the process.
            if (e.thread.joinable()) e.thread.join();
            e.last = std::move(s);
            // The thread's lambda held the other reference, gone since the join, so this frees the
            // Job.
            e.job.reset();
            any = true;
        }
        return any;
    }
};

Manager::Manager(std::filesystem::path state_dir) : m_impl(std::make_unique<Impl>()) {
    m_impl->state_dir = std::move(state_dir);
}

Manager::~Manager() {
    std::lock_guard lock(m_impl->mutex);
    // All are cancelled before the first join, so the jobs wind down side by side, not one after
    // another.
    for (auto& [id, e] : m_impl->jobs) {
        if (e.job) e.job->cancel();
    }
    for (auto& [id, e] : m_impl->jobs) {
        if (e.thread.joinable()) e.thread.join();
    }
}

bool Manager::has_writer(const std::string& format) {
    return formats::find_format(format) != nullptr;
}

common::Result<void> Manager::start(Request request, imap::Endpoint endpoint) {
    if (!has_writer(request.format)) {
        return common::make_error("Backups in the " + common::ascii_upper(request.format) + " format are not available yet.", 501);
    }
    if (!request.destination.is_absolute()) {
        return common::make_error("The destination must be an absolute folder path.", 400);
    }
    std::lock_guard lock(m_impl->mutex);
    // Must come before the lookup: a finished but unreaped job under the same id would otherwise
    // be refused as still running.
    if (m_impl->reap()) platform::give_back_free_memory();
    auto it = m_impl->jobs.find(request.backup_id);
    if (it != m_impl->jobs.end()) {
        if (it->second.job) {
            return common::make_error(
                "A backup with the id " + request.backup_id + " is already running.", 409);
        }
        // emplace() below does not replace an existing key, so the finished run's entry has to go
        // first.
        m_impl->jobs.erase(it);
    }
    // The job makes its run folder only once it has something to write; a destination that
    // cannot be a folder is refused now.
    std::error_code ec;
    std::filesystem::create_directories(request.destination, ec);
    // is_directory() resets `ec`, but runs only if create_directories() left it clear, so the
    // first error survives for the message.
    if (ec || !std::filesystem::is_directory(request.destination, ec)) {
        return common::make_error(imap::as_sentence("Cannot write to the destination folder " +
                                                    request.destination.string() + ": " +
                                                    (ec ? ec.message() : "it is not a folder")),
                                  400);
    }
    std::filesystem::path logs = m_impl->state_dir / "logs";
    std::filesystem::path log =
        logs / ("backup_" + formats::safe_component(request.backup_id, 150) + ".log");
    // A second run with the same id gets "backup_x (2).log", a third "backup_x (3).log".
    for (int n = 2; std::filesystem::exists(log); ++n) {
        log = logs / ("backup_" + formats::safe_component(request.backup_id, 150) + " (" +
                      std::to_string(n) + ").log");
    }
    // Copied now, as `request` is moved into the job next.
    std::string id = request.backup_id;
    auto job = std::make_shared<Job>(std::move(request), std::move(endpoint),
                                     std::chrono::system_clock::now(), log,
                                     m_impl->state_dir / "incremental.sqlite");
    Impl::Entry e;
    e.job = job;
    // The lambda holds its own reference, so the Job outlives run() whatever happens to the table.
    e.thread = std::thread([job] { job->run(); });
    m_impl->jobs.emplace(id, std::move(e));
    return {};
}

std::optional<Status> Manager::status(const std::string& backup_id) const {
    std::unique_lock lock(m_impl->mutex);
    bool reaped = m_impl->reap();
    auto it = m_impl->jobs.find(backup_id);
    std::optional<Status> s;
    if (it != m_impl->jobs.end()) s = it->second.job ? it->second.job->status() : it->second.last;
    // The answer is already copied, so other callers need not wait while memory is given back.
    lock.unlock();
    if (reaped) platform::give_back_free_memory();
    return s;
}

bool Manager::cancel(const std::string& backup_id) {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->jobs.find(backup_id);
    if (it == m_impl->jobs.end()) return false;
    // Only asks the job to stop, without waiting. A reaped job has nothing to stop, yet its id is
    // known, so the answer is still true.
    if (it->second.job) it->second.job->cancel();
    return true;
}

}  // namespace parcelo::backup
