#include "formats/pst/store.hpp"

#include <algorithm>
#include <random>

#include "formats/pst/table.hpp"

namespace parcelo::formats::pst {
namespace {

using common::Result;

constexpr std::uint32_t kStoreNid = 0x21, kNameMapNid = 0x61, kRootNid = 0x122;
// These and kTopFolder take the indexes 0x401 to 0x403 (0x8042 is 0x402 << 5 | 2). Ndb hands out
// indexes from 0x404, so the first added folder gets 0x8082 and cannot collide with them.
constexpr std::uint32_t kSearchRoot = 0x8042, kDeletedItems = 0x8062;
// Used twice: as the node ids of the empty templates in write_fixed_nodes() and as the subnode ids
// inside each message.
constexpr std::uint32_t kAttachmentTable = 0x671, kRecipientTable = 0x692;
constexpr std::uint8_t kTypeFolder = 0x02, kTypeMessage = 0x04, kTypeAttachment = 0x05;
// Types of a folder's companion tables, combined with the folder's own index: folder 0x8022 has
// its tables at 0x802D, 0x802E and 0x802F.
constexpr std::uint8_t kHierarchy = 0x0D, kContents = 0x0E, kAssociated = 0x0F;

// Property tags.
constexpr std::uint32_t kRecordKey = tag(0x0FF9, kBinary), kDisplayName = tag(0x3001, kUnicode),
                        kIpmSubtree = tag(0x35E0, kBinary), kWastebasket = tag(0x35E3, kBinary),
                        kFinder = tag(0x35E7, kBinary), kValidFolderMask = tag(0x35DF, kInt32),
                        kPassword = tag(0x67FF, kInt32), kContentCount = tag(0x3602, kInt32),
                        kContentUnread = tag(0x3603, kInt32), kSubfolders = tag(0x360A, kBoolean),
                        kContainerClass = tag(0x3613, kUnicode),
                        kMessageClass = tag(0x001A, kUnicode), kSubject = tag(0x0037, kUnicode),
                        kSentRepName = tag(0x0042, kUnicode),
                        kSentRepAddrType = tag(0x0064, kUnicode),
                        kSentRepEmail = tag(0x0065, kUnicode), kSenderName = tag(0x0C1A, kUnicode),
                        kSenderAddrType = tag(0x0C1E, kUnicode),
                        kSenderEmail = tag(0x0C1F, kUnicode), kSenderSmtp = tag(0x5D01, kUnicode),
                        kSentRepSmtp = tag(0x5D02, kUnicode), kDisplayBcc = tag(0x0E02, kUnicode),
                        kDisplayCc = tag(0x0E03, kUnicode), kDisplayTo = tag(0x0E04, kUnicode),
                        kDeliveryTime = tag(0x0E06, kTime), kSubmitTime = tag(0x0039, kTime),
                        kCreationTime = tag(0x3007, kTime), kModificationTime = tag(0x3008, kTime),
                        kMessageFlags = tag(0x0E07, kInt32), kMessageSize = tag(0x0E08, kInt32),
                        kHasAttach = tag(0x0E1B, kBoolean),
                        kTransportHeaders = tag(0x007D, kUnicode), kBody = tag(0x1000, kUnicode),
                        kHtml = tag(0x1013, kBinary), kInternetMessageId = tag(0x1035, kUnicode),
                        kInternetCodepage = tag(0x3FDE, kInt32), kImportance = tag(0x0017, kInt32),
                        kMessageStatus = tag(0x0E17, kInt32), kRecipientType = tag(0x0C15, kInt32),
                        kAddrType = tag(0x3002, kUnicode), kEmailAddress = tag(0x3003, kUnicode),
                        kSmtpAddress = tag(0x39FE, kUnicode), kObjectType = tag(0x0FFE, kInt32),
                        kDisplayType = tag(0x3900, kInt32), kRecipientRowId = tag(0x3000, kInt32),
                        kResponsibility = tag(0x0E0F, kBoolean), kAttachSize = tag(0x0E20, kInt32),
                        kAttachFilename = tag(0x3704, kUnicode),
                        kAttachLongFilename = tag(0x3707, kUnicode),
                        kAttachMethod = tag(0x3705, kInt32),
                        kRenderingPosition = tag(0x370B, kInt32),
                        kAttachMimeTag = tag(0x370E, kUnicode), kAttachData = tag(0x3701, kBinary),
                        kAttachContentId = tag(0x3712, kUnicode),
                        kAttachExtension = tag(0x3703, kUnicode),
                        kAttachFlags = tag(0x3714, kInt32),
                        kNameidBucketCount = tag(0x0001, kInt32),
                        kNameidGuids = tag(0x0002, kBinary), kNameidEntries = tag(0x0003, kBinary),
                        kNameidStrings = tag(0x0004, kBinary);

// Rows carry cells without tags, matched to columns by position, so a change of order here needs
// the same change in write_folder().
const std::vector<std::uint32_t> kHierarchyColumns = {kDisplayName, kContentCount, kContentUnread,
                                                      kSubfolders, kContainerClass};
// The row built at the end of add_message() follows this order; the folder's associated table uses
// the same columns but has no rows.
const std::vector<std::uint32_t> kContentsColumns = {
    kMessageClass, kSubject,      kSentRepName, kDisplayTo,     kDeliveryTime, kSubmitTime,
    kMessageSize,  kMessageFlags, kHasAttach,   kMessageStatus, kImportance};
const std::vector<std::uint32_t> kRecipientColumns = {
    kRecipientType, kDisplayName, kAddrType,       kEmailAddress,  kSmtpAddress,
    kObjectType,    kDisplayType, kRecipientRowId, kResponsibility};
const std::vector<std::uint32_t> kAttachmentColumns = {kAttachSize,         kAttachFilename,
                                                       kAttachLongFilename, kAttachMethod,
                                                       kRenderingPosition,  kAttachMimeTag};

// Bare cell bytes for table rows; the int32_value() family is for property lists, where each value
// needs its tag.
Bytes i32(std::uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}
Bytes b8(bool v) { return Bytes(1, v ? '\1' : '\0'); }
// The tag of 0 is a dummy, as just the encoded bytes are kept and the column supplies the tag.
Bytes time_bytes(std::int64_t t) { return time_value(0, t).data; }

// An entry without a name contributes its address: names "Ann", "" (address "x") and "Bo" give
// "Ann; x; Bo". An empty list gives an empty string.
std::string join_names(const std::vector<Address>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += "; ";
        out += a.name.empty() ? a.address : a.name;
    }
    return out;
}

// Keeps the dot and takes the last one: "a.tar.gz" gives ".gz". A name without a dot, or with its
// only dot in front such as ".profile", gives an empty string.
std::string extension_of(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// Writes one node from its parts: the data tree given, subnodes from `parts`.
Result<void> put_node(Ndb& ndb, std::uint32_t nid, std::uint64_t data, NodeParts& parts,
                      std::uint32_t parent) {
    // The subnode tree has to be written first because the node entry stores its block id; if that
    // fails, the node B-tree is left as it was.
    auto sub = write_subnode_tree(ndb, parts);
    if (!sub) return sub.error();
    ndb.set_node(nid, data, *sub, parent);
    return {};
}

// Writes a whole table as a node with parent 0. The blocks taken are appended to `blocks`, and
// only on success, so a caller that rewrites a table must clear its list first.
Result<void> write_table_node(Ndb& ndb, std::uint32_t nid, const std::vector<std::uint32_t>& cols,
                              const std::vector<Row>& rows, std::vector<std::uint64_t>& blocks) {
    NodeParts parts;
    auto data = write_tc(ndb, cols, rows, parts);
    if (!data) return data.error();
    if (auto n = put_node(ndb, nid, *data, parts, 0); !n) return n;
    blocks.insert(blocks.end(), parts.blocks.begin(), parts.blocks.end());
    return {};
}

}  // namespace

// A folder as held in memory, the source from which its nodes are written again. It owns its
// contents table, whose full blocks stay on disk between commits.
struct Store::Folder {
    std::uint32_t nid = 0, parent = 0;
    std::string name;
    bool mail = true;  // a mail folder ("IPF.Note"); false for the store's own folders
    std::vector<std::uint32_t> children;
    // Messages added directly to this folder. It is written in two places, the folder's own
    // properties and its row in the parent's hierarchy table, so both must be marked dirty when it
    // changes.
    std::uint32_t count = 0;
    GrowingTable contents{kContentsColumns};
    // All start true so that the first commit writes every node of a new folder, even if it stays
    // empty.
    bool pc_dirty = true, hierarchy_dirty = true, contents_dirty = true;
    // The associated table is always empty, so one write is enough and its blocks need not be
    // remembered.
    bool associated_written = false;
    // Blocks of the last written version, freed when that part is written again; the contents
    // table tracks its own.
    std::vector<std::uint64_t> pc_blocks, hierarchy_blocks;
    std::uint32_t index() const { return nid >> 5; }
};

// Defined here because Folder is incomplete in the header, and destroying the unique_ptrs in
// m_folders needs the full type.
Store::~Store() = default;

// Linear search, null for an unknown id. The pointer survives later additions to m_folders, since
// the vector holds unique_ptrs and folders are not removed.
Store::Folder* Store::find(std::uint32_t nid) {
    for (auto& f : m_folders) {
        if (f->nid == nid) return f.get();
    }
    return nullptr;
}

Result<std::unique_ptr<Store>> Store::create(const std::filesystem::path& path,
                                             const std::string& display_name) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Store> s(new Store);
    auto ndb = Ndb::create(path);
    if (!ndb) return ndb.error();
    s->m_ndb = std::move(*ndb);
    std::random_device rd;
    // Four 32-bit values make the 16-byte key. It has to be filled before entry_id is called
    // below, which copies it into each id.
    for (int i = 0; i < 4; ++i) put32(s->m_record_key, rd());

