#include "backup/planning.hpp"

#include <algorithm>
#include <common/ascii.hpp>
#include <unordered_set>

#include "backup/date_range.hpp"
#include "formats/output.hpp"

namespace parcelo::backup {

using common::Origin;
using common::Result;
using common::with_origin;

Planner::Planner(const Request& request, const StateKey& key, IncrementalState* state, RunLog& log,
                 Session& session)
    : m_req(request), m_key(key), m_state(state), m_log(log), m_session(session) {}

StateKey Planner::folder_key(const FolderPlan& p) const {
    StateKey k = m_key;
    k.folder = p.folder.name;
    return k;
}

Result<void> Planner::plan_folder(imap::Client& c, FolderPlan& p) {
    auto info = c.examine(p.folder.wire_name);
    if (!info) return with_origin(Origin::server, info.error());
    p.uidvalidity = info->uidvalidity;
    p.seen = {info->uidvalidity, info->uidnext, info->exists,
              date_criteria(m_req.start_date, m_req.end_date)};
    if (unchanged(p)) return {};
    auto uids = info->exists ? c.uid_search(p.seen.criteria) : std::vector<std::uint32_t>{};
    if (!uids) return with_origin(Origin::server, uids.error());
    p.uids = std::move(*uids);
    // Fetching goes in UID order: the first UID not sent is the one a refusal concerns.
    std::sort(p.uids.begin(), p.uids.end());
    if (!m_state || !m_req.incremental) return {};
    StateKey k = folder_key(p);
    std::size_t gone = 0;
    auto saved = m_state->saved_uids(k, p.uidvalidity, [&](const SavedRow& row) {
        bool there = still_there(row);
        gone += !there;
        return there;
    });
    if (!saved) return with_origin(Origin::state_database, saved.error());
    if (gone > 0) {
        m_log.line("Folder \"" + p.folder.name + "\": " + std::to_string(gone) +
                   " messages saved before are no longer in the destination; saved again");
    }
    std::erase_if(p.uids, [&](std::uint32_t u) { return saved->count(u) > 0; });
    return match_earlier_generation(c, p, k);
}

bool Planner::unchanged(const FolderPlan& p) {
    if (!m_state || !m_req.incremental || p.seen.uidnext == 0) return false;
    StateKey k = folder_key(p);
    auto mark = m_state->mark(k);
    if (!mark || !*mark || **mark != p.seen) return false;
    bool all_there = true;
    auto saved = m_state->saved_uids(k, p.uidvalidity, [&](const SavedRow& row) {
        bool there = still_there(row);
        all_there = all_there && there;
        return there;
    });
    return saved && all_there;
}

void Planner::mark_folders(const std::vector<FolderPlan>& plans) {
    if (!m_state) return;
    for (const auto& p : plans) {
        if (p.seen.uidnext == 0) continue;
        if (auto r = m_state->set_mark(folder_key(p), p.seen); !r)
            m_log.line(Origin::state_database, r.error().message);
    }
}

// The folder was saved before under another UIDVALIDITY: messages saved then (and still in the
// destination) are known by their identity and are not saved again.
Result<void> Planner::match_earlier_generation(imap::Client& c, FolderPlan& p, const StateKey& k) {
    auto others =
        m_state->other_idents(k, p.uidvalidity, [&](const SavedRow& r) { return still_there(r); });
    if (!others) return with_origin(Origin::state_database, others.error());
    if (others->empty() || p.uids.empty()) return {};
    std::vector<SavedRow> matched;
    auto h = c.fetch_headers(p.uids, [&](const imap::FetchedMessage& m) {
        auto it = others->find(message_ident(m.size, m.header));
        if (it == others->end() || it->second.empty()) return;
        matched.push_back({p.uidvalidity, m.uid, it->first, it->second.back().file});
        it->second.pop_back();
    });
    if (!h) return with_origin(Origin::server, h.error());
    if (auto r = m_state->record(k, matched); !r)
        return with_origin(Origin::state_database, r.error());
    std::unordered_set<std::uint32_t> skip;
    for (const auto& row : matched) skip.insert(row.uid);
    std::erase_if(p.uids, [&](std::uint32_t u) { return skip.count(u) > 0; });
    m_log.line("Folder \"" + p.folder.name + "\" has a new UIDVALIDITY; " +
               std::to_string(matched.size()) + " of its messages were saved before");
    return {};
}

// Rows from before files were tracked name no file: they count while the destination holds
// any run folder of the account, so that an upgrade saves nothing twice, and a destination
// emptied by hand is filled again.
bool Planner::still_there(const SavedRow& row) {
    if (!row.file) {
        if (!m_old_rows_there)
            m_old_rows_there = formats::Output::holds_runs(m_req.destination, m_req.email);
        return *m_old_rows_there;
    }
    auto [it, fresh] = m_file_there.try_emplace(*row.file, false);
    if (fresh) {
        std::error_code ec;
        it->second = std::filesystem::exists(m_req.destination / *row.file, ec);
    }
    return it->second;
}

Result<std::vector<FolderPlan>> Planner::listed(const std::vector<imap::ListEntry>& entries) {
    std::vector<FolderPlan> plans;
    std::unordered_set<std::string> seen;
    std::size_t found = 0;
    for (const auto& name : m_req.folder_names) {
        if (!seen.insert(name).second) continue;  // a parent and its child may both be listed
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const imap::ListEntry& e) { return e.name == name; });
        if (it == entries.end() && common::ascii_upper(name) == "INBOX") {
            it = std::find_if(entries.begin(), entries.end(),
                              [](const imap::ListEntry& e) { return e.name == "INBOX"; });
        }
        if (it == entries.end()) {
            // A parent the server does not list itself is fine: its children come on their own.
            bool parent =
                std::any_of(entries.begin(), entries.end(), [&](const imap::ListEntry& e) {
                    return e.delimiter && e.name.rfind(name + e.delimiter, 0) == 0;
                });
            if (!parent)
                m_log.line("Folder \"" + name + "\" does not exist on the server; skipped");
            found += parent;
            continue;
        }
        ++found;
        if (!it->selectable()) continue;  // e.g. "[Gmail]": holds folders, no messages
        FolderPlan p;
        p.folder = *it;
        plans.push_back(std::move(p));
    }
    if (found == 0 && !m_req.folder_names.empty()) {
        return common::make_error("None of the selected folders exist on the server.",
                                  imap::kServerRefused, Origin::server);
    }
    return plans;
}

Result<std::vector<FolderPlan>> Planner::plan() {
    // Each folder's count comes from its EXAMINE: the list need not open them all.
    auto entries = m_session.with_retries([](imap::Client& c) { return c.list(false); });
    if (!entries) return with_origin(Origin::server, entries.error());
    auto plans = listed(*entries);
    if (!plans) return plans.error();
    // Fetching a folder selects it, unless it is the one the session has open: the plan ends
    // on the folder fetched first, so that one is examined once.
    for (auto p = plans->rbegin(); p != plans->rend(); ++p) {
        auto r = m_session.with_retries([&](imap::Client& c) { return plan_folder(c, *p); });
        if (!r) return r.error();
    }
    return plans;
}

}  // namespace parcelo::backup
