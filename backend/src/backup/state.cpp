/*
 * Remembers in an SQLite database which messages of a folder are saved, and how each folder looked
 * after a complete run. Opening creates the tables and brings an older one up to date before the
 * state is handed out. Rows are keyed by account, folder, destination and format. Lookups by UID
 * or by identity load all rows of one key and filter them in memory, with the caller deciding
 * whether a row's file still counts. Batches of rows are written in one transaction each.
 */
#include "backup/state.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

namespace parcelo::backup {
namespace {

// Finalizes the statement on each way out of a method. Finalizing null does nothing, so a failed
// prepare needs no special case.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// SQLite keeps only the message of the latest call on the connection, so this has to run before
// another call replaces it.
common::Error db_error(sqlite3* db, const std::string& what) {
    return common::make_error("Incremental state: " + what + ": " + sqlite3_errmsg(db));
}

// Places 1 to 4 are the key in each statement that uses this; a statement's own values start at 5.
// The texts are copied, so the key need not outlive the call.
void bind_key(sqlite3_stmt* s, const StateKey& k) {
    sqlite3_bind_text(s, 1, k.account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, k.folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, k.destination.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, k.format.c_str(), -1, SQLITE_TRANSIENT);
}

// SHA-256 fetched once for the process: EVP_sha256() alone has OpenSSL look the algorithm up
// again at every digest (one per message).
const EVP_MD* sha256() {
    static EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // A failed fetch stays null for the whole process, and each call then takes the built-in
    // digest.
    return fetched ? fetched : EVP_sha256();
}

}  // namespace

// The result is the size, a colon and 64 hex digits, such as "1234:" and then the digest. Stored
// rows are compared with it as text, so another format would no longer match messages saved
// earlier.
std::string message_ident(std::uint64_t size, std::string_view header) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(header.data(), header.size(), md, &len, sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out = std::to_string(size) + ":";
    for (unsigned int i = 0; i < len; ++i) {
        // High half of the byte first: 0xAF gives "a", then "f".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

IncrementalState::~IncrementalState() {
    if (m_db) sqlite3_close(m_db);
}

common::Result<void> IncrementalState::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        // SQLite allocated the text, so it is released with SQLite's own function, after the copy
        // into msg.
        sqlite3_free(err);
        return common::make_error("Incremental state: " + msg);
    }
    return {};
}

common::Result<std::unique_ptr<IncrementalState>> IncrementalState::open(
    const std::filesystem::path& db) {
    std::unique_ptr<IncrementalState> st(new IncrementalState());
    std::error_code ec;
    std::filesystem::create_directories(db.parent_path(), ec);
    // FULLMUTEX makes SQLite serialize calls on this connection, so threads may share it.
    if (sqlite3_open_v2(db.c_str(), &st->m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        return db_error(st->m_db, "cannot open " + db.string());
    }
    // Another job may hold the write lock: a blocked statement keeps trying for up to 10 seconds
    // before it fails.
    sqlite3_busy_timeout(st->m_db, 10000);
    // With WAL, readers can go on during a write, and FULL syncs the log at each commit. The key
    // of saved includes uidvalidity, so rows of several generations stand side by side;
    // folder_marks has one row per folder key, the latest mark.
    if (auto r = st->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                          "CREATE TABLE IF NOT EXISTS saved("
                          " account TEXT NOT NULL, folder TEXT NOT NULL,"
                          " destination TEXT NOT NULL, format TEXT NOT NULL,"
                          " uidvalidity INTEGER NOT NULL, uid INTEGER NOT NULL,"
                          " ident TEXT NOT NULL, file TEXT,"
                          " PRIMARY KEY(account, folder, destination, format, uidvalidity, uid));"
                          "CREATE TABLE IF NOT EXISTS folder_marks("
                          " account TEXT NOT NULL, folder TEXT NOT NULL,"
                          " destination TEXT NOT NULL, format TEXT NOT NULL,"
                          " uidvalidity INTEGER NOT NULL, uidnext INTEGER NOT NULL,"
                          " messages INTEGER NOT NULL, criteria TEXT NOT NULL,"
                          " PRIMARY KEY(account, folder, destination, format));");
        !r) {
        return r.error();
    }
    if (auto r = st->add_file_column(); !r) return r.error();
    return st;
}

// Tables made before files were tracked get the column in place; their rows keep NULL there.
// Inside one write transaction, so that two jobs opening the state at once do not both add it.
common::Result<void> IncrementalState::add_file_column() {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    Stmt st;
    if (sqlite3_prepare_v2(m_db, "SELECT 1 FROM pragma_table_info('saved') WHERE name='file'", -1,
                           &st.s, nullptr) != SQLITE_OK) {
        // The error is taken before the rollback, which would overwrite the connection's message.
        auto e = db_error(m_db, "reading the table's columns");
        (void)exec("ROLLBACK");
        return e;
    }
    int rc = sqlite3_step(st.s);
    // No row means the column is missing; a row means it is there and only the commit is left.
    if (rc == SQLITE_DONE) {
        if (auto r = exec("ALTER TABLE saved ADD COLUMN file TEXT"); !r) {
            (void)exec("ROLLBACK");
            return r;
        }
    } else if (rc != SQLITE_ROW) {
        auto e = db_error(m_db, "reading the table's columns");
        (void)exec("ROLLBACK");
        return e;
    }
    return exec("COMMIT");
}

common::Result<std::vector<SavedRow>> IncrementalState::rows(const StateKey& k) {
    Stmt st;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT uidvalidity, uid, ident, file FROM saved WHERE account=?1 AND "
                           "folder=?2 AND destination=?3 AND format=?4",
                           -1, &st.s, nullptr) != SQLITE_OK) {
        return db_error(m_db, "query");
    }
    bind_key(st.s, k);
    std::vector<SavedRow> out;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        SavedRow row;
        row.uidvalidity = static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 0));
        row.uid = static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 1));
        row.ident = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2));
        if (sqlite3_column_type(st.s, 3) != SQLITE_NULL)
            row.file = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 3));
        out.push_back(std::move(row));
    }
    // A read that broke off is an error, not a shorter list: messages missing from it would look
    // unsaved.
    if (rc != SQLITE_DONE) return db_error(m_db, "query");
    return out;
}

