/*
 * Keeps a table that grows by appending, so that writing it again does not rewrite its full
 * blocks. add() sends out-of-row values and full index nodes to a heap and rows to matrix blocks;
 * whatever fills up is written once and kept. write() adds the partial pieces, namely heap block
 * 0, the open heap block and the last rows, and returns the ids for the node. It notes those
 * blocks in m_replaced for the next write() to free.
 */
#include "formats/pst/table.hpp"

namespace parcelo::formats::pst {
namespace {

using common::Result;

constexpr std::size_t kIndexRecord = 8;  // row id, row index
// Rounded down, so a full index node fits in one heap item and alloc() never sends it to
// store_variable().
constexpr std::size_t kPerNode = kMaxAlloc / kIndexRecord;
// Comes to 0x1FFFFFF. Each write() hangs the current matrix under this same id.
constexpr std::uint32_t kMatrixNid = (0xFFFFFu << 5) | 0x1F;

// Fill levels that never offer a block's space to a later writer.
std::vector<std::uint8_t> full_levels(std::size_t blocks) {
    return std::vector<std::uint8_t>(blocks + 136, 0x0F);
}

}  // namespace

GrowingTable::GrowingTable(const std::vector<std::uint32_t>& columns)
    : m_layout(table_layout(columns)) {}

// Block 0 is reserved for write(), so sealed blocks count from 1. A sealed block keeps its number,
// which keeps the heap ids already stored in rows valid.
Result<void> GrowingTable::seal_open_block(Ndb& ndb) {
    std::size_t index = m_sealed.size() + 1;
    Bytes b = heap_block(index, m_open);
    heap_set_levels(b, index, full_levels(index));
    auto bid = ndb.write_block(b);
    if (!bid) return bid.error();
    m_sealed.push_back(*bid);
    m_sealed_bytes += b.size();
    m_open.clear();
    m_open_bytes = 0;
    return {};
}

// Returns a reference to the stored data: a heap id, or for data above kMaxAlloc whatever
// store_variable() gives. Items are numbered from 1 within a block, hence the size after the
// insert.
Result<std::uint32_t> GrowingTable::alloc(Ndb& ndb, std::string_view data) {
    if (data.size() > kMaxAlloc) return store_variable(ndb, data, m_parts);
    if (!heap_block_fits(m_sealed.size() + 1, m_open.size(), m_open_bytes, data.size())) {
        if (auto s = seal_open_block(ndb); !s) return s.error();
    }
    m_open.emplace_back(data);
    m_open_bytes += data.size();
    return hid_of(m_sealed.size() + 1, m_open.size());
}

// A full node of the index goes into the heap for good; its first key and id go up a level.
Result<void> GrowingTable::push_index(Ndb& ndb, std::size_t level, std::string_view record) {
    if (m_levels.size() <= level) m_levels.resize(level + 1);
    m_levels[level] += record;
    // A level is left with at most kPerNode - 1 records, so there is room for the one carried
    // record write() may add.
    if (m_levels[level].size() < kPerNode * kIndexRecord) return {};
    auto hid = alloc(ndb, m_levels[level]);
    if (!hid) return hid.error();
    Bytes up = m_levels[level].substr(0, 4);
    put32(up, *hid);
    m_levels[level].clear();
    return push_index(ndb, level + 1, up);
}

Result<void> GrowingTable::add(Ndb& ndb, const Row& row) {
    auto bytes = row_bytes(m_layout, row, [&](std::string_view v) { return alloc(ndb, v); });
    if (!bytes) return bytes.error();
    m_tail += *bytes;
    // Flushes when another row would not fit, so no row spans two blocks. With 100-byte rows, 81
    // rows are 8100 bytes and one more would exceed 8176.
    if (m_tail.size() + m_layout.row_size > kMaxBlockData) {
        auto bid = ndb.write_block(m_tail);
        if (!bid) return bid.error();
        m_matrix.push_back(*bid);
        m_tail.clear();
    }
    Bytes record;
    put32(record, row.id);
    // The index maps a row id to its position in the matrix. Records are only appended, so ids
    // must arrive in ascending order.
    put32(record, static_cast<std::uint32_t>(m_rows++));
    return push_index(ndb, 0, record);
}

Result<std::pair<std::uint64_t, std::uint64_t>> GrowingTable::write(Ndb& ndb) {
    ndb.free_blocks(m_replaced);
    m_replaced.clear();
    auto keep = [&](const Tree& t, std::size_t fixed_leaves) {
        // Skips the leaves, which come first in the list: full ones must stay, and partial ones
        // are recorded separately.
        m_replaced.insert(m_replaced.end(), t.blocks.begin() + static_cast<long>(fixed_leaves),
                          t.blocks.end());
    };

    // The first heap block: the partial index nodes (bottom up), the index header, the info.
    std::vector<Bytes> first;
    std::uint32_t root = 0;
    std::uint8_t depth = 0;
    Bytes carry;
    // Each partial node passes its first key and heap id to the level above; the highest level in
    // use becomes the root. The levels themselves are not changed, so add() can continue
    // afterwards.
    for (std::size_t k = 0; k < m_levels.size(); ++k) {
        Bytes node = m_levels[k] + carry;
        carry.clear();
        if (node.empty()) continue;
        first.push_back(node);
        std::uint32_t hid = hid_of(0, first.size());
        bool top = true;
        for (std::size_t j = k + 1; j < m_levels.size(); ++j) top = top && m_levels[j].empty();
        if (top) {
            root = hid;
            depth = static_cast<std::uint8_t>(k);
            break;
        }
        carry = node.substr(0, 4);
        put32(carry, hid);
    }
    // With no rows, depth and root stay 0, which describes an empty index.
    Bytes header;
    put8(header, 0xB5);
    put8(header, 4);
    put8(header, 4);
    put8(header, depth);
    put32(header, root);
    first.push_back(header);
    std::uint32_t index_hid = hid_of(0, first.size());

    // The row matrix: its full blocks and the rows after them.
    std::vector<std::uint64_t> rows = m_matrix;
    std::uint32_t rows_ref = 0;
    std::vector<SubnodeEntry> subnodes = m_parts.subnodes;
    if (m_rows > 0) {
        if (!m_tail.empty()) {
            auto bid = ndb.write_block(m_tail);
            if (!bid) return bid.error();
            rows.push_back(*bid);
            m_replaced.push_back(*bid);
        }
        std::uint64_t total = m_rows * m_layout.row_size;
        auto t = ndb.write_tree(rows, total);
        if (!t) return t.error();
        keep(*t, rows.size());
        rows_ref = kMatrixNid;
        subnodes.push_back({kMatrixNid, t->bid, 0});
    }
    first.push_back(table_info(m_layout, index_hid, rows_ref));
    // The info is already the last item of `first`, so it is tested as the addition to the items
    // before it.
    if (!heap_block_fits(
            0, first.size() - 1,
            [&] {
                std::size_t n = 0;
                for (std::size_t i = 0; i + 1 < first.size(); ++i) n += first[i].size();
                return n;
            }(),
            first.back().size())) {
        return common::make_error("PST table header too large");
    }
    Bytes block0 = heap_block(0, first);
    heap_set_levels(block0, 0, full_levels(0));
    heap_set_root(block0, kSigTc, hid_of(0, first.size()));

    std::vector<std::uint64_t> heap;
    auto b0 = ndb.write_block(block0);
    if (!b0) return b0.error();
    heap.push_back(*b0);
    m_replaced.push_back(*b0);
    // The order matters: a block's place in this list is the block number inside the heap ids.
    heap.insert(heap.end(), m_sealed.begin(), m_sealed.end());
    std::uint64_t total = block0.size() + m_sealed_bytes;
    if (!m_open.empty()) {
        Bytes open = heap_block(m_sealed.size() + 1, m_open);
        heap_set_levels(open, m_sealed.size() + 1, full_levels(m_sealed.size() + 1));
        auto bid = ndb.write_block(open);
        if (!bid) return bid.error();
        heap.push_back(*bid);
        m_replaced.push_back(*bid);
        total += open.size();
    }
    auto data = ndb.write_tree(heap, total);
    if (!data) return data.error();
    keep(*data, heap.size());
    auto sub = ndb.write_subnodes(subnodes);
    if (!sub) return sub.error();
    m_replaced.insert(m_replaced.end(), sub->blocks.begin(), sub->blocks.end());
    return std::make_pair(data->bid, sub->bid);
}

}  // namespace parcelo::formats::pst
