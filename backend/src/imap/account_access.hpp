// What the HTTP side of the backend needs of the IMAP side: checking a login and reading an
// account's folder tree. Both open a connection of their own and close it before they return.
#pragma once

#include <chrono>
#include <common/result.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace parcelo::imap {

struct Endpoint {
    std::string host;
    std::uint16_t port = 993;  // 993: TLS from the start; 143: STARTTLS
    std::string user;
    std::string password;  // never logged
    std::chrono::milliseconds timeout{30000};
};

// One folder of an account, as the pages receive it.
struct FolderNode {
    std::string name;       // last path element, decoded from modified UTF-7
    std::string full_name;  // whole path with the server's separator, decoded
    std::vector<FolderNode> children;
    std::uint32_t message_count = 0;
    bool selectable = true;
    std::string special_use;  // "\\All", "\\Sent", "\\Trash"... as the server flags it, or empty
};

// Connects, logs in and logs out. The error message is a plain sentence for the user, for
// example "Login failed: the server rejected the e-mail address or app password.",
// "Cannot reach imap.example.com:993: host not found.", "TLS handshake with ... failed: ...".
common::Result<void> verify_login(const Endpoint& endpoint);

// The folder tree, with message counts from STATUS.
common::Result<std::vector<FolderNode>> list_folders(const Endpoint& endpoint);

}  // namespace parcelo::imap