common::Result<std::unordered_set<std::uint32_t>> IncrementalState::saved_uids(
    const StateKey& k, std::uint32_t uidvalidity, const StillThere& there) {
    auto all = rows(k);
    if (!all) return all.error();
    std::unordered_set<std::uint32_t> out;
    for (const auto& row : *all) {
        // The callback is asked only about rows of this UIDVALIDITY, so a caller that counts
        // missing files in it counts this generation alone.
        if (row.uidvalidity == uidvalidity && (!there || there(row))) out.insert(row.uid);
    }
    return out;
}

common::Result<std::map<std::string, std::vector<SavedRow>>> IncrementalState::other_idents(
    const StateKey& k, std::uint32_t uidvalidity, const StillThere& there) {
    auto all = rows(k);
    if (!all) return all.error();
    // Each generation of the folder that was matched carried rows for the same messages
    // again, so an identity counts as often as the largest one generation saved it.
    std::map<std::pair<std::string, std::uint32_t>, std::vector<SavedRow>> by_generation;
    for (auto& row : *all) {
        if (row.uidvalidity == uidvalidity || (there && !there(row))) continue;
        // Grouped by identity and generation together, so that copies within one generation can be
        // counted.
        by_generation[{row.ident, row.uidvalidity}].push_back(std::move(row));
    }
    std::map<std::string, std::vector<SavedRow>> out;
    for (auto& [key, rows] : by_generation) {
        auto& best = out[key.first];
        // With two rows under UIDVALIDITY 5 and three under 7, the three are kept, not five. On a
        // tie the lower UIDVALIDITY stays, as the map is sorted and only a larger group replaces
        // it.
        if (rows.size() > best.size()) best = std::move(rows);
    }
    return out;
}