    // An entry id is 24 bytes: 4 zero flag bytes, the 16-byte record key and the 4-byte node id.
    auto entry_id = [&](std::uint32_t nid) {
        Bytes e(4, '\0');
        e += s->m_record_key;
        put32(e, nid);
        return e;
    };
    NodeParts parts;
    // The mask 0x89 is 0x01 + 0x08 + 0x80, MAPI's bits saying that the subtree, wastebasket and
    // finder ids are valid: the three folders named here. A password value of 0 means none is set.
    auto store = write_pc(
        *s->m_ndb,
        {binary_value(kRecordKey, s->m_record_key), string_value(kDisplayName, display_name),
         binary_value(kIpmSubtree, entry_id(kTopFolder)),
         binary_value(kWastebasket, entry_id(kDeletedItems)),
         binary_value(kFinder, entry_id(kSearchRoot)), int32_value(kValidFolderMask, 0x89),
         int32_value(kPassword, 0)},
        parts);
    if (!store) return store.error();
    if (auto n = put_node(*s->m_ndb, kStoreNid, *store, parts, 0); !n) return n.error();
    if (auto f = s->write_fixed_nodes(); !f) return f.error();

    // Registers a folder in memory under a fixed id. The parent must be registered already, or the
    // child would not get into its children list and so be missing from the hierarchy table.
    auto folder = [&](std::uint32_t nid, std::uint32_t parent, std::string name, bool mail) {
        auto f = std::make_unique<Folder>();
        f->nid = nid;
        f->parent = parent;
        f->name = std::move(name);
        f->mail = mail;
        // The root is its own parent; the check keeps it from ever being listed as its own child.
        if (Folder* p = s->find(parent); p && parent != nid) p->children.push_back(nid);
        s->m_folders.push_back(std::move(f));
    };
    folder(kRootNid, kRootNid, "", false);
    folder(kTopFolder, kRootNid, "Top of Personal Folders", false);
    folder(kSearchRoot, kRootNid, "Search Root", false);
    folder(kDeletedItems, kTopFolder, "Deleted Items", true);
    // Writes the four folders and the header, so a caller gets a store whose file is already a
    // complete, empty PST.
    if (auto c = s->commit(); !c) return c.error();
    return s;
}

