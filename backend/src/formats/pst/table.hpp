// A table context that grows by rows (a folder's contents table) and is written again at
// every commit at a cost that does not grow with it: full heap blocks, full nodes of the row
// index and full blocks of the row matrix go to the file once and never change; only the
// partial ones, the heap's first block (table info, index header and the partial nodes) and
// the trees over the blocks are written anew, and their previous versions freed.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "formats/pst/ltp.hpp"
#include "formats/pst/ndb.hpp"

namespace parcelo::formats::pst {

class GrowingTable {
public:
    explicit GrowingTable(const std::vector<std::uint32_t>& columns);
    // Row ids must grow from row to row.
    common::Result<void> add(Ndb& ndb, const Row& row);
    // The node's (data, subnodes) as of now.
    common::Result<std::pair<std::uint64_t, std::uint64_t>> write(Ndb& ndb);
    std::size_t rows() const { return m_rows; }

private:
    common::Result<std::uint32_t> alloc(Ndb& ndb, std::string_view data);
    common::Result<void> seal_open_block(Ndb& ndb);
    common::Result<void> push_index(Ndb& ndb, std::size_t level, std::string_view record);

    TableLayout m_layout;
    std::vector<std::uint64_t> m_sealed;  // heap blocks 1..n, full
    std::uint64_t m_sealed_bytes = 0;
    std::vector<Bytes> m_open;  // allocations of the heap block after them
    std::size_t m_open_bytes = 0;
    std::vector<Bytes> m_levels;          // the row index's partial node at each level
    std::vector<std::uint64_t> m_matrix;  // full blocks of the row matrix
    Bytes m_tail;                         // the rows after them
    std::size_t m_rows = 0;
    NodeParts m_parts;                      // values too large for the heap
    std::vector<std::uint64_t> m_replaced;  // what the last write() made that will change
};

}  // namespace parcelo::formats::pst
