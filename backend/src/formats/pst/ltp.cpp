/*
 * Builds the heap blocks, B-trees and row matrix of one PST node from property values or table
 * rows, and writes them through Ndb. write_pc and write_tc both fill an in-memory Heap, index its
 * contents with write_bth, set the heap's root, and let write_heap store the blocks as leaves of a
 * data tree. Values above kMaxAlloc, and a large row matrix, go out as subnodes instead. NodeParts
 * gathers those subnodes and the ids of the blocks written, so write_subnode_tree has to run after
 * the builder, once the list is complete.
 */
#include "formats/pst/ltp.hpp"

#include <algorithm>
#include <functional>

namespace parcelo::formats::pst {
namespace {

using common::Result;

constexpr std::uint8_t kSigPc = 0xBC, kSigBth = 0xB5;

}  // namespace

std::size_t fixed_size(std::uint16_t type) {
    switch (type) {
        case kInt16:
            return 2;
        case kBoolean:
            return 1;
        case kInt32:
            return 4;
        case kInt64:
        case kTime:
            return 8;
        default:
            return 0;  // variable: stored through a heap or subnode reference
    }
}

namespace {

// Grades a heap block's free bytes from 0 (3584 or more) to 15 (fewer than 8), to fit four bits.
// The limits must stay in falling order, as the first one reached wins: 3000 misses 3584, reaches
// 2560 and gives 1.
std::uint8_t fill_level(std::size_t free) {
    static const std::size_t limits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                         512,  256,  128,  64,   32,   16,   8};
    for (std::uint8_t i = 0; i < 15; ++i) {
        if (free >= limits[i]) return i;
    }
    return 15;
}

}  // namespace

// Block 0 needs 12 bytes for the map offset, signature, client, root and 8 fill levels. Blocks 8,
// 136, 264 and so on need the 2-byte offset plus 64 bytes for 128 levels; the others have just the
// offset.
std::size_t heap_header_size(std::size_t i) {
    if (i == 0) return 12;
    return i % 128 == 8 ? 66 : 2;
}

// Predicts the size heap_block will produce, so the two must change together. An empty block 0
// offered 5 bytes needs 12 + 5 = 17, padded to 18, then 4 for the two counts and 2 * 2 for
// offsets: 26 in all.
bool heap_block_fits(std::size_t index, std::size_t count, std::size_t bytes, std::size_t add) {
    std::size_t used = heap_header_size(index) + bytes + add;
    used += used % 2;
    // The offsets are one per allocation, the new one included, plus the closing one, hence count
    // + 2. The cap of 2000 keeps the 1-based index within the 11 bits hid_of leaves below the
    // block number.
    return count < 2000 && used + 4 + 2 * (count + 2) <= kMaxBlockData;
}

Bytes heap_block(std::size_t index, const std::vector<Bytes>& allocs) {
    Bytes b(heap_header_size(index), '\0');
    std::vector<std::uint16_t> offsets;
    for (const auto& a : allocs) {
        offsets.push_back(static_cast<std::uint16_t>(b.size()));
        b += a;
    }
    // The closing offset is taken before the padding byte is added, so the last allocation's
    // length, a difference of two offsets, does not include the padding.
    offsets.push_back(static_cast<std::uint16_t>(b.size()));
    if (b.size() % 2) b.push_back('\0');
    set16(b, 0, static_cast<std::uint16_t>(b.size()));
    put16(b, static_cast<std::uint16_t>(allocs.size()));
    put16(b, 0);
    for (auto o : offsets) put16(b, o);
    return b;
}