common::Result<void> IncrementalState::record(const StateKey& k,
                                              const std::vector<SavedRow>& rows) {
    if (rows.empty()) return {};
    // Takes the write lock at the start. The batch is then recorded whole or not at all, with one
    // commit rather than one per row.
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    Stmt st;
    if (sqlite3_prepare_v2(m_db,
                           "INSERT OR REPLACE INTO saved(account, folder, destination, format,"
                           " uidvalidity, uid, ident, file) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
                           -1, &st.s, nullptr) != SQLITE_OK) {
        (void)exec("ROLLBACK");
        return db_error(m_db, "insert");
    }
    // A reset keeps the bindings: the key is the same for every row. The rows outlive the
    // statement, so their text is bound where it is, not copied.
    bind_key(st.s, k);
    for (const auto& row : rows) {
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(st.s);
        sqlite3_bind_int64(st.s, 5, row.uidvalidity);
        sqlite3_bind_int64(st.s, 6, row.uid);
        sqlite3_bind_text(st.s, 7, row.ident.c_str(), -1, SQLITE_STATIC);
        if (row.file) {
            sqlite3_bind_text(st.s, 8, row.file->c_str(), -1, SQLITE_STATIC);
        } else {
            // Bindings survive the reset, so without this a row with no file would get the file of
            // the row before it.
            sqlite3_bind_null(st.s, 8);
        }
        if (sqlite3_step(st.s) != SQLITE_DONE) {
            auto e = db_error(m_db, "insert");
            (void)exec("ROLLBACK");
            return e;
        }
    }
    return exec("COMMIT");
}

common::Result<std::optional<FolderMark>> IncrementalState::mark(const StateKey& k) {
    Stmt st;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT uidvalidity, uidnext, messages, criteria FROM folder_marks"
                           " WHERE account=?1 AND folder=?2 AND destination=?3 AND format=?4",
                           -1, &st.s, nullptr) != SQLITE_OK) {
        return db_error(m_db, "cannot read the folder marks");
    }
    bind_key(st.s, k);
    int rc = sqlite3_step(st.s);
    // No mark yet is a normal result, an empty optional, and is kept apart from a failed read.
    if (rc == SQLITE_DONE) return std::optional<FolderMark>{};
    if (rc != SQLITE_ROW) return db_error(m_db, "cannot read the folder marks");
    FolderMark m;
    m.uidvalidity = static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 0));
    m.uidnext = static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 1));
    m.exists = static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 2));
    auto text = sqlite3_column_text(st.s, 3);
    m.criteria = text ? reinterpret_cast<const char*>(text) : "";
    return std::optional<FolderMark>(std::move(m));
}

common::Result<void> IncrementalState::set_mark(const StateKey& k, const FolderMark& m) {
    Stmt st;
    // No columns are named, so the values must follow the order in CREATE TABLE; exists goes into
    // the messages column. An earlier mark for the same key is replaced.
    if (sqlite3_prepare_v2(m_db,
                           "INSERT OR REPLACE INTO folder_marks VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                           "?8)",
                           -1, &st.s, nullptr) != SQLITE_OK) {
        return db_error(m_db, "cannot write the folder marks");
    }
    bind_key(st.s, k);
    sqlite3_bind_int64(st.s, 5, m.uidvalidity);
    sqlite3_bind_int64(st.s, 6, m.uidnext);
    sqlite3_bind_int64(st.s, 7, m.exists);
    sqlite3_bind_text(st.s, 8, m.criteria.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) return db_error(m_db, "cannot write the folder marks");
    return {};
}

}  // namespace parcelo::backup
