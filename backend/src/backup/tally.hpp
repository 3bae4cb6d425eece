// Which planned messages are settled: saved in a file with its final name, or counted and
// logged as not saved. The fetcher, the writer thread and the conversion threads all report
// here; a message is counted once.
#pragma once

#include <atomic>
#include <common/result.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backup/planning.hpp"
#include "backup/run_log.hpp"

namespace parcelo::backup {

class Tally {
public:
    explicit Tally(RunLog& log) : m_log(log) {}

    // Counts and logs a message that is not in the backup.
    void not_saved(const std::string& folder, std::uint32_t uid, common::Origin origin,
                   const std::string& why);
    // A message whose file has its final name.
    void settle(const std::string& folder, std::uint32_t uid);
    std::uint64_t failed() const { return m_failed; }
    // The planned messages that are neither saved nor counted yet, as (folder, UID).
    std::vector<std::pair<std::string, std::uint32_t>> unsettled(
        const std::vector<FolderPlan>& plans);

private:
    RunLog& m_log;
    std::atomic<std::uint64_t> m_failed{0};
    std::mutex m_mutex;  // guards m_settled
    std::unordered_map<std::string, std::unordered_set<std::uint32_t>> m_settled;  // by folder
};

}  // namespace parcelo::backup
