// Turns a flat LIST answer into the tree of folder nodes the pages show.
#pragma once

#include <vector>

#include "imap/account_access.hpp"
#include "imap/client.hpp"

namespace parcelo::imap {

// INBOX first, then the others by name (case-insensitive); a parent the server does not list
// (e.g. "a" of "a/b" on some servers) appears as a node that cannot be selected.
std::vector<FolderNode> build_folder_tree(const std::vector<ListEntry>& entries);

}  // namespace parcelo::imap