// Packs levels two to a byte, the lower-numbered block in the low nibble. Block 0 describes blocks
// 0 to 7 and block 136 describes 136 to 263; blocks beyond the end of `levels` are written as 0.
void heap_set_levels(Bytes& block, std::size_t index, const std::vector<std::uint8_t>& levels) {
    auto nibbles = [&](std::size_t at, std::size_t first, std::size_t count) {
        for (std::size_t k = 0; k < count; k += 2) {
            std::uint8_t lo = first + k < levels.size() ? levels[first + k] : 0;
            std::uint8_t hi = first + k + 1 < levels.size() ? levels[first + k + 1] : 0;
            block[at + k / 2] = static_cast<char>(lo | (hi << 4));
        }
    };
    if (index == 0) nibbles(8, 0, 8);
    if (index % 128 == 8) nibbles(2, index, 128);
}

void heap_set_root(Bytes& block0, std::uint8_t client, std::uint32_t root) {
    block0[2] = static_cast<char>(0xEC);
    block0[3] = static_cast<char>(client);
    set32(block0, 4, root);
}

namespace {

// A heap-on-node: allocations packed into blocks of at most kMaxBlockData bytes.
class Heap {
public:
    explicit Heap(std::uint8_t client) : m_client(client) { m_blocks.emplace_back(); }

    // Tries the last block, then opens a new one; earlier blocks are not revisited. The third
    // allocation of block 1 gets id 0x10060. The data must fit an empty block, because its size is
    // not checked again after a new one is opened.
    std::uint32_t alloc(std::string_view data) {
        Block* b = &m_blocks.back();
        if (!heap_block_fits(m_blocks.size() - 1, b->allocs.size(), b->size, data.size())) {
            m_blocks.emplace_back();
            b = &m_blocks.back();
        }
        b->allocs.emplace_back(data);
        b->size += data.size();
        return hid_of(m_blocks.size() - 1, b->allocs.size());
    }
    void set_root(std::uint32_t hid) { m_root = hid; }

    // Works in two passes because the levels stored in one block describe blocks that come after
    // it, so the sizes must be known before any levels are written.
    std::vector<Bytes> blocks() const {
        std::vector<Bytes> out;
        std::vector<std::uint8_t> levels;
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            out.push_back(heap_block(i, m_blocks[i].allocs));
            levels.push_back(fill_level(kMaxBlockData - out.back().size()));
        }
        for (std::size_t i = 0; i < out.size(); ++i) heap_set_levels(out[i], i, levels);
        heap_set_root(out[0], m_client, m_root);
        return out;
    }

private:
    struct Block {
        std::vector<Bytes> allocs;
        std::size_t size = 0;
    };
    std::uint8_t m_client;
    std::uint32_t m_root = 0;
    std::vector<Block> m_blocks;
};

// A B-tree on the heap over records already sorted by key; returns its header's id.
std::uint32_t write_bth(Heap& heap, std::uint8_t key_size, std::uint8_t data_size,
                        const std::vector<Bytes>& records) {
    std::uint32_t root = 0;
    std::uint8_t levels = 0;
    if (!records.empty()) {
        struct Node {
            Bytes first_key;
            std::uint32_t hid;
        };
        std::vector<Node> level;
        // Nodes are single heap allocations, so kMaxAlloc sets the fan-out. With 8-byte records
        // 3580 / 8 = 447 fit, and 1000 records make leaves of 447, 447 and 106.
        std::size_t per = kMaxAlloc / (key_size + data_size);
        for (std::size_t i = 0; i < records.size(); i += per) {
            Bytes leaf;
            for (std::size_t k = i; k < std::min(records.size(), i + per); ++k) leaf += records[k];
            level.push_back({records[i].substr(0, key_size), heap.alloc(leaf)});
        }
        std::size_t per_index = kMaxAlloc / (key_size + 4u);
        // Adds index levels until one node remains, an entry being the first key and heap id of a
        // node below. Three leaves get one index node and `levels` 1; a single leaf is itself the
        // root, with `levels` 0.
        while (level.size() > 1) {
            std::vector<Node> up;
            for (std::size_t i = 0; i < level.size(); i += per_index) {
                Bytes node;
                for (std::size_t k = i; k < std::min(level.size(), i + per_index); ++k) {
                    node += level[k].first_key;
                    put32(node, level[k].hid);
                }
                up.push_back({level[i].first_key, heap.alloc(node)});
            }
            level = std::move(up);
            ++levels;
        }
        root = level[0].hid;
    }
    Bytes h;
    put8(h, kSigBth);
    put8(h, key_size);
    put8(h, data_size);
    put8(h, levels);
    put32(h, root);
    return heap.alloc(h);
}

}  // namespace

