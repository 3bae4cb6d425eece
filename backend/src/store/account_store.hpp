// The accounts the user connected, kept in SQLite (accounts.db) in the data folder. Passwords are
// sealed with secret_box before they reach the database and opened only when a connection needs
// them. All statements are prepared with bound parameters. Safe to use from several threads.
#pragma once

#include <common/result.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/secret_box.hpp"

struct sqlite3;

namespace parcelo::store {

struct Account {
    std::string email;
    std::string password;  // never logged
    std::string imap_server;
    int imap_port = 993;
};

enum class Change { done, exists, missing };

class AccountStore {
public:
    struct Options {
        // Off in tests that must not touch a keyring of the person running them.
        bool use_secret_service = true;
    };

    static common::Result<std::unique_ptr<AccountStore>> open(const std::filesystem::path& dir,
                                                              Options options);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    common::Result<Change> add(const Account& account);     // exists when the address is known
    common::Result<Change> update(const Account& account);  // missing when it is not
    common::Result<Change> remove(const std::string& email);
    // With the password opened; none when the address is unknown.
    common::Result<std::optional<Account>> get(const std::string& email);
    // The same without the password (left empty), so it works even when the key is lost.
    common::Result<std::optional<Account>> find(const std::string& email);
    // In the order the accounts were added.
    common::Result<std::vector<std::string>> list();

    std::filesystem::path database_path() const { return m_dir / "accounts.db"; }

private:
    AccountStore(std::filesystem::path dir, sqlite3* db, Options options);
    common::Result<Key> key_locked();
    common::Result<std::optional<Account>> read(const std::string& email, bool with_password);
    common::Result<void> exec_locked(const char* sql);

    std::filesystem::path m_dir;
    sqlite3* m_db;
    Options m_options;
    std::mutex m_mutex;
    std::optional<Key> m_key;
};

}  // namespace parcelo::store
