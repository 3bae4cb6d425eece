#include "backup/tally.hpp"

namespace parcelo::backup {

void Tally::not_saved(const std::string& folder, std::uint32_t uid, common::Origin origin,
                      const std::string& why) {
    ++m_failed;
    settle(folder, uid);
    m_log.line(origin,
               "Message UID " + std::to_string(uid) + " in \"" + folder + "\" not saved: " + why);
}

void Tally::settle(const std::string& folder, std::uint32_t uid) {
    std::lock_guard lock(m_mutex);
    m_settled[folder].insert(uid);
}

std::vector<std::pair<std::string, std::uint32_t>> Tally::unsettled(
    const std::vector<FolderPlan>& plans) {
    std::vector<std::pair<std::string, std::uint32_t>> left;
    std::lock_guard lock(m_mutex);
    for (const auto& p : plans) {
        const auto& settled = m_settled[p.folder.name];
        for (auto u : p.uids)
            if (!settled.count(u)) left.emplace_back(p.folder.name, u);
    }
    return left;
}

}  // namespace parcelo::backup
