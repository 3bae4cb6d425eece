#include "imap/account_access.hpp"

#include "imap/client.hpp"
#include "imap/folder_tree.hpp"

namespace parcelo::imap {
namespace {

void fill_counts(Client& c, std::vector<FolderNode>& nodes, const std::vector<ListEntry>& entries,
                 common::Error*& failure, common::Error& storage) {
    for (auto& n : nodes) {
        fill_counts(c, n.children, entries, failure, storage);
        if (!n.selectable || failure) continue;
        for (const auto& e : entries) {
            if (e.name != n.full_name || e.messages) continue;
            auto count = c.status_messages(e.wire_name);
            if (count) {
                n.message_count = *count;
            } else if (count.error().code == kServerRefused) {
                n.message_count = 0;  // a folder the server will not count is shown empty
            } else {
                storage = count.error();
                failure = &storage;
            }
            break;
        }
    }
}

common::Result<std::unique_ptr<Client>> open_session(const Endpoint& endpoint) {
    auto c = Client::connect(endpoint);
    if (!c) return c.error();
    if (auto l = (*c)->login(endpoint.user, endpoint.password); !l) return l.error();
    return c;
}

}  // namespace

common::Result<void> verify_login(const Endpoint& endpoint) {
    auto c = open_session(endpoint);
    if (!c) return c.error();
    (void)(*c)->logout();
    return {};
}

common::Result<std::vector<FolderNode>> list_folders(const Endpoint& endpoint) {
    auto c = open_session(endpoint);
    if (!c) return c.error();
    auto entries = (*c)->list();
    if (!entries) return entries.error();
    auto tree = build_folder_tree(*entries);
    common::Error storage;
    common::Error* failure = nullptr;
    fill_counts(**c, tree, *entries, failure, storage);
    if (failure) return *failure;
    (void)(*c)->logout();
    return tree;
}

}  // namespace parcelo::imap
