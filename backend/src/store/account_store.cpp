/*
 * Keeps mail accounts in an SQLite database, one row per address, with the password column holding
 * sealed bytes. Opening creates the folder and the tables; after that the account operations take
 * the mutex, prepare a statement, bind, step and turn the outcome into a result. Those that seal
 * or open a password also need the key, which is fetched on first need and then kept in memory
 * with the store. The address is the sealing context, so it must be the same when a password is
 * sealed and when it is opened.
 */
#include "store/account_store.hpp"

#include <sqlite3.h>

#include <cstdio>

#include "platform/files.hpp"

namespace parcelo::store {
namespace {

// Owns one prepared statement and finalizes it on leaving scope, which must happen before the
// connection is closed. Parameters count from 1, columns from 0.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the argument may be a
    // temporary, as the result of seal() is in add and update.
    void bind(int i, const std::string& text) {
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int value) { sqlite3_bind_int(m_stmt, i, value); }
    void bind(int i, const std::vector<std::uint8_t>& blob) {
        sqlite3_bind_blob(m_stmt, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_stmt); }
    std::string text(int col) const {
        // The length is asked for after the text, because sqlite3_column_text may convert the
        // value first. A NULL column reads as an empty string.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }
    int integer(int col) const { return sqlite3_column_int(m_stmt, col); }
    std::vector<std::uint8_t> blob(int col) const {
        auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, col));
        return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(m_stmt, col))
                 : std::vector<std::uint8_t>();
    }
    std::string error() const { return sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Reads the connection's latest error, so it must run before another SQLite call on that
// connection replaces the message.
common::Error db_error(sqlite3* db, const std::string& what) {
    return common::make_error("accounts database: " + what + ": " + sqlite3_errmsg(db));
}

}  // namespace

common::Result<std::unique_ptr<AccountStore>> AccountStore::open(const std::filesystem::path& dir,
                                                                 Options options) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return common::make_error("cannot create " + dir.string() + ": " + ec.message());
    auto path = dir / "accounts.db";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // SQLite usually hands back a handle even when opening fails. Its message is copied first,
    // then the handle is closed.
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return common::make_error("cannot open " + path.string() + ": " + msg);
    }
    platform::restrict_to_owner(path);
    // A statement waits up to 5000 ms for a lock held by another connection before it fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    // From here the store owns db, so a failure to create the tables closes it through the
    // destructor. The mutex is not needed for exec_locked yet, as no other thread can know the
    // store.
    std::unique_ptr<AccountStore> store(new AccountStore(dir, db, options));
    auto made = store->exec_locked(
        "CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS accounts ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " email TEXT NOT NULL UNIQUE,"
        " imap_server TEXT NOT NULL,"
        " imap_port INTEGER NOT NULL,"
        " password BLOB NOT NULL);");
    if (!made) return made.error();
    return store;
}

AccountStore::AccountStore(std::filesystem::path dir, sqlite3* db, Options options)
    : m_dir(std::move(dir)), m_db(db), m_options(options) {}

AccountStore::~AccountStore() { sqlite3_close(m_db); }

// Runs several statements from one string, where a Statement would prepare just the first. SQLite
// allocates the message, so it is copied before sqlite3_free.
common::Result<void> AccountStore::exec_locked(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        return common::make_error("accounts database: " + msg);
    }
    return {};
}

// The key source is chosen once, when the first password is stored, and recorded, so a later run
// never seals with one key what it sealed with another before.
common::Result<Key> AccountStore::key_locked() {
    // Runs with m_mutex held and must not lock it again, as std::mutex is not recursive. Only a
    // success is cached, so after a failure the next call tries again.
    if (m_key) return *m_key;
    std::string source;
    {
        // The block finalizes the SELECT before the key is fetched, so it does not stay open on
        // the database while the keyring is waited for.
        Statement s(m_db, "SELECT value FROM meta WHERE name = 'key_source'");
        if (!s.ok()) return db_error(m_db, "reading the key source");
        if (s.step() == SQLITE_ROW) source = s.text(0);
    }
    auto file = m_dir / "accounts.key";
    common::Result<Key> key = common::make_error("no key");
    if (source.empty()) {
        if (m_options.use_secret_service) {
            key = load_or_create_secret_service_key();
            if (key) source = std::string(to_string(KeySource::secret_service));
        }
        // The key file steps in when the keyring is switched off or fails. The source is recorded
        // before the key is handed out, so nothing is sealed with a key whose origin was not
        // stored.
        if (!key) {
            key = load_or_create_key_file(file);
            source = std::string(to_string(KeySource::key_file));
        }
        if (!key) return key.error();
        Statement s(m_db, "INSERT OR REPLACE INTO meta (name, value) VALUES ('key_source', ?1)");
        s.bind(1, source);
        if (!s.ok() || s.step() != SQLITE_DONE) return db_error(m_db, "recording the key source");
    } else if (source == to_string(KeySource::secret_service)) {
        // There is no fallback to the key file here: it would hold a different key, and the stored
        // passwords would not open with it.
        key = load_or_create_secret_service_key();
        if (!key)
            return common::make_error(
                "The key of the stored passwords is kept in the system keyring, which cannot be "
                "reached now (" +
                key.error().message + ").");
    } else {
        key = load_or_create_key_file(file);
        if (!key) return key.error();
    }
    m_key = *key;
    return *m_key;
}

