// One backup run: plans the folders (what to fetch), fetches each message once, hands it to the
// format writer and counts it once it is on disk. Runs on a thread of its own. The job owns
// what the run shares and wires the parts: planning, the session, the fetcher, the write
// pipeline, and the outcome it reports.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "backup/manager.hpp"
#include "backup/outcome.hpp"
#include "backup/planning.hpp"
#include "backup/run_log.hpp"
#include "backup/session.hpp"
#include "backup/state.hpp"
#include "backup/tally.hpp"
#include "formats/output.hpp"
#include "imap/client.hpp"

namespace parcelo::backup {

class Job {
public:
    // The run folder in the destination is named after `started`.
    Job(Request request, imap::Endpoint endpoint, std::chrono::system_clock::time_point started,
        std::filesystem::path log_path, std::filesystem::path state_db);
    void run();
    void cancel();
    Status status() const;

    // Fetch tuning for tests and the benchmark.
    imap::ClientOptions client_options;

private:
    // False when the run cannot go on without the incremental state (it has ended then).
    bool open_state();
    void log_request();
    common::Result<void> open_output();
    common::Result<void> save_all(std::vector<FolderPlan>& plans);
    // The writer's status: totalSaved after a sync.
    void synced(std::uint64_t saved);
    void finish(EndStatus status, const std::string& error);
    void set_folder(const std::string& name);

    Request m_req;
    std::chrono::system_clock::time_point m_started;
    std::optional<formats::Output> m_out;  // the run folder, once there is something to write
    RunLog m_log;
    std::filesystem::path m_state_db;
    std::unique_ptr<IncrementalState> m_state;
    StateKey m_key;

    mutable std::mutex m_mutex;  // guards m_status
    Status m_status;
    std::atomic<bool> m_cancel{false};
    Session m_session;
    Tally m_tally;
    std::uint64_t m_saved = 0;  // durable with their final names, once saving has ended
};

}  // namespace parcelo::backup
