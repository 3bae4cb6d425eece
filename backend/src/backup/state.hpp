// Incremental state: which messages a backup has already saved to a destination in a format,
// per account, folder and UIDVALIDITY, and the file that holds each. Rows are written only after
// the message is on disk. Each message also carries an identity (its RFC822.SIZE and a hash of
// its header) so that a folder whose UIDVALIDITY changed can be matched message by message
// instead of saved again.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    // The file that holds the message (its own, or its folder's or run's), relative to the
    // destination. None in rows written before files were tracked.
    std::optional<std::string> file;
};

// What a folder looked like on the server when every message of it (under `criteria`) was
// saved: while it looks the same, an incremental run has nothing to list there.
struct FolderMark {
    std::uint32_t uidvalidity = 0, uidnext = 0, exists = 0;
    std::string criteria;  // the search keys of that run (its date range)
    bool operator==(const FolderMark&) const = default;
};

// Whether the message of a row is still in the destination.
using StillThere = std::function<bool(const SavedRow&)>;

class IncrementalState {
public:
    // Opens (or creates) the database, adding the file column to a table from before it.
    static common::Result<std::unique_ptr<IncrementalState>> open(const std::filesystem::path& db);
    ~IncrementalState();

    // The UIDs saved under `uidvalidity` whose rows pass `there` (all when it is empty).
    common::Result<std::unordered_set<std::uint32_t>> saved_uids(const StateKey& k,
                                                                 std::uint32_t uidvalidity,
                                                                 const StillThere& there = {});
    // Identities saved under other UIDVALIDITY values (rows that pass `there`), each with the
    // rows of the one generation that saved it most often: an identity counts that often.
    common::Result<std::map<std::string, std::vector<SavedRow>>> other_idents(
        const StateKey& k, std::uint32_t uidvalidity, const StillThere& there = {});
    // Adds rows (one transaction); a row for a UID already known replaces it.
    common::Result<void> record(const StateKey& k, const std::vector<SavedRow>& rows);
    // The folder's mark of its last complete run, if any.
    common::Result<std::optional<FolderMark>> mark(const StateKey& k);
    common::Result<void> set_mark(const StateKey& k, const FolderMark& m);

private:
    IncrementalState() = default;
    common::Result<void> exec(const char* sql);
    common::Result<void> add_file_column();
    common::Result<std::vector<SavedRow>> rows(const StateKey& k);
    ::sqlite3* m_db = nullptr;
};

// The identity of a message from its header block and its size.
std::string message_ident(std::uint64_t size, std::string_view header);

}  // namespace parcelo::backup
