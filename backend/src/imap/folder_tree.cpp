/*
 * Builds a folder tree from full names by sorting the entries, cutting each name at its delimiter
 * and walking down from the roots, adding the nodes that are missing on the way. Siblings keep the
 * order in which the sorted entries first reach them.
 */
#include "imap/folder_tree.hpp"

#include <algorithm>
#include <common/ascii.hpp>
#include <string>

namespace parcelo::imap {
namespace {

// Keeps empty parts, so "a//b" cut at "/" gives "a", "" and "b"; without a hierarchy the whole
// name is one part.
std::vector<std::string> split(const std::string& name, char delimiter) {
    std::vector<std::string> out;
    if (delimiter == 0) return {name};
    std::size_t i = 0;
    for (;;) {
        std::size_t j = name.find(delimiter, i);
        out.push_back(name.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

}  // namespace

std::vector<FolderNode> build_folder_tree(const std::vector<ListEntry>& entries) {
    std::vector<const ListEntry*> sorted;
    for (const auto& e : entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const ListEntry* a, const ListEntry* b) {
        bool ia = a->name == "INBOX", ib = b->name == "INBOX";
        if (ia != ib) return ia;
        return common::ascii_lower(a->name) < common::ascii_lower(b->name);
    });
    std::vector<FolderNode> roots;
    for (const ListEntry* e : sorted) {
        auto parts = split(e->name, e->delimiter);
        std::vector<FolderNode>* level = &roots;
        std::string full;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // For "a/b" this is "a" in the first round and "a/b" in the second, the key that finds
            // an existing node.
            full += (i ? std::string(1, e->delimiter) : std::string()) + parts[i];
            auto it = std::find_if(level->begin(), level->end(),
                                   [&](const FolderNode& n) { return n.full_name == full; });
            if (it == level->end()) {
                FolderNode n;
                n.name = parts[i];
                n.full_name = full;
                n.selectable = false;  // until the server lists it itself
                level->push_back(std::move(n));
                // push_back may move the siblings, so the old iterator is no longer usable.
                it = level->end() - 1;
            }
            if (i + 1 == parts.size()) {
                it->selectable = e->selectable();
                it->special_use = e->special_use();
                if (e->messages) it->message_count = *e->messages;
            }
            level = &it->children;
        }
    }
    return roots;
}

}  // namespace parcelo::imap
