// The messaging layer of a PST file: the message store, the name-to-id map, the root folder
// with "Top of Personal Folders", "Deleted Items" and the search root, mail folders nested
// as on the server, and messages with recipients and attachments.
//
// Messages are written to the file as they come and never change. Folders and their tables
// change with every message; at commit() the folders are written again (small) and the
// contents tables grow in place (table.hpp), the old blocks freed, so each commit leaves a
// valid PST. Memory holds the folders and the B-tree indexes, not the messages.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/pst/ltp.hpp"
#include "formats/pst/ndb.hpp"

namespace parcelo::formats::pst {

struct Address {
    std::string name;
    std::string address;
};

struct Attachment {
    std::string filename;
    std::string mime_type;
    std::string content_id;
    std::string data;
    bool is_inline = false;
};

struct MessageData {
    std::string subject;
    Address from;
    std::vector<Address> to, cc, bcc;
    std::int64_t submit_time = 0;  // seconds since the epoch
    std::int64_t delivery_time = 0;
    std::string headers;     // the header block as received
    std::string text;        // UTF-8
    std::string html;        // UTF-8
    std::string message_id;  // with angle brackets
    std::uint64_t size = 0;  // of the message as received
    bool read = true;
    std::vector<Attachment> attachments;
};

class Store {
public:
    static constexpr std::uint32_t kTopFolder = 0x8022;

    static common::Result<std::unique_ptr<Store>> create(const std::filesystem::path& path,
                                                         const std::string& display_name);
    ~Store();

    // A folder under `parent` (kTopFolder for the top level); its NID.
    common::Result<std::uint32_t> add_folder(std::uint32_t parent, const std::string& name);
    common::Result<void> add_message(std::uint32_t folder, const MessageData& m);
    // Rewrites what changed and the header: afterwards the file on disk is a valid PST.
    common::Result<void> commit();
    common::Result<void> close();
    std::uint64_t size() const { return m_ndb->size(); }
    std::uint64_t messages() const { return m_messages; }

private:
    struct Folder;
    Store() = default;
    common::Result<void> write_fixed_nodes();
    common::Result<void> write_folder(Folder& f);
    Folder* find(std::uint32_t nid);

    std::unique_ptr<Ndb> m_ndb;
    std::vector<std::unique_ptr<Folder>> m_folders;
    std::string m_record_key;  // 16 bytes, the store's id in every entry id
    std::uint64_t m_messages = 0;
};

}  // namespace parcelo::formats::pst
