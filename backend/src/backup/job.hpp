// One backup run: plans the folders (what to fetch), fetches each message once, hands it to the
// format writer and counts it once it is on disk. Runs on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "backup/manager.hpp"
#include "backup/run_log.hpp"
#include "backup/state.hpp"
#include "formats/output.hpp"
#include "formats/writer.hpp"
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
    struct Plan {
        imap::ListEntry folder;
        std::uint32_t uidvalidity = 0;
        std::vector<std::uint32_t> uids;
        FolderMark seen;  // the folder as the EXAMINE of this run found it
    };
    class Fetcher;
    class Pipeline;

    common::Result<imap::Client*> session();
    void drop_session();
    bool transient(const common::Error& e) const;
    // Waits before the next try; false when the job was cancelled meanwhile.
    bool back_off(const common::Error& e, int attempt);
    template <class F>
    auto with_session(const char* what, F f) -> decltype(f(std::declval<imap::Client&>()));

    common::Result<std::vector<Plan>> plan();
    common::Result<void> plan_folder(imap::Client& c, Plan& p);
    // Whether the folder looks as it did after a run that saved all of it, every file still
    // there: then there is nothing to list.
    bool unchanged(const Plan& p);
    // After a run that saved everything: each folder's mark, for the next run.
    void mark_folders(const std::vector<Plan>& plans);
    common::Result<void> match_earlier_generation(imap::Client& c, Plan& p, const StateKey& k);
    // Whether the file that holds a remembered message is still in the destination.
    bool still_there(const SavedRow& row);
    common::Result<void> fetch_folder(Plan& p, Pipeline& pipe);
    common::Result<void> fetch_all(Plan& p, Fetcher& f);
    // One UID FETCH of `uids` on a session made when needed; `fetching` tells whether an error
    // came from the FETCH itself (only then can it concern a message).
    common::Result<void> fetch_try(Plan& p, Fetcher& f, const std::vector<std::uint32_t>& uids,
                                   bool& fetching);
    // After a FETCH the server refused or ended while fetching `alone` (or the batch when none):
    // the message to fetch alone next. A message refused alone is left out.
    std::optional<std::uint32_t> next_alone(Plan& p, const Fetcher& f,
                                            std::vector<std::uint32_t>& left,
                                            std::optional<std::uint32_t> alone,
                                            const std::string& why);
    // Counts and logs a message that is not in the backup.
    void not_saved(const std::string& folder, std::uint32_t uid, const std::string& why);
    common::Result<void> sync(formats::Writer& w);
    // Records what has its final name as saved (for this run and incremental ones).
    void remember_named();
    void settle_unsaved(const std::vector<Plan>& plans, const std::string& why);
    void log_request();
    common::Result<void> open_output();
    common::Result<void> save_all(std::vector<Plan>& plans);
    void report(const common::Result<void>& outcome, std::uint64_t total);
    void finish(const std::string& status, const std::string& error);
    void set_folder(const std::string& name);

    Request m_req;
    imap::Endpoint m_ep;
    std::chrono::system_clock::time_point m_started;
    std::optional<formats::Output> m_out;  // the run folder, once there is something to write
    RunLog m_log;
    std::filesystem::path m_state_db;
    std::unique_ptr<IncrementalState> m_state;
    std::unordered_map<std::string, bool> m_file_there;  // by file, relative to the destination
    std::optional<bool> m_old_rows_there;
    StateKey m_key;

    mutable std::mutex m_mutex;  // guards m_status and m_client
    std::condition_variable m_cv;
    Status m_status;
    std::unique_ptr<imap::Client> m_client;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_in_message{false};

    // Written but not yet durable, for the next sync.
    struct Unsynced {
        std::uint32_t uidvalidity, uid;
        std::string folder, ident;
        std::filesystem::path file;  // as the writer named it; empty when it did not say
    };
    std::vector<Unsynced> m_unsynced;
    std::vector<Unsynced> m_unnamed;  // durable, in a file that has no final name yet
    std::uint64_t m_saved = 0;        // the writer thread's
    std::atomic<std::uint64_t> m_failed{0};
    // By folder: the UIDs saved in a final file or counted as not saved.
    std::mutex m_settled_mutex;
    std::unordered_map<std::string, std::unordered_set<std::uint32_t>> m_settled;
};

}  // namespace parcelo::backup
