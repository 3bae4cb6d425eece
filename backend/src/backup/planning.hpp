// What a backup is to fetch: the requested folders as the server lists them, and in each the
// messages in the date range that no earlier run to the same destination has saved.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/manager.hpp"
#include "backup/run_log.hpp"
#include "backup/session.hpp"
#include "backup/state.hpp"
#include "imap/client.hpp"

namespace parcelo::backup {

struct FolderPlan {
    imap::ListEntry folder;
    std::uint32_t uidvalidity = 0;
    std::vector<std::uint32_t> uids;
    FolderMark seen;  // the folder as the EXAMINE of this run found it
};

class Planner {
public:
    // `state` (none when the database could not be opened) and the rest outlive the planner.
    Planner(const Request& request, const StateKey& key, IncrementalState* state, RunLog& log,
            Session& session);

    common::Result<std::vector<FolderPlan>> plan();
    // After a run that saved everything: each folder's mark, for the next run.
    void mark_folders(const std::vector<FolderPlan>& plans);

private:
    // The requested folders the server lists and that hold messages, in the order asked.
    common::Result<std::vector<FolderPlan>> listed(const std::vector<imap::ListEntry>& entries);
    common::Result<void> plan_folder(imap::Client& c, FolderPlan& p);
    // Whether the folder looks as it did after a run that saved all of it, every file still
    // there: then there is nothing to list.
    bool unchanged(const FolderPlan& p);
    common::Result<void> match_earlier_generation(imap::Client& c, FolderPlan& p,
                                                  const StateKey& k);
    // Whether the file that holds a remembered message is still in the destination.
    bool still_there(const SavedRow& row);
    StateKey folder_key(const FolderPlan& p) const;

    const Request& m_req;
    const StateKey& m_key;
    IncrementalState* m_state;
    RunLog& m_log;
    Session& m_session;
    std::unordered_map<std::string, bool> m_file_there;  // by file, relative to the destination
    std::optional<bool> m_old_rows_there;
};

}  // namespace parcelo::backup