// The name-to-id map (no named properties) and the empty table templates readers copy.
Result<void> Store::write_fixed_nodes() {
    // Readers want every stream present with something in it: one GUID (PSETID_Common) and
    // one entry, PS_MAPI's display name (a named property that is its own id), also in its
    // hash bucket.
    const unsigned char common_guid[16] = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    constexpr std::uint32_t kLid = 0x3001, kGuidMapi = 1;
    // An 8-byte entry: the numeric name, then the GUID index shifted left by one (the low bit is
    // clear for a numeric name), then a property index of 0.
    Bytes entry;
    put32(entry, kLid);
    put16(entry, static_cast<std::uint16_t>(kGuidMapi << 1));
    put16(entry, 0);
    // Hash buckets are properties from 0x1000 upwards, and the modulus must equal the bucket count
    // stored below. Here 0x3001 ^ 2 is 12291, which leaves 243 modulo 251, so the bucket is
    // 0x10F3.
    std::uint16_t bucket = static_cast<std::uint16_t>(0x1000 + (kLid ^ (kGuidMapi << 1)) % 251);
    NodeParts parts;
    auto map =
        write_pc(*m_ndb,
                 {int32_value(kNameidBucketCount, 251),
                  binary_value(kNameidGuids,
                               std::string_view(reinterpret_cast<const char*>(common_guid), 16)),
                  binary_value(kNameidEntries, entry), binary_value(kNameidStrings, {}),
                  binary_value(tag(bucket, kBinary), entry)},
                 parts);
    if (!map) return map.error();
    if (auto n = put_node(*m_ndb, kNameMapNid, *map, parts, 0); !n) return n;
    // The templates are written once and not replaced, so nobody needs their block lists.
    std::vector<std::uint64_t> unused;
    // The first three ids end in the same type bits as a folder's hierarchy, contents and
    // associated tables, and so share their columns.
    const std::pair<std::uint32_t, const std::vector<std::uint32_t>*> templates[] = {
        {0x60D, &kHierarchyColumns}, {0x60E, &kContentsColumns},   {0x60F, &kContentsColumns},
        {0x610, &kContentsColumns},  {0x671, &kAttachmentColumns}, {0x692, &kRecipientColumns}};
    for (const auto& [nid, cols] : templates) {
        if (auto t = write_table_node(*m_ndb, nid, *cols, {}, unused); !t) return t;
    }
    return {};
}

