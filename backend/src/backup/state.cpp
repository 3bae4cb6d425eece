/*
 * Remembers saved messages in one SQLite table, keyed by StateKey, UIDVALIDITY and UID. open
 * creates the folder, database and table; saved_uids answers for one UIDVALIDITY, and other_idents
 * gives the identities from message_ident that were stored under different ones, for matching
 * after a folder was renumbered. record adds a batch of rows in one transaction. Failures come
 * back as Result errors carrying SQLite's message.
 */
#include "backup/state.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

namespace parcelo::backup {
namespace {

// Finalizes the statement on each way out of a method, early error returns included;
// sqlite3_finalize accepts null, so a failed prepare needs no special case.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

common::Error db_error(sqlite3* db, const std::string& what) {
    return common::make_error("Incremental state: " + what + ": " + sqlite3_errmsg(db));
}

// Fills ?1 to ?4, so a query that uses it must number account, folder, destination and format in
// this order and bind its own values from ?5 on.
void bind_key(sqlite3_stmt* s, const StateKey& k) {
    sqlite3_bind_text(s, 1, k.account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, k.folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, k.destination.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, k.format.c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

// A size of 10 gives "10:" followed by 64 hex digits, two per SHA-256 byte. The text is stored in
// the ident column and compared as it stands, so a change to its form would leave rows from
// earlier runs without a match.
std::string message_ident(std::uint64_t size, std::string_view header) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(header.data(), header.size(), md, &len, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out = std::to_string(size) + ":";
    for (unsigned int i = 0; i < len; ++i) {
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
    if (sqlite3_open_v2(db.c_str(), &st->m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        return db_error(st->m_db, "cannot open " + db.string());
    }
    // Waits up to 10 seconds for a lock held by another connection, such as another job using the
    // same database, before a call reports busy.
    sqlite3_busy_timeout(st->m_db, 10000);
    if (auto r = st->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                          "CREATE TABLE IF NOT EXISTS saved("
                          " account TEXT NOT NULL, folder TEXT NOT NULL,"
                          " destination TEXT NOT NULL, format TEXT NOT NULL,"
                          " uidvalidity INTEGER NOT NULL, uid INTEGER NOT NULL,"
                          " ident TEXT NOT NULL,"
                          " PRIMARY KEY(account, folder, destination, format, uidvalidity, uid));");
        !r) {
        return r.error();
    }
    return st;
}

common::Result<std::unordered_set<std::uint32_t>> IncrementalState::saved_uids(
    const StateKey& k, std::uint32_t uidvalidity) {
    Stmt st;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT uid FROM saved WHERE account=?1 AND folder=?2 AND "
                           "destination=?3 AND format=?4 AND uidvalidity=?5",
                           -1, &st.s, nullptr) != SQLITE_OK) {
        return db_error(m_db, "query");
    }
    bind_key(st.s, k);
    // Bound as 64 bits because an unsigned 32-bit value can exceed what a signed 32-bit integer
    // holds.
    sqlite3_bind_int64(st.s, 5, uidvalidity);
    std::unordered_set<std::uint32_t> out;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        out.insert(static_cast<std::uint32_t>(sqlite3_column_int64(st.s, 0)));
    }
    // Any end other than SQLITE_DONE means the rows stopped early; a partial set is not returned,
    // since missing UIDs would look like unsaved messages.
    if (rc != SQLITE_DONE) return db_error(m_db, "query");
    return out;
}

// If one identity has three rows under UIDVALIDITY 100 and one under 200, and 300 is asked for,
// the inner query yields 3 and 1 and the outer one keeps 3.
common::Result<std::map<std::string, int>> IncrementalState::other_idents(
    const StateKey& k, std::uint32_t uidvalidity) {
    Stmt st;
    // Each generation of the folder that was matched carried rows for the same messages
    // again, so an identity counts as often as the largest one generation saved it.
    if (sqlite3_prepare_v2(m_db,
                           "SELECT ident, MAX(n) FROM (SELECT ident, uidvalidity, COUNT(*) n "
                           "FROM saved WHERE account=?1 AND folder=?2 AND destination=?3 AND "
                           "format=?4 AND uidvalidity<>?5 GROUP BY ident, uidvalidity) "
                           "GROUP BY ident",
                           -1, &st.s, nullptr) != SQLITE_OK) {
        return db_error(m_db, "query");
    }
    bind_key(st.s, k);
    sqlite3_bind_int64(st.s, 5, uidvalidity);
    std::map<std::string, int> out;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        out[reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0))] =
            sqlite3_column_int(st.s, 1);
    }
    if (rc != SQLITE_DONE) return db_error(m_db, "query");
    return out;
}

// Stores all rows or none. A row whose key is already there is replaced, so recording the same
// message twice leaves one row.
common::Result<void> IncrementalState::record(const StateKey& k,
                                              const std::vector<SavedRow>& rows) {
    if (rows.empty()) return {};
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    Stmt st;
    if (sqlite3_prepare_v2(m_db,
                           "INSERT OR REPLACE INTO saved(account, folder, destination, format,"
                           " uidvalidity, uid, ident) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                           -1, &st.s, nullptr) != SQLITE_OK) {
        (void)exec("ROLLBACK");
        return db_error(m_db, "insert");
    }
    for (const auto& row : rows) {
        sqlite3_reset(st.s);
        bind_key(st.s, k);
        sqlite3_bind_int64(st.s, 5, row.uidvalidity);
        sqlite3_bind_int64(st.s, 6, row.uid);
        sqlite3_bind_text(st.s, 7, row.ident.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st.s) != SQLITE_DONE) {
            // Read before the ROLLBACK, which would replace the connection's error message.
            auto e = db_error(m_db, "insert");
            (void)exec("ROLLBACK");
            return e;
        }
    }
    return exec("COMMIT");
}

}  // namespace parcelo::backup
