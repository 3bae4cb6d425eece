// The IMAP side of a backup, one folder at a time: each planned message fetched once, its body
// into a spool of the pipeline, on a session made again after a connection problem.
#pragma once

#include <atomic>
#include <common/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/pipeline.hpp"
#include "backup/planning.hpp"
#include "backup/session.hpp"
#include "backup/tally.hpp"

namespace parcelo::backup {

class Fetcher {
public:
    // All of these belong to the job and outlive the fetcher.
    Fetcher(Session& session, Pipeline& pipe, Tally& tally, const std::atomic<bool>& cancelled);

    // The folder's planned messages, between its begin and end in the pipeline.
    common::Result<void> fetch_folder(FolderPlan& p);

private:
    class Receiver;

    common::Result<void> fetch_all(FolderPlan& p, Receiver& r);
    // One UID FETCH of `uids` on a session made when needed; `fetching` tells whether an error
    // came from the FETCH itself (only then can it concern a message).
    common::Result<void> fetch_try(FolderPlan& p, Receiver& r,
                                   const std::vector<std::uint32_t>& uids, bool& fetching);
    // After a FETCH the server refused or ended while fetching `alone` (or the batch when none):
    // the message to fetch alone next. A message refused alone is left out.
    std::optional<std::uint32_t> next_alone(FolderPlan& p, const Receiver& r,
                                            std::vector<std::uint32_t>& left,
                                            std::optional<std::uint32_t> alone,
                                            const common::Error& why);

    Session& m_session;
    Pipeline& m_pipe;
    Tally& m_tally;
    const std::atomic<bool>& m_cancel;
};

}  // namespace parcelo::backup