// For a known address the INSERT does nothing, so the change count is 0, the answer is exists and
// the old row stays as it was. Addresses are compared byte by byte: A@x and a@x are two accounts.
common::Result<Change> AccountStore::add(const Account& account) {
    std::lock_guard lock(m_mutex);
    auto key = key_locked();
    if (!key) return key.error();
    Statement s(m_db,
                "INSERT INTO accounts (email, imap_server, imap_port, password) "
                "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(email) DO NOTHING");
    if (!s.ok()) return db_error(m_db, "adding an account");
    s.bind(1, account.email);
    s.bind(2, account.imap_server);
    s.bind(3, account.imap_port);
    s.bind(4, seal(*key, account.password, account.email));
    if (s.step() != SQLITE_DONE) return db_error(m_db, "adding an account");
    return sqlite3_changes(m_db) == 1 ? Change::done : Change::exists;
}

// SQLite counts a matched row even if the new values equal the old, so 0 means the address is
// unknown. The password is overwritten too, so an Account from find(), where it is empty, must
// have it filled in first.
common::Result<Change> AccountStore::update(const Account& account) {
    std::lock_guard lock(m_mutex);
    auto key = key_locked();
    if (!key) return key.error();
    Statement s(m_db,
                "UPDATE accounts SET imap_server = ?2, imap_port = ?3, password = ?4 "
                "WHERE email = ?1");
    if (!s.ok()) return db_error(m_db, "updating an account");
    s.bind(1, account.email);
    s.bind(2, account.imap_server);
    s.bind(3, account.imap_port);
    s.bind(4, seal(*key, account.password, account.email));
    if (s.step() != SQLITE_DONE) return db_error(m_db, "updating an account");
    return sqlite3_changes(m_db) == 1 ? Change::done : Change::missing;
}

// Needs no key, so an account can be removed even when its password can no longer be opened.
common::Result<Change> AccountStore::remove(const std::string& email) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "DELETE FROM accounts WHERE email = ?1");
    if (!s.ok()) return db_error(m_db, "removing an account");
    s.bind(1, email);
    if (s.step() != SQLITE_DONE) return db_error(m_db, "removing an account");
    return sqlite3_changes(m_db) == 1 ? Change::done : Change::missing;
}

common::Result<std::optional<Account>> AccountStore::get(const std::string& email) {
    return read(email, true);
}

common::Result<std::optional<Account>> AccountStore::find(const std::string& email) {
    return read(email, false);
}

common::Result<std::optional<Account>> AccountStore::read(const std::string& email,
                                                          bool with_password) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
                "SELECT email, imap_server, imap_port, password FROM accounts WHERE email = ?1");
    if (!s.ok()) return db_error(m_db, "reading an account");
    s.bind(1, email);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<Account>();
    if (rc != SQLITE_ROW) return db_error(m_db, "reading an account");
    Account a;
    a.email = s.text(0);
    a.imap_server = s.text(1);
    a.imap_port = s.integer(2);
    // Leaves before the key is touched, so find() never waits for the keyring.
    if (!with_password) return std::optional<Account>(std::move(a));
    auto key = key_locked();
    if (!key) return key.error();
    // The qualifier is needed: inside this class a plain open would name the static member
    // AccountStore::open.
    auto password = store::open(*key, s.blob(3), a.email);
    if (!password)
        return common::make_error("The stored password of " + a.email + " cannot be read (" +
                                  password.error().message +
                                  "); update the account to store it again.");
    a.password = std::move(*password);
    return std::optional<Account>(std::move(a));
}

common::Result<std::vector<std::string>> AccountStore::list() {
    std::lock_guard lock(m_mutex);
    // Ids grow with each insert and update() leaves them alone, so a changed account keeps its
    // place.
    Statement s(m_db, "SELECT email FROM accounts ORDER BY id");
    if (!s.ok()) return db_error(m_db, "listing accounts");
    std::vector<std::string> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.text(0));
    // The loop ends on any code but a row. Only SQLITE_DONE means the list is complete; otherwise
    // the partial list is dropped.
    if (rc != SQLITE_DONE) return db_error(m_db, "listing accounts");
    return out;
}

}  // namespace parcelo::store