Result<std::uint32_t> store_variable(Ndb& ndb, std::string_view data, NodeParts& parts);

namespace {

// A variable value: in the heap when it fits, else a subnode of its own.
Result<std::uint32_t> store_variable(Ndb& ndb, Heap& heap, std::string_view data,
                                     NodeParts& parts) {
    // A value of exactly kMaxAlloc bytes still goes in the heap. Heap ids end in five zero bits
    // and subnode ids in five ones, which keeps the two kinds of reference apart.
    if (data.size() <= kMaxAlloc) return heap.alloc(data);
    return store_variable(ndb, data, parts);
}

// The leaves must keep the heap's block order, since heap ids name blocks by number. The root must
// already be set, because blocks() copies it into block 0.
Result<std::uint64_t> write_heap(Ndb& ndb, const Heap& heap, NodeParts& parts) {
    std::vector<std::uint64_t> leaves;
    std::uint64_t total = 0;
    for (const auto& b : heap.blocks()) {
        auto bid = ndb.write_block(b);
        if (!bid) return bid.error();
        leaves.push_back(*bid);
        total += b.size();
    }
    auto t = ndb.write_tree(std::move(leaves), total);
    if (!t) return t.error();
    parts.blocks.insert(parts.blocks.end(), t->blocks.begin(), t->blocks.end());
    return t->bid;
}

}  // namespace

Value int32_value(std::uint32_t t, std::uint32_t v) {
    Value x{t, {}, {}};
    put32(x.data, v);
    return x;
}
Value bool_value(std::uint32_t t, bool v) { return Value{t, Bytes(1, v ? '\1' : '\0'), {}}; }
// The shift is added in seconds, before scaling to ten million units a second, so Unix time 0 is
// stored as 116444736000000000.
Value time_value(std::uint32_t t, std::int64_t unix_seconds) {
    Value x{t, {}, {}};
    put64(x.data, static_cast<std::uint64_t>((unix_seconds + 11644473600LL) * 10000000LL));
    return x;
}
Value string_value(std::uint32_t t, std::string_view utf8) { return Value{t, utf16le(utf8), {}}; }
Value binary_value(std::uint32_t t, std::string_view bytes) { return Value{t, Bytes(bytes), {}}; }
Value borrowed_binary_value(std::uint32_t t, std::string_view bytes) { return Value{t, {}, bytes}; }

// Sorts by property id, the upper half of the tag, because write_bth expects records in key order.
// The type is not compared, so two values with one id would leave a duplicate key.
Result<std::uint64_t> write_pc(Ndb& ndb, std::vector<Value> values, NodeParts& parts) {
    std::sort(values.begin(), values.end(),
              [](const Value& a, const Value& b) { return (a.tag >> 16) < (b.tag >> 16); });
    Heap heap(kSigPc);
    std::vector<Bytes> records;
    for (const auto& v : values) {
        std::uint16_t type = static_cast<std::uint16_t>(v.tag & 0xFFFF);
        Bytes r;
        put16(r, static_cast<std::uint16_t>(v.tag >> 16));
        put16(r, type);
        std::size_t fixed = fixed_size(type);
        // Fixed values of up to four bytes sit in the record itself, zero-padded: true is 01 00 00
        // 00. Eight-byte and variable ones leave a four-byte reference there.
        if (fixed && fixed <= 4) {
            Bytes inline_value(v.bytes());
            inline_value.resize(4, '\0');
            r += inline_value;
        } else {
            auto ref = store_variable(ndb, heap, v.bytes(), parts);
            if (!ref) return ref.error();
            put32(r, *ref);
        }
        records.push_back(std::move(r));
    }
    heap.set_root(write_bth(heap, 2, 6, records));
    return write_heap(ndb, heap, parts);
}

