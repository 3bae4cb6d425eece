#include "api/service.hpp"

#include <framework/platform.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "api/requests.hpp"
#include "formats/catalogue.hpp"

namespace parcelo::api {
namespace {

using nlohmann::json;

Reply text(int status, std::string body) {
    return Reply{status, "text/plain; charset=utf-8", std::move(body)};
}
Reply as_json(int status, const json& value) {
    // The replace handler puts the Unicode replacement character where a string holds invalid
    // UTF-8. With the default handler dump() would throw, and one oddly encoded folder name would
    // cost the whole answer.
    return Reply{status, "application/json",
                 value.dump(-1, ' ', false, json::error_handler_t::replace)};
}
Reply failure(const common::Error& e, int fallback = 500) {
    // An error code doubles as the HTTP status when it lies in 400 to 599; any other code gives
    // way to the fallback. With fallback 502, code 404 stays 404 while code 0 becomes 502.
    return text(e.code >= 400 && e.code < 600 ? e.code : fallback, e.message);
}

imap::Endpoint endpoint_of(const store::Account& a) {
    imap::Endpoint e;
    e.host = a.imap_server;
    // The cast keeps only the low 16 bits, so the port has to be within 0 to 65535 before it gets
    // here.
    e.port = static_cast<std::uint16_t>(a.imap_port);
    e.user = a.email;
    e.password = a.password;
    return e;
}

json folder_json(const imap::FolderNode& node) {
    json children = json::array();
    // Recurses once per nesting level, so the JSON tree mirrors the folder tree and a leaf gets an
    // empty array rather than no "children" key.
    for (const auto& child : node.children) children.push_back(folder_json(child));
    return json{{"name", node.name},
                {"fullName", node.full_name},
                {"children", std::move(children)},
                {"messageCount", node.message_count},
                {"selectable", node.selectable}};
}

Reply unknown_account(const std::string& email) {
    return text(404, "No account with the address " + email + " is connected.");
}

}  // namespace

Service::Service(store::AccountStore& accounts, backup::Manager& backups)
    : m_accounts(accounts), m_backups(backups) {}

Reply Service::accounts() {
    auto list = m_accounts.list();
    if (!list) return failure(list.error());
    return as_json(200, *list);
}

// The login is checked against the server before anything is stored. A refusal answers with a
// non-2xx status, so callers that look for words in 2xx answers never count it as added.
Reply Service::add_account(const std::string& body) {
    auto account = parse_account(body, AccountForm::add);
    if (!account) return failure(account.error());
    // This early lookup spares a login on the mail server for an address that is already stored. A
    // lookup that fails is not reported here; the chain simply goes on to the login and to add().
    auto known = m_accounts.find(account->email);
    if (known && *known) return text(200, "User already exists!");
    auto verified = imap::verify_login(endpoint_of(*account));
    if (!verified) return failure(verified.error(), 422);
    auto added = m_accounts.add(*account);
    if (!added) return failure(added.error());
    // The same address may have been added while the login was being checked, so the store's own
    // answer decides in the end.
    if (*added == store::Change::exists) return text(200, "User already exists!");
    std::cout << "Account added: " << account->email << std::endl;
    return text(200, "Account verified and added successfully!");
}

Reply Service::update_account(const std::string& body) {
    auto account = parse_account(body, AccountForm::update);
    if (!account) return failure(account.error());
    // The lookup has three outcomes: an error, no such account, or the stored account. An empty
    // password in the request means "keep the stored one", which is possible only in the last
    // case; after an error, a request that brings a password still goes on.
    auto stored = m_accounts.get(account->email);
    if (!stored) {
        // The stored password cannot be opened: a new one must be given.
        if (account->password.empty()) return failure(stored.error());
    } else if (!*stored) {
        return unknown_account(account->email);
    } else if (account->password.empty()) {
        account->password = (*stored)->password;
    }
    // By now the password is either the new one or the stored one, so a changed server or port is
    // also tried with a real login before it replaces the old values.
    auto verified = imap::verify_login(endpoint_of(*account));
    if (!verified) return failure(verified.error(), 422);
    auto updated = m_accounts.update(*account);
    if (!updated) return failure(updated.error());
    // The account can disappear between the lookup and the update, and after a lookup error its
    // existence was not known at all.
    if (*updated == store::Change::missing) return unknown_account(account->email);
    std::cout << "Account updated: " << account->email << std::endl;
    return text(200, "Account updated successfully!");
}

// The password is not sent back, so no page and no other local program can read a stored
// password through this interface: the update form leaves it empty to keep the stored one.
Reply Service::account_details(const std::string& email) {
    auto account = m_accounts.find(email);
    if (!account) return failure(account.error());
    // An unknown address is answered with status 200 and an empty body, so a caller has to look at
    // the body, not the status, to tell the two cases apart.
    if (!*account) return text(200, "");
    return as_json(200, json{{"email", (*account)->email},
                             {"appPassword", ""},
                             {"imapServer", (*account)->imap_server},
                             {"imapPort", (*account)->imap_port}});
}

Reply Service::delete_account(const std::string& body) {
    auto email = parse_email_object(body);
    // Every answer of this operation, errors included, is a JSON object with "success" and
    // "message". The parser's code is used directly as the status, without the range check of
    // failure(), so it has to be an HTTP status.
    if (!email)
        return as_json(email.error().code,
                       json{{"success", false}, {"message", email.error().message}});
    auto removed = m_accounts.remove(*email);
    if (!removed)
        return as_json(500, json{{"success", false}, {"message", removed.error().message}});
    if (*removed == store::Change::missing)
        return as_json(
            404, json{{"success", false},
                      {"message", "No account with the address " + *email + " is connected."}});
    std::cout << "Account removed: " << *email << std::endl;
    return as_json(200, json{{"success", true}, {"message", "Account removed successfully."}});
}

Reply Service::folders(const std::string& email) {
    if (email.empty()) return text(400, "The query value email is missing.");
    auto account = m_accounts.get(email);
    if (!account) return failure(account.error());
    if (!*account) return unknown_account(email);
    auto tree = imap::list_folders(endpoint_of(**account));
    // The fallback 502 tells a failure on the mail server's side from one in the local account
    // store, which falls back to 500 above.
    if (!tree) return failure(tree.error(), 502);
    json out = json::array();
    for (const auto& node : *tree) out.push_back(folder_json(node));
    return as_json(200, out);
}

// The backend has no folder picker of its own (the shell's folder dialog is the normal way), and
// a folder nobody chose must not come back as if it had been picked: the pages show this
// sentence when their own picker fails too.
Reply Service::browse() {
    return text(501,
                "No folder picker can be shown here. Type the destination folder's path in the "
                "box instead.");
}

Reply Service::open_folder(const std::string& path) {
    auto folder = folder_to_open(path);
    if (!folder) return failure(folder.error());
    // A target starting with "-" would read as an option of the opener; paths here are absolute.
    if (!folder->is_absolute()) return text(400, "Only absolute folder paths can be opened.");
    // The framework's opener: $PARCELO_OPENER when set (tests record the call with it), else the
    // system's; the folder is its one argument, and it runs detached.
    auto shown = fw::platform::open_with_system(folder->string());
    if (!shown)
        return text(500, "The file manager could not be started (" + shown.error().message + ").");
    return text(200, "Opened " + folder->string());
}

Reply Service::start_backup(const std::string& format, const std::string& body) {
    const formats::Format* known = formats::find_format(format);
    if (!known) return text(404, "There is no backup format named " + format + ".");
    auto request = parse_backup_request(body, format);
    if (!request) return failure(request.error());
    auto account = m_accounts.get(request->email);
    if (!account) return failure(account.error());
    if (!*account) return unknown_account(request->email);
    auto destination = prepare_destination(request->destination.string());
    if (!destination) return failure(destination.error());
    request->destination = *destination;
    std::string email = request->email;
    auto started = m_backups.start(std::move(*request), endpoint_of(**account));
    if (!started) return failure(started.error(), 409);
    return text(200,
                std::string(known->label) + " backup of " + email + " started in the background.");
}

Reply Service::backup_status(const std::string& backup_id) {
    if (backup_id.empty()) return text(400, "The query value backupId is missing.");
    auto status = m_backups.status(backup_id);
    if (!status) return text(404, "No backup with the id " + backup_id + " is known.");
    // The id falls back to the one asked for when the status carries none, so the caller always
    // gets an id to go on polling with.
    return as_json(200,
                   json{{"status", status->status},
                        {"finished", status->finished},
                        {"totalMessages", status->total_messages},
                        {"totalSaved", status->total_saved},
                        {"currentFolder", status->current_folder},
                        {"errorMessage", status->error_message},
                        {"logFilePath", status->log_file_path},
                        {"tempPath", status->temp_path},
                        {"backupId", status->backup_id.empty() ? backup_id : status->backup_id}});
}

Reply Service::cancel_backup(const std::string& backup_id) {
    if (backup_id.empty()) return text(400, "The query value backupId is missing.");
    // A success here means only that the request was passed on; the end of the job shows up
    // through backup_status().
    if (!m_backups.cancel(backup_id))
        return text(404, "No backup with the id " + backup_id + " is known.");
    return text(200, "Cancellation requested for " + backup_id + ".");
}

}  // namespace parcelo::api
