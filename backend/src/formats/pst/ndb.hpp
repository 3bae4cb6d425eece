// The node database of a PST file: blocks, data trees, subnode trees, the node and block
// B-trees, the allocation maps and the header.
//
// A block or page that is replaced stays on disk untouched until the commit after the next
// one: only then is it cleared and reused, so the header on disk always points at complete
// trees.
// commit() writes the changed B-tree pages and maps, flushes the data, then writes the header:
// after each commit the file is a valid PST holding everything written before it.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pst/bytes.hpp"
#include "platform/files.hpp"

namespace parcelo::formats::pst {

constexpr std::size_t kMaxBlockData = 8176;  // 8 KiB less the block trailer

// What was written for one node's data or subnodes: the id to point at and every block it
// took (so the node can be replaced and its blocks freed).
struct Tree {
    std::uint64_t bid = 0;
    std::vector<std::uint64_t> blocks;
};

struct SubnodeEntry {
    std::uint32_t nid = 0;
    std::uint64_t bid_data = 0;
    std::uint64_t bid_sub = 0;
};

class BTree;

class Ndb {
public:
    static common::Result<std::unique_ptr<Ndb>> create(const std::filesystem::path& path);
    ~Ndb();
    Ndb(const Ndb&) = delete;
    Ndb& operator=(const Ndb&) = delete;

    // One block of at most kMaxBlockData bytes; `internal` for XBLOCK/SLBLOCK kinds.
    common::Result<std::uint64_t> write_block(std::string_view data, bool internal = false);
    // A data tree over blocks already written (one block: itself; else an XBLOCK/XXBLOCK).
    common::Result<Tree> write_tree(std::vector<std::uint64_t> leaves, std::uint64_t total);
    // Any amount of bytes as a data tree.
    common::Result<Tree> write_data(std::string_view data);
    // A subnode B-tree (SLBLOCK, or SIBLOCK over SLBLOCKs); bid 0 when there are none.
    common::Result<Tree> write_subnodes(std::vector<SubnodeEntry> entries);
    // Drops blocks from the block B-tree; their space becomes free after the next commit.
    void free_blocks(const std::vector<std::uint64_t>& bids);

    // Adds or replaces a node of the node B-tree.
    void set_node(std::uint32_t nid, std::uint64_t bid_data, std::uint64_t bid_sub,
                  std::uint32_t parent);
    // A fresh node index (the NID is index << 5 | type).
    std::uint32_t next_index() { return m_next_index++; }

    common::Result<void> commit();
    common::Result<void> close();
    // The file's size as the header would give it now.
    std::uint64_t size() const;

private:
    Ndb() = default;
    common::Result<std::uint64_t> alloc(std::uint64_t size, std::uint64_t align);
    common::Result<void> open_region(std::uint64_t region);
    void add_free(std::uint64_t ib, std::uint64_t size);
    common::Result<std::uint8_t*> amap(std::uint64_t region);
    common::Result<void> mark(std::uint64_t ib, std::uint64_t size, bool used);
    common::Result<void> write_at(std::uint64_t ib, std::string_view data);
    common::Result<void> write_map_page(std::uint64_t ib, std::uint8_t ptype,
                                        const std::uint8_t* data);
    common::Result<std::pair<std::uint64_t, std::uint64_t>> write_btree(BTree& t);
    common::Result<void> write_header();
    common::Error io_error(const char* what) const;

    std::filesystem::path m_path;
    platform::File m_file;
    std::uint64_t m_end = 0;         // next free byte
    std::uint64_t m_regions = 0;     // allocation-map regions in the file
    std::uint64_t m_used_units = 0;  // 64-byte units marked allocated
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_amaps;  // region -> bitmap (loaded)
    std::map<std::uint64_t, std::uint64_t> m_free;               // reusable extents: offset -> size
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_freed;    // since the last commit
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_to_free;  // at the next commit
    std::unique_ptr<BTree> m_nbt, m_bbt;
    std::uint64_t m_next_bid = 4;  // data blocks step by 4
    std::uint64_t m_next_page_bid = 1;
    std::uint32_t m_next_index = 0x404;  // below: the fixed nodes of every store
    std::uint32_t m_unique = 1;
    std::pair<std::uint64_t, std::uint64_t> m_nbt_root{}, m_bbt_root{};  // bid, ib
};

}  // namespace parcelo::formats::pst
