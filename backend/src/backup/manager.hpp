// Backup jobs: one per account and request, each on a thread of its own, several at once.
#pragma once

#include <common/result.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imap/account_access.hpp"

namespace parcelo::backup {

struct Request {
    std::string email;
    std::string backup_id;
    std::filesystem::path destination;      // absolute, long-path prefix already removed
    std::string format;                     // "eml", "mbox", ... (lower case)
    std::vector<std::string> folder_names;  // full names as the pages send them (decoded)
    std::optional<std::string> start_date;  // YYYY-MM-DD, inclusive
    std::optional<std::string> end_date;    // YYYY-MM-DD, inclusive
    bool include_attachments = true;
    bool individual_pst_per_folder = false;
    bool incremental = false;
    bool split_pst = false;
    int split_pst_size = 0;  // GB, 1..50 when split_pst
};

struct Status {
    std::string status;  // "RUNNING" while running, then "COMPLETED", "FAILED" or "CANCELLED"
    bool finished = false;
    std::uint64_t total_messages = 0;
    std::uint64_t total_saved = 0;
    std::string current_folder;
    std::string error_message;
    std::string log_file_path;
    std::string temp_path;  // the folder that holds this run's output
    std::string backup_id;
};

class Manager {
public:
    // `state_dir` holds the incremental state (SQLite) and the per-backup logs.
    explicit Manager(std::filesystem::path state_dir);
    ~Manager();  // cancels running jobs and joins them

    // Starts the job in the background. Errors: a backup_id already running, a format with no
    // writer yet ("... is not available yet"), a destination that cannot be created or written.
    common::Result<void> start(Request request, imap::Endpoint endpoint);
    std::optional<Status> status(const std::string& backup_id) const;
    // False for an unknown backup_id. The job stops after the current message.
    bool cancel(const std::string& backup_id);
    // Formats that have a writer.
    static bool has_writer(const std::string& format);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace parcelo::backup