Result<std::uint32_t> Store::add_folder(std::uint32_t parent, const std::string& name) {
    Folder* p = find(parent);
    if (!p) return common::make_error("no such PST folder");
    auto f = std::make_unique<Folder>();
    f->nid = (m_ndb->next_index() << 5) | kTypeFolder;
    f->parent = parent;
    f->name = name;
    // The parent's row in its own parent's hierarchy table says whether it has subfolders.
    if (Folder* g = find(p->parent); p->children.empty() && g && g != p) g->hierarchy_dirty = true;
    p->children.push_back(f->nid);
    p->pc_dirty = p->hierarchy_dirty = true;
    std::uint32_t nid = f->nid;
    m_folders.push_back(std::move(f));
    return nid;
}

// Writes the parts of a folder that are marked dirty, each on its own, and clears a mark only once
// its part is written. A folder with nothing changed costs no blocks.
Result<void> Store::write_folder(Folder& f) {
    Ndb& ndb = *m_ndb;
    if (f.pc_dirty) {
        // Freeing before the replacement is written does not endanger the file: Ndb does not reuse
        // the space until after a commit, so the tree on disk stays whole.
        ndb.free_blocks(f.pc_blocks);
        f.pc_blocks.clear();
        std::vector<Value> v = {string_value(kDisplayName, f.name),
                                int32_value(kContentCount, f.count), int32_value(kContentUnread, 0),
                                bool_value(kSubfolders, !f.children.empty())};
        if (f.mail) v.push_back(string_value(kContainerClass, "IPF.Note"));
        NodeParts parts;
        auto data = write_pc(ndb, std::move(v), parts);
        if (!data) return data.error();
        if (auto n = put_node(ndb, f.nid, *data, parts, f.parent); !n) return n;
        f.pc_blocks = std::move(parts.blocks);
        f.pc_dirty = false;
    }
    if (f.hierarchy_dirty) {
        ndb.free_blocks(f.hierarchy_blocks);
        f.hierarchy_blocks.clear();
        std::vector<Row> rows;
        for (auto child : f.children) {
            // Used without a null check: both places that append to a children list also register
            // the child in m_folders.
            Folder* c = find(child);
            // The row id is the child's node id. The class cell is nullopt, not an empty string,
            // for the store's own folders, matching the property left out of their own node above.
            rows.push_back(
                {child,
                 {string_value(0, c->name).data, i32(c->count), i32(0), b8(!c->children.empty()),
                  c->mail ? std::optional<Bytes>(utf16le("IPF.Note")) : std::nullopt}});
        }
        std::uint32_t t = (f.index() << 5) | kHierarchy;
        if (auto w = write_table_node(ndb, t, kHierarchyColumns, rows, f.hierarchy_blocks); !w) {
            return w;
        }
        f.hierarchy_dirty = false;
    }
    if (f.contents_dirty) {
        // Appends to what earlier commits wrote and frees its own outdated blocks; the pair is the
        // data block id and the subnode block id.
        auto t = f.contents.write(ndb);
        if (!t) return t.error();
        ndb.set_node((f.index() << 5) | kContents, t->first, t->second, 0);
        if (!f.associated_written) {
            f.associated_written = true;
            std::vector<std::uint64_t> unused;
            std::uint32_t a = (f.index() << 5) | kAssociated;
            if (auto w = write_table_node(ndb, a, kContentsColumns, {}, unused); !w) return w;
        }
        f.contents_dirty = false;
    }
    return {};
}