// For columns of types kInt16, kUnicode, kBoolean and kTime the offsets are 20, 16, 22 and 8. The
// existence bits start at 23, and six columns, row id and version included, need one byte of them,
// so a row takes 24 bytes and `ends` is 20, 22, 23, 24.
TableLayout table_layout(const std::vector<std::uint32_t>& columns) {
    TableLayout t;
    constexpr std::size_t npos = TableLayout::kNoCell;
    t.cols = {{tag(0x67F2, kInt32), 4, 0, 0, npos}, {tag(0x67F3, kInt32), 4, 0, 0, npos}};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::size_t w = fixed_size(static_cast<std::uint16_t>(columns[i] & 0xFFFF));
        t.cols.push_back({columns[i], w ? w : 4, 0, 0, i});
    }
    // Row layout: 8- and 4-byte cells first (the row id at 0, its version at 4), then 2-byte
    // cells, then 1-byte cells, then the cell-existence bits.
    std::size_t at = 8;
    t.cols[1].offset = 4;
    int group = 0;
    for (std::size_t width : {std::size_t{8}, std::size_t{4}, std::size_t{2}, std::size_t{1}}) {
        for (std::size_t k = 2; k < t.cols.size(); ++k) {
            if (t.cols[k].width == width) {
                t.cols[k].offset = at;
                at += width;
            }
        }
        // The 8-byte cells get no end of their own: ends[0] closes the 8- and 4-byte groups
        // together.
        if (width != 8) t.ends[group++] = static_cast<std::uint16_t>(at);
    }
    for (std::size_t k = 0; k < t.cols.size(); ++k) t.cols[k].bit = k;
    t.ceb_at = at;
    t.row_size = at + (t.cols.size() + 7) / 8;
    t.ends[3] = static_cast<std::uint16_t>(t.row_size);
    return t;
}

Result<Bytes> row_bytes(const TableLayout& t, const Row& row,
                        const std::function<Result<std::uint32_t>(std::string_view)>& store) {
    Bytes out(t.row_size, '\0');
    set32(out, 0, row.id);
    set32(out, 4, 1);
    out[t.ceb_at] = static_cast<char>(0xC0);  // row id and version always exist
    for (const auto& c : t.cols) {
        if (c.index == TableLayout::kNoCell) continue;
        const auto& cell = row.cells[c.index];
        // An absent cell keeps the zero bytes the row started with, and its existence bit stays
        // clear.
        if (!cell) continue;
        if (fixed_size(static_cast<std::uint16_t>(c.tag & 0xFFFF))) {
            // A fixed cell must bring at least its column's width in bytes; a shorter replacement
            // would shrink the row and shift whatever follows.
            out.replace(c.offset, c.width, cell->substr(0, c.width));
        } else {
            auto ref = store(*cell);
            if (!ref) return ref.error();
            set32(out, c.offset, *ref);
        }
        // Bits count from the top of a byte: bit 9 is 0x40 in the second byte.
        std::size_t byte = t.ceb_at + c.bit / 8;
        out[byte] = static_cast<char>(out[byte] | (0x80 >> (c.bit % 8)));
    }
    return out;
}

Bytes table_info(const TableLayout& t, std::uint32_t row_index, std::uint32_t rows_ref) {
    Bytes info;
    put8(info, kSigTc);
    put8(info, static_cast<std::uint8_t>(t.cols.size()));
    for (auto e : t.ends) put16(info, e);
    put32(info, row_index);
    put32(info, rows_ref);
    put32(info, 0);
    // Columns are listed by property id, and sorting pointers leaves the layout's own order alone;
    // offset and bit tie a column to its place in the row.
    std::vector<const TableLayout::Col*> by_tag;
    for (const auto& c : t.cols) by_tag.push_back(&c);
    std::sort(by_tag.begin(), by_tag.end(),
              [](const auto* a, const auto* b) { return (a->tag >> 16) < (b->tag >> 16); });
    for (const auto* c : by_tag) {
        put32(info, c->tag);
        put16(info, static_cast<std::uint16_t>(c->offset));
        put8(info, static_cast<std::uint8_t>(c->width));
        put8(info, static_cast<std::uint8_t>(c->bit));
    }
    return info;
}

