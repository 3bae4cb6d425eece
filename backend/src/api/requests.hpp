// Reading the pages' request bodies and query values into checked values. Every refusal is a
// sentence that says what is wrong, with the HTTP status to answer it with (Error::code).
#pragma once

#include <common/result.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "backup/manager.hpp"
#include "store/account_store.hpp"

namespace parcelo::api {

// Removes the Windows long-path prefix `\\?\` from the front of a path text.
std::string strip_long_path_prefix(std::string_view path);

enum class AccountForm { add, update };
// {email, appPassword, imapServer, imapPort}. The address and host are trimmed; the password is
// kept as sent. On update an empty password means "keep the stored one".
common::Result<store::Account> parse_account(std::string_view body, AccountForm form);

// {email} of the delete request.
common::Result<std::string> parse_email_object(std::string_view body);

// The backup request posted to /api/<format>/backup. The destination is checked separately by
// prepare_destination, which touches the file system.
common::Result<backup::Request> parse_backup_request(std::string_view body,
                                                     std::string_view endpoint_format);

// An absolute folder that exists afterwards and in which a file can be written.
common::Result<std::filesystem::path> prepare_destination(std::string_view raw);

// The folder that open-folder shows: the path itself when it is a folder, else the folder that
// holds it. Must exist.
common::Result<std::filesystem::path> folder_to_open(std::string_view raw);

// YYYY-MM-DD naming a real calendar day.
bool is_valid_date(std::string_view text);

}  // namespace parcelo::api