Result<void> Store::add_message(std::uint32_t folder, const MessageData& m) {
    Folder* f = find(folder);
    if (!f) return common::make_error("no such PST folder");
    Ndb& ndb = *m_ndb;
    NodeParts parts;

    // Recipients.
    std::vector<Row> recipients;
    auto add_recipients = [&](const std::vector<Address>& list, std::uint32_t type) {
        for (const auto& a : list) {
            std::uint32_t id = static_cast<std::uint32_t>(recipients.size());
            std::string name = a.name.empty() ? a.address : a.name;
            recipients.push_back({id,
                                  {i32(type), utf16le(name), utf16le("SMTP"), utf16le(a.address),
                                   utf16le(a.address), i32(6), i32(0), i32(id), b8(true)}});
        }
    };
    add_recipients(m.to, 1);
    add_recipients(m.cc, 2);
    add_recipients(m.bcc, 3);
    {
        NodeParts table;
        auto data = write_tc(ndb, kRecipientColumns, recipients, table);
        if (!data) return data.error();
        auto sub = write_subnode_tree(ndb, table);
        if (!sub) return sub.error();
        parts.subnodes.push_back({kRecipientTable, *data, *sub});
    }

    // Attachments: each an object of its own, listed in the attachment table.
    if (!m.attachments.empty()) {
        std::vector<Row> rows;
        std::uint32_t k = 0;
        for (const auto& a : m.attachments) {
            std::uint32_t nid = (++k << 5) | kTypeAttachment;
            std::uint32_t size =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(a.data.size(), 0xFFFFFFFFu));
            std::vector<Value> v = {int32_value(kAttachMethod, 1),  // by value
                                    string_value(kAttachFilename, a.filename),
                                    string_value(kAttachLongFilename, a.filename),
                                    string_value(kDisplayName, a.filename),
                                    string_value(kAttachExtension, extension_of(a.filename)),
                                    int32_value(kAttachSize, size),
                                    int32_value(kRenderingPosition, 0xFFFFFFFF),
                                    borrowed_binary_value(kAttachData, a.data)};
            if (!a.mime_type.empty()) v.push_back(string_value(kAttachMimeTag, a.mime_type));
            if (!a.content_id.empty()) v.push_back(string_value(kAttachContentId, a.content_id));
            if (a.is_inline) v.push_back(int32_value(kAttachFlags, 4));  // rendered in HTML
            NodeParts object;
            auto data = write_pc(ndb, std::move(v), object);
            if (!data) return data.error();
            auto sub = write_subnode_tree(ndb, object);
            if (!sub) return sub.error();
            parts.subnodes.push_back({nid, *data, *sub});
            rows.push_back({nid,
                            {i32(size), utf16le(a.filename), utf16le(a.filename), i32(1),
                             i32(0xFFFFFFFF), utf16le(a.mime_type)}});
        }
        NodeParts table;
        auto data = write_tc(ndb, kAttachmentColumns, rows, table);
        if (!data) return data.error();
        auto sub = write_subnode_tree(ndb, table);
        if (!sub) return sub.error();
        parts.subnodes.push_back({kAttachmentTable, *data, *sub});
    }

    // The message's own properties.
    std::string from_name = m.from.name.empty() ? m.from.address : m.from.name;
    std::uint32_t flags = (m.read ? 0x01 : 0) | (m.attachments.empty() ? 0 : 0x10);
    std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(m.size, 0x7FFFFFFF));
    std::vector<Value> v = {
        string_value(kMessageClass, "IPM.Note"),
        string_value(kSubject, m.subject),
        string_value(kSenderName, from_name),
        string_value(kSenderEmail, m.from.address),
        string_value(kSenderAddrType, "SMTP"),
        string_value(kSenderSmtp, m.from.address),
        string_value(kSentRepName, from_name),
        string_value(kSentRepEmail, m.from.address),
        string_value(kSentRepAddrType, "SMTP"),
        string_value(kSentRepSmtp, m.from.address),
        string_value(kDisplayTo, join_names(m.to)),
        string_value(kDisplayCc, join_names(m.cc)),
        string_value(kDisplayBcc, join_names(m.bcc)),
        time_value(kSubmitTime, m.submit_time),
        time_value(kDeliveryTime, m.delivery_time),
        time_value(kCreationTime, m.delivery_time),
        time_value(kModificationTime, m.delivery_time),
        int32_value(kMessageFlags, flags),
        int32_value(kMessageSize, size),
        bool_value(kHasAttach, !m.attachments.empty()),
        int32_value(kImportance, 1),
        int32_value(kMessageStatus, 0),
        string_value(kTransportHeaders, m.headers),
        string_value(kBody, m.text),
    };
    if (!m.html.empty()) {
        v.push_back(borrowed_binary_value(kHtml, m.html));
        v.push_back(int32_value(kInternetCodepage, 65001));
    }
    if (!m.message_id.empty()) v.push_back(string_value(kInternetMessageId, m.message_id));
    auto data = write_pc(ndb, std::move(v), parts);
    if (!data) return data.error();
    std::uint32_t nid = (ndb.next_index() << 5) | kTypeMessage;
    if (auto n = put_node(ndb, nid, *data, parts, folder); !n) return n;

    auto row = f->contents.add(
        ndb, {nid,
              {utf16le("IPM.Note"), utf16le(m.subject), utf16le(from_name),
               utf16le(join_names(m.to)), time_bytes(m.delivery_time), time_bytes(m.submit_time),
               i32(size), i32(flags), b8(!m.attachments.empty()), i32(0), i32(1)}});
    if (!row) return row;
    ++f->count;
    f->pc_dirty = f->contents_dirty = true;
    if (Folder* p = find(f->parent)) p->hierarchy_dirty = true;
    ++m_messages;
    return {};
}

// Folder nodes must be set before Ndb commits, because that is when the node B-tree and the header
// pointing at it are written.
Result<void> Store::commit() {
    for (auto& f : m_folders) {
        if (auto w = write_folder(*f); !w) return w;
    }
    return m_ndb->commit();
}

// Writes the folders too, so messages added since the last commit are not left without their
// tables.
Result<void> Store::close() {
    for (auto& f : m_folders) {
        if (auto w = write_folder(*f); !w) return w;
    }
    return m_ndb->close();
}

}  // namespace parcelo::formats::pst
