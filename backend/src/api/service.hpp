// The operations of the pages' HTTP interface, one method each, independent of the HTTP library:
// each takes the request's body or query value and gives the answer to send.
#pragma once

#include <string>
#include <vector>

#include "backup/manager.hpp"
#include "imap/account_access.hpp"
#include "store/account_store.hpp"

namespace parcelo::api {

struct Reply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
};

class Service {
public:
    Service(store::AccountStore& accounts, backup::Manager& backups);

    Reply accounts();
    Reply add_account(const std::string& body);
    Reply update_account(const std::string& body);
    Reply account_details(const std::string& email);
    Reply delete_account(const std::string& body);
    Reply folders(const std::string& email);
    Reply browse();
    Reply open_folder(const std::string& path);
    Reply start_backup(const std::string& format, const std::string& body);
    Reply backup_status(const std::string& backup_id);
    Reply cancel_backup(const std::string& backup_id);

private:
    store::AccountStore& m_accounts;
    backup::Manager& m_backups;
};

}  // namespace parcelo::api