Result<std::uint32_t> store_variable(Ndb& ndb, std::string_view data, NodeParts& parts) {
    auto t = ndb.write_data(data);
    if (!t) return t.error();
    // next_subnode 1 gives 0x3F and 2 gives 0x5F. write_tc numbers its row matrix from the same
    // counter, so ids do not clash within the node.
    std::uint32_t nid = (parts.next_subnode++ << 5) | 0x1F;
    parts.subnodes.push_back({nid, t->bid, 0});
    parts.blocks.insert(parts.blocks.end(), t->blocks.begin(), t->blocks.end());
    return nid;
}

// The matrix keeps the caller's row order, while the index is sorted by row id and gives the row's
// position. Rows with ids 30 and 10 produce the entries 10 to 1 and 30 to 0.
Result<std::uint64_t> write_tc(Ndb& ndb, const std::vector<std::uint32_t>& columns,
                               const std::vector<Row>& rows, NodeParts& parts) {
    TableLayout layout = table_layout(columns);
    Heap heap(kSigTc);
    auto store = [&](std::string_view v) { return store_variable(ndb, heap, v, parts); };
    Bytes matrix;
    std::vector<Bytes> index;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto row = row_bytes(layout, rows[r], store);
        if (!row) return row.error();
        matrix += *row;
        Bytes rec;
        put32(rec, rows[r].id);
        put32(rec, static_cast<std::uint32_t>(r));
        index.push_back(std::move(rec));
    }
    std::sort(index.begin(), index.end(),
              [](const Bytes& a, const Bytes& b) { return get32(a, 0) < get32(b, 0); });
    std::uint32_t row_index = write_bth(heap, 4, 4, index);

    std::uint32_t rows_ref = 0;
    // A matrix that fits one allocation stays in the heap, a larger one becomes a subnode, and a
    // table with no rows leaves rows_ref at 0.
    if (!matrix.empty() && matrix.size() <= kMaxAlloc) {
        rows_ref = heap.alloc(matrix);
    } else if (!matrix.empty()) {
        // Rows never straddle blocks of the row matrix.
        std::size_t per_block = kMaxBlockData / layout.row_size * layout.row_size;
        std::vector<std::uint64_t> leaves;
        for (std::size_t i = 0; i < matrix.size(); i += per_block) {
            auto b = ndb.write_block(std::string_view(matrix).substr(i, per_block));
            if (!b) return b.error();
            leaves.push_back(*b);
        }
        auto t = ndb.write_tree(std::move(leaves), matrix.size());
        if (!t) return t.error();
        parts.blocks.insert(parts.blocks.end(), t->blocks.begin(), t->blocks.end());
        rows_ref = (parts.next_subnode++ << 5) | 0x1F;
        parts.subnodes.push_back({rows_ref, t->bid, 0});
    }
    // The table description holds both references, so it is allocated after them, and its own id
    // becomes the heap's root.
    heap.set_root(heap.alloc(table_info(layout, row_index, rows_ref)));
    return write_heap(ndb, heap, parts);
}

Result<std::uint64_t> write_subnode_tree(Ndb& ndb, NodeParts& parts) {
    auto t = ndb.write_subnodes(parts.subnodes);
    if (!t) return t.error();
    parts.blocks.insert(parts.blocks.end(), t->blocks.begin(), t->blocks.end());
    return t->bid;
}

}  // namespace parcelo::formats::pst
