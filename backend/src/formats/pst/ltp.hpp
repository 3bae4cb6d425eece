// The lists-tables-properties layer: heap-on-node, B-tree-on-heap, property contexts and
// table contexts, built in memory and written through the node database as one node's data
// and subnodes.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pst/ndb.hpp"

namespace parcelo::formats::pst {

// Property types.
enum : std::uint16_t {
    kInt16 = 0x0002,
    kInt32 = 0x0003,
    kBoolean = 0x000B,
    kInt64 = 0x0014,
    kUnicode = 0x001F,
    kTime = 0x0040,
    kBinary = 0x0102,
};

constexpr std::uint32_t tag(std::uint16_t id, std::uint16_t type) {
    return (static_cast<std::uint32_t>(id) << 16) | type;
}

// One property value, already in its stored form (UTF-16LE for strings).
struct Value {
    std::uint32_t tag = 0;
    Bytes data;
    // Set instead of `data` for a value written from where it lies (an attachment's bytes, a
    // body), so that it is never held twice; the bytes must outlive the value.
    std::optional<std::string_view> borrowed;
    std::string_view bytes() const { return borrowed ? *borrowed : std::string_view(data); }
};

Value int32_value(std::uint32_t tag, std::uint32_t v);
Value bool_value(std::uint32_t tag, bool v);
Value time_value(std::uint32_t tag, std::int64_t unix_seconds);
Value string_value(std::uint32_t tag, std::string_view utf8);
Value binary_value(std::uint32_t tag, std::string_view bytes);
// A binary value that borrows `bytes` (see Value::borrowed) rather than copying them.
Value borrowed_binary_value(std::uint32_t tag, std::string_view bytes);

// What one node is made of: its heap's blocks written as a data tree, plus subnodes.
struct NodeParts {
    std::vector<SubnodeEntry> subnodes;
    std::vector<std::uint64_t> blocks;  // every block written for the node
    std::uint32_t next_subnode = 1;     // for values stored as subnodes
};

// Builds a property context from `values` (any order, unique tags). Values too large for the
// heap are written as subnodes of the node. Returns the node's data tree.
common::Result<std::uint64_t> write_pc(Ndb& ndb, std::vector<Value> values, NodeParts& parts);

// A table context: `columns` are the tags of its columns after the row id and version;
// each row gives its row id and one optional value per column.
struct Row {
    std::uint32_t id = 0;
    std::vector<std::optional<Bytes>> cells;
};
common::Result<std::uint64_t> write_tc(Ndb& ndb, const std::vector<std::uint32_t>& columns,
                                       const std::vector<Row>& rows, NodeParts& parts);

// The pieces the growing contents table (table.hpp) shares with the builders above.
constexpr std::size_t kMaxAlloc = 3580;  // largest heap allocation
constexpr std::uint8_t kSigTc = 0x7C;
std::size_t fixed_size(std::uint16_t type);  // 0: a variable type
inline std::uint32_t hid_of(std::size_t block, std::size_t index1) {
    return static_cast<std::uint32_t>((block << 16) | (index1 << 5));
}
std::size_t heap_header_size(std::size_t block_index);
// Whether a block with `count` allocations of `bytes` in all takes one more of `add` bytes.
bool heap_block_fits(std::size_t index, std::size_t count, std::size_t bytes, std::size_t add);
Bytes heap_block(std::size_t index, const std::vector<Bytes>& allocs);
void heap_set_levels(Bytes& block, std::size_t index, const std::vector<std::uint8_t>& levels);
void heap_set_root(Bytes& block0, std::uint8_t client, std::uint32_t root);

struct TableLayout {
    static constexpr std::size_t kNoCell = static_cast<std::size_t>(-1);
    struct Col {
        std::uint32_t tag;
        std::size_t width;  // bytes in the row
        std::size_t offset;
        std::size_t bit;    // in the cell-existence bits
        std::size_t index;  // into Row::cells; kNoCell for the row id and version
    };
    std::vector<Col> cols;
    std::size_t ceb_at = 0, row_size = 0;
    std::uint16_t ends[4] = {};
};
TableLayout table_layout(const std::vector<std::uint32_t>& columns);
common::Result<Bytes> row_bytes(
    const TableLayout& t, const Row& row,
    const std::function<common::Result<std::uint32_t>(std::string_view)>& store);
Bytes table_info(const TableLayout& t, std::uint32_t row_index, std::uint32_t rows_ref);
// A value as a subnode of the node (for values too large for the heap).
common::Result<std::uint32_t> store_variable(Ndb& ndb, std::string_view data, NodeParts& parts);

// Writes the node's subnode tree (bid 0 when none) and records its blocks in `parts`.
common::Result<std::uint64_t> write_subnode_tree(Ndb& ndb, NodeParts& parts);

}  // namespace parcelo::formats::pst
