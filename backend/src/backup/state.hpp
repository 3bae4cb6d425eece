// Incremental state: which messages a backup has already saved to a destination in a format,
// per account, folder and UIDVALIDITY. Rows are written only after the message is on disk.
// Each message also carries an identity (its RFC822.SIZE and a hash of its header) so that a
// folder whose UIDVALIDITY changed can be matched message by message instead of saved again.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace parcelo::backup {

struct StateKey {
    std::string account, folder, destination, format;
};

struct SavedRow {
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    std::string ident;  // "<size>:<sha256 of the header, hex>"
};

class IncrementalState {
public:
    static common::Result<std::unique_ptr<IncrementalState>> open(const std::filesystem::path& db);
    ~IncrementalState();

    common::Result<std::unordered_set<std::uint32_t>> saved_uids(const StateKey& k,
                                                                 std::uint32_t uidvalidity);
    // Identities saved under other UIDVALIDITY values, with how often each was saved.
    common::Result<std::map<std::string, int>> other_idents(const StateKey& k,
                                                            std::uint32_t uidvalidity);
    // Adds rows (one transaction).
    common::Result<void> record(const StateKey& k, const std::vector<SavedRow>& rows);

private:
    IncrementalState() = default;
    common::Result<void> exec(const char* sql);
    ::sqlite3* m_db = nullptr;
};

// The identity of a message from its header block and its size.
std::string message_ident(std::uint64_t size, std::string_view header);

}  // namespace parcelo::backup
