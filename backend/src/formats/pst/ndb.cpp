/*
 * Writes the node database of a PST file: it hands out file space, writes blocks and pages with
 * checksums, and keeps one B-tree from node ids to data and one from block ids to file positions.
 * Data passes through write_tree or write_data to write_block, which allocates space and records
 * the block; set_node then attaches the result to a node. The header on disk leads to none of this
 * until commit writes the changed tree pages to new places and then a header with the new roots.
 * Space given up waits in m_freed, then m_to_free, and reaches m_free a commit later. Use starts
 * with create and ends with close.
 */
#include "formats/pst/ndb.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/new_file.hpp"

namespace parcelo::formats::pst {
namespace {

using common::Result;

constexpr std::uint64_t kFirstMap = 0x4400;
constexpr std::uint64_t kRegion = 496 * 8 * 64;  // bytes one allocation map covers
constexpr std::uint64_t kPage = 512;
constexpr std::size_t kPageData = 496;
// Four count bytes and four zero bytes follow the entries, making the 496 bytes a page's CRC
// covers; a 16-byte trailer completes the 512. One page holds 488 / 32 = 15 node entries or 488 /
// 24 = 20 block entries.
constexpr std::size_t kBtEntries = 488;

constexpr std::uint8_t kPtypeBbt = 0x80, kPtypeNbt = 0x81, kPtypeFmap = 0x82, kPtypePmap = 0x83,
                       kPtypeAmap = 0x84;

std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }
// Valid for offsets from kFirstMap on; a smaller one would wrap in the unsigned subtraction. One
// region is 253952 bytes, or 496 pages.
std::uint64_t region_of(std::uint64_t ib) { return (ib - kFirstMap) / kRegion; }
std::uint64_t region_start(std::uint64_t r) { return kFirstMap + r * kRegion; }
bool has_pmap(std::uint64_t r) { return r % 8 == 0; }
// The header maps free space for the first 128 regions; beyond that an FMap page every 496.
bool has_fmap(std::uint64_t r) { return r >= 128 && (r - 128) % 496 == 0; }

// One entry of either B-tree: the node tree keeps (nid, data, subnodes, parent), the block
// tree (bid, offset, size, references).
struct Entry {
    std::uint64_t key;
    std::uint64_t a, b;
    std::uint32_t c;
};

}  // namespace

// A B-tree kept as its leaves in key order. Leaves that changed since the last commit are
// written as new pages; the levels above are rebuilt from the leaves at each commit (they
// are a twentieth of the leaves' size).
class BTree {
public:
    struct Leaf {
        std::vector<Entry> e;
        std::uint64_t bid = 0, ib = 0;  // the page on disk; 0: not written yet
        bool dirty = true;
    };
    BTree(std::uint8_t ptype, std::size_t entry_size)
        : ptype(ptype), entry_size(entry_size), capacity(kBtEntries / entry_size) {}

    // Inserts the entry or replaces the one with the same key. An overfull leaf is split at once,
    // so between calls a leaf holds at most `capacity` entries and fits its page.
    void put(const Entry& x) {
        if (leaves.empty()) leaves.push_back({});
        std::size_t i = find(x.key);
        auto& v = leaves[i].e;
        auto it = std::lower_bound(v.begin(), v.end(), x.key,
                                   [](const Entry& e, std::uint64_t k) { return e.key < k; });
        leaves[i].dirty = changed = true;
        if (it != v.end() && it->key == x.key) {
            *it = x;
            return;
        }
        // Has to be worked out before the insert, which invalidates `it`.
        bool at_end = it == v.end() && i + 1 == leaves.size();
        v.insert(it, x);
        if (v.size() <= capacity) return;
        Leaf next;
        // With a capacity of 15, a 16th key at the very end moves alone to a new leaf and leaves
        // 15 behind. Anywhere else the 16 entries split into 8 and 8.
        if (at_end) {  // keys mostly arrive in order: keep the full leaf full
            next.e.push_back(v.back());
            v.pop_back();
        } else {
            next.e.assign(v.begin() + v.size() / 2, v.end());
            v.resize(v.size() / 2);
        }
        retire(leaves[i]);
        leaves.insert(leaves.begin() + i + 1, std::move(next));
    }
    bool erase(std::uint64_t key) {
        if (leaves.empty()) return false;
        std::size_t i = find(key);
        auto& v = leaves[i].e;
        auto it = std::lower_bound(v.begin(), v.end(), key,
                                   [](const Entry& e, std::uint64_t k) { return e.key < k; });
        if (it == v.end() || it->key != key) return false;
        v.erase(it);
        leaves[i].dirty = changed = true;
        // An emptied leaf is dropped and its page retired, but the last leaf stays even when
        // empty, so the tree keeps a leaf to write as its root.
        if (v.empty() && leaves.size() > 1) {
            retire(leaves[i]);
            leaves.erase(leaves.begin() + i);
        }
        return true;
    }
    // The pointer refers into a leaf's vector, so it must not be used after the next put or erase.
    const Entry* get(std::uint64_t key) const {
        if (leaves.empty()) return nullptr;
        const auto& v = leaves[find(key)].e;
        auto it = std::lower_bound(v.begin(), v.end(), key,
                                   [](const Entry& e, std::uint64_t k) { return e.key < k; });
        return it != v.end() && it->key == key ? &*it : nullptr;
    }
    // A leaf's old page, freed once the new tree is on disk.
    void retire(Leaf& l) {
        // Clearing `ib` keeps write_btree from retiring the same page a second time. A leaf that
        // has no page yet adds nothing to the list.
        if (l.ib) retired.push_back(l.ib);
        l.ib = l.bid = 0;
        l.dirty = true;
    }

    // Picks the last leaf whose first key is not above `key`. With leaves starting at 10, 50 and
    // 90, key 60 goes to leaf 1; key 5 is below them all and goes to leaf 0, where put adds it at
    // the front.
    std::size_t find(std::uint64_t key) const {
        auto it = std::upper_bound(
            leaves.begin(), leaves.end(), key,
            [](std::uint64_t k, const Leaf& l) { return !l.e.empty() && k < l.e.front().key; });
        return it == leaves.begin() ? 0 : static_cast<std::size_t>(it - leaves.begin()) - 1;
    }

    std::uint8_t ptype;
    std::size_t entry_size, capacity;
    std::vector<Leaf> leaves;
    std::vector<std::uint64_t> internal_pages;  // offsets of the upper levels on disk
    std::vector<std::uint64_t> retired;
    bool changed = true;  // since the last write
    std::pair<std::uint64_t, std::uint64_t> root{};
};

// Defined here, after BTree, because destroying a std::unique_ptr<BTree> needs the complete type.
Ndb::~Ndb() = default;

common::Error Ndb::io_error(const char* what) const { return file_error(what, m_path); }

Result<std::unique_ptr<Ndb>> Ndb::create(const std::filesystem::path& path) {
    std::unique_ptr<Ndb> n(new Ndb);
    n->m_path = path;
    n->m_file = platform::File::create_new(path, platform::Access::read_write);
    if (!n->m_file.valid()) return n->io_error("create");
    n->m_nbt = std::make_unique<BTree>(kPtypeNbt, 32);
    n->m_bbt = std::make_unique<BTree>(kPtypeBbt, 24);
    n->m_end = kFirstMap;
    if (auto r = n->open_region(0); !r) return r.error();
    return n;
}

// Maps dropped from memory by commit are read back from their page. That works because commit
// writes them out before dropping them, and open_region puts a new region's map in memory before
// it is first needed.
Result<std::uint8_t*> Ndb::amap(std::uint64_t region) {
    auto it = m_amaps.find(region);
    if (it != m_amaps.end()) return it->second.data();
    std::vector<std::uint8_t> bits(kPageData);
    if (m_file.read_at(reinterpret_cast<char*>(bits.data()), kPageData, region_start(region)) !=
        static_cast<std::int64_t>(kPageData)) {
        return io_error("read the allocation map of");
    }
    return m_amaps.emplace(region, std::move(bits)).first->second.data();
}

// Expects `ib` and `size` in whole 64-byte units. The map goes from the top bit down: unit 10 of a
// region is mask 0x20 in byte 1.
Result<void> Ndb::mark(std::uint64_t ib, std::uint64_t size, bool used) {
    for (std::uint64_t u = ib; u < ib + size; u += 64) {
        std::uint64_t r = region_of(u);
        auto bits = amap(r);
        if (!bits) return bits.error();
        std::uint64_t bit = (u - region_start(r)) / 64;
        std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        std::uint8_t& byte = (*bits)[bit / 8];
        // Counts a unit only when its bit really flips, so marking a range twice leaves
        // m_used_units right. write_header derives the free space from that count.
        if (used && !(byte & mask)) ++m_used_units;
        if (!used && (byte & mask)) --m_used_units;
        byte = used ? (byte | mask) : (byte & ~mask);
    }
    return {};
}

// A new region starts with its allocation map; every eighth one also holds a page map, and
// FMap pages come at their own interval. The deprecated maps are kept present and full.
Result<void> Ndb::open_region(std::uint64_t r) {
    // The empty map must be in place before mark runs, or amap would try to read a page that has
    // not been written. Its page on disk is written by commit.
    m_amaps[r] = std::vector<std::uint8_t>(kPageData, 0);
    m_regions = r + 1;
    m_end = region_start(r);
    // Region 0 takes two pages, its allocation map and a page map; region 128 takes three, with an
    // FMap page as well. Marking them used keeps alloc from handing them out.
    std::uint64_t pages = 1 + has_pmap(r) + has_fmap(r);
    if (auto m = mark(m_end, pages * kPage, true); !m) return m;
    std::uint64_t at = m_end + kPage;
    std::vector<std::uint8_t> full(kPageData, 0xFF);
    if (has_pmap(r)) {
        if (auto w = write_map_page(at, kPtypePmap, full.data()); !w) return w;
        at += kPage;
    }
    if (has_fmap(r)) {
        std::vector<std::uint8_t> none(kPageData, 0);
        if (auto w = write_map_page(at, kPtypeFmap, none.data()); !w) return w;
        at += kPage;
    }
    m_end = at;
    if (!m_file.resize(region_start(r) + kRegion)) {
        return io_error("grow");
    }
    return {};
}

// Takes the first hole that still has room after alignment and gives back what is left on both
// sides. A 512-byte page from a 0x400-byte hole at 0x4840 starts at 0x4A00, leaving 0x1C0 bytes
// before it and 0x40 after. The search stops after 64 holes, which bounds the cost of a call.
Result<std::uint64_t> Ndb::alloc(std::uint64_t size, std::uint64_t align) {
    // Space freed by earlier commits first (first fit), so rewritten tables do not grow the file.
    int looked = 0;
    for (auto it = m_free.begin(); it != m_free.end() && looked++ < 64; ++it) {
        std::uint64_t start = align_up(it->first, align);
        std::uint64_t end = it->first + it->second;
        if (start + size > end) continue;
        std::uint64_t head = start - it->first, tail = end - (start + size);
        std::uint64_t first = it->first;
        m_free.erase(it);
        if (head) m_free.emplace(first, head);
        if (tail) m_free.emplace(start + size, tail);
        if (auto m = mark(start, size, true); !m) return m.error();
        return start;
    }
    std::uint64_t at = align_up(m_end, align);
    // When the last region is exactly full, m_end is already the start of a region not opened yet.
    // Stepping back one byte gives the last open region, so the test below fails to fit and opens
    // the next.
    std::uint64_t r = region_of(m_end == region_start(m_regions) ? m_end - 1 : m_end);
    if (at + size > region_start(r) + kRegion) {
        if (auto o = open_region(r + 1); !o) return o.error();
        at = align_up(m_end, align);
    }
    if (auto m = mark(at, size, true); !m) return m.error();
    m_end = at + size;
    return at;
}

Result<void> Ndb::write_at(std::uint64_t ib, std::string_view data) {
    if (!m_file.write_all_at(data, ib)) return io_error("write");
    return {};
}

// Pads nothing: 496 bytes of map and a 16-byte trailer fill the page. The signature field is 0
// here, unlike in B-tree pages.
Result<void> Ndb::write_map_page(std::uint64_t ib, std::uint8_t ptype, const std::uint8_t* data) {
    Bytes p(reinterpret_cast<const char*>(data), kPageData);
    put8(p, ptype);
    put8(p, ptype);
    put16(p, 0);
    put32(p, crc32(std::string_view(p.data(), kPageData)));
    put64(p, ib);  // map pages carry their own offset as their id
    return write_at(ib, p);
}

// Stores data, zero padding and a 16-byte trailer in a multiple of 64 bytes: 100 bytes take 128,
// with 12 of padding. The CRC covers the data without the padding, and the block tree keeps the
// unpadded size. Ids step by 4, which leaves the bit with value 2 free to mark internal blocks.
Result<std::uint64_t> Ndb::write_block(std::string_view data, bool internal) {
    if (data.size() > kMaxBlockData) return common::make_error("PST block too large");
    std::uint64_t bid = m_next_bid | (internal ? 2 : 0);
    m_next_bid += 4;
    std::uint64_t total = align_up(data.size() + 16, 64);
    // The space comes first because the signature in the trailer depends on the block's offset.
    auto ib = alloc(total, 64);
    if (!ib) return ib.error();
    Bytes b(data);
    b.resize(total - 16, '\0');
    put16(b, static_cast<std::uint16_t>(data.size()));
    put16(b, block_signature(*ib, bid));
    put32(b, crc32(data));
    put64(b, bid);
    if (auto w = write_at(*ib, b); !w) return w.error();
    m_bbt->put({bid, *ib, data.size(), 2});
    return bid;
}

// Joins leaf blocks, in order, under one id. No leaves give one empty block, a single leaf serves
// as the tree itself, and more get one or two levels of id lists. `blocks` collects the leaves and
// the lists above them, so the whole tree can later go to free_blocks.
Result<Tree> Ndb::write_tree(std::vector<std::uint64_t> leaves, std::uint64_t total) {
    Tree t;
    t.blocks = leaves;
    if (leaves.empty()) {
        auto b = write_block({});
        if (!b) return b.error();
        t.bid = *b;
        t.blocks.push_back(*b);
        return t;
    }
    if (leaves.size() == 1) {
        t.bid = leaves[0];
        return t;
    }
    constexpr std::size_t kPerX = (kMaxBlockData - 8) / 8;
    auto xblock = [&](std::uint8_t level, const std::vector<std::uint64_t>& ids,
                      std::uint64_t bytes) -> Result<std::uint64_t> {
        Bytes x;
        put8(x, 1);
        put8(x, level);
        put16(x, static_cast<std::uint16_t>(ids.size()));
        // The size field has 32 bits, so a larger total is stored as 0xFFFFFFFF rather than
        // wrapping.
        put32(x, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)));
        for (auto id : ids) put64(x, id);
        auto b = write_block(x, true);
        if (b) t.blocks.push_back(*b);
        return b;
    };
    if (leaves.size() <= kPerX) {
        auto b = xblock(1, leaves, total);
        if (!b) return b.error();
        t.bid = *b;
        return t;
    }
    std::vector<std::uint64_t> xs;
    for (std::size_t i = 0; i < leaves.size(); i += kPerX) {
        std::vector<std::uint64_t> part(leaves.begin() + i,
                                        leaves.begin() + std::min(leaves.size(), i + kPerX));
        std::uint64_t bytes = 0;  // leaves need not be full (heap blocks are not)
        for (auto id : part) {
            const Entry* e = m_bbt->get(id);
            bytes += e ? e->b : 0;
        }
        auto b = xblock(1, part, bytes);
        if (!b) return b.error();
        xs.push_back(*b);
    }
    if (xs.size() > kPerX) return common::make_error("PST data too large");
    auto b = xblock(2, xs, total);
    if (!b) return b.error();
    t.bid = *b;
    return t;
}

Result<Tree> Ndb::write_data(std::string_view data) {
    std::vector<std::uint64_t> leaves;
    for (std::size_t i = 0; i < data.size(); i += kMaxBlockData) {
        auto b = write_block(data.substr(i, kMaxBlockData));
        if (!b) return b.error();
        leaves.push_back(*b);
    }
    return write_tree(std::move(leaves), data.size());
}

// Returns a default Tree when there are no entries. Otherwise the entries are sorted by node id
// and cut into leaf blocks; if there is more than one, an index block lists the first node id and
// the block id of each.
Result<Tree> Ndb::write_subnodes(std::vector<SubnodeEntry> entries) {
    Tree t;
    if (entries.empty()) return t;
    std::sort(entries.begin(), entries.end(),
              [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
    constexpr std::size_t kPerSl = (kMaxBlockData - 8) / 24;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sls;
    for (std::size_t i = 0; i < entries.size(); i += kPerSl) {
        std::size_t n = std::min(kPerSl, entries.size() - i);
        Bytes s;
        put8(s, 2);
        put8(s, 0);
        put16(s, static_cast<std::uint16_t>(n));
        put32(s, 0);
        for (std::size_t k = i; k < i + n; ++k) {
            put64(s, entries[k].nid);
            put64(s, entries[k].bid_data);
            put64(s, entries[k].bid_sub);
        }
        auto b = write_block(s, true);
        if (!b) return b.error();
        t.blocks.push_back(*b);
        sls.emplace_back(entries[i].nid, *b);
    }
    if (sls.size() == 1) {
        t.bid = sls[0].second;
        return t;
    }
    constexpr std::size_t kPerSi = (kMaxBlockData - 8) / 16;
    if (sls.size() > kPerSi) return common::make_error("too many PST subnodes");
    Bytes s;
    put8(s, 2);
    put8(s, 1);
    put16(s, static_cast<std::uint16_t>(sls.size()));
    put32(s, 0);
    for (auto& [nid, bid] : sls) {
        put64(s, nid);
        put64(s, bid);
    }
    auto b = write_block(s, true);
    if (!b) return b.error();
    t.blocks.push_back(*b);
    t.bid = *b;
    return t;
}

// Drops blocks from the block tree and queues their space, trailer and padding included, rounding
// as write_block does. Unknown ids are skipped, so an id listed twice is freed once. The entry is
// read before erase, which invalidates the pointer.
void Ndb::free_blocks(const std::vector<std::uint64_t>& bids) {
    for (auto bid : bids) {
        const Entry* e = m_bbt->get(bid);
        if (!e) continue;
        m_freed.emplace_back(e->a, align_up(e->b + 16, 64));
        m_bbt->erase(bid);
    }
}

void Ndb::set_node(std::uint32_t nid, std::uint64_t bid_data, std::uint64_t bid_sub,
                   std::uint32_t parent) {
    // Replaces an existing node's entry but leaves its old blocks alone; those are released
    // through free_blocks.
    m_nbt->put({nid, bid_data, bid_sub, parent});
}

// Writes the leaves that changed and every upper level anew; returns the root (bid, ib).
Result<std::pair<std::uint64_t, std::uint64_t>> Ndb::write_btree(BTree& t) {
    // An unchanged tree keeps its pages and root, so committing again costs no tree writes.
    if (!t.changed) return t.root;
    auto page = [&](const Bytes& entries, std::uint8_t count, std::uint8_t max, std::uint8_t size,
                    std::uint8_t level) -> Result<std::pair<std::uint64_t, std::uint64_t>> {
        auto ib = alloc(kPage, kPage);
        if (!ib) return ib.error();
        // Pages number themselves from their own counter and are not entered in the block tree, so
        // writing that tree does not change it.
        std::uint64_t bid = m_next_page_bid++;
        Bytes p = entries;
        p.resize(kBtEntries, '\0');
        put8(p, count);
        put8(p, max);
        put8(p, size);
        put8(p, level);
        put32(p, 0);
        put8(p, t.ptype);
        put8(p, t.ptype);
        put16(p, block_signature(*ib, bid));
        put32(p, crc32(std::string_view(p.data(), kPageData)));
        put64(p, bid);
        if (auto w = write_at(*ib, p); !w) return w.error();
        return std::make_pair(bid, *ib);
    };
    struct Ref {
        std::uint64_t key, bid, ib;
    };
    std::vector<Ref> level;
    for (auto& l : t.leaves) {
        // A changed leaf moves to a new page and its old one is retired, not overwritten, because
        // the header on disk still leads to it. Clean leaves keep their page and are just
        // referenced again.
        if (l.dirty || !l.ib) {
            if (l.ib) t.retired.push_back(l.ib);
            Bytes b;
            for (const auto& e : l.e) {
                put64(b, e.key);
                put64(b, e.a);
                if (t.entry_size == 32) {
                    put64(b, e.b);
                    put32(b, e.c);
                    put32(b, 0);
                } else {
                    put16(b, static_cast<std::uint16_t>(e.b));
                    put16(b, static_cast<std::uint16_t>(e.c));
                    put32(b, 0);
                }
            }
            auto r = page(b, static_cast<std::uint8_t>(l.e.size()),
                          static_cast<std::uint8_t>(t.capacity),
                          static_cast<std::uint8_t>(t.entry_size), 0);
            if (!r) return r.error();
            l.bid = r->first;
            l.ib = r->second;
            l.dirty = false;
        }
        level.push_back({l.e.empty() ? 0 : l.e.front().key, l.bid, l.ib});
    }
    for (auto ib : t.internal_pages) t.retired.push_back(ib);
    t.internal_pages.clear();
    constexpr std::size_t kPerPage = kBtEntries / 24;
    // An upper page refers to up to 488 / 24 = 20 pages below: 1000 leaves need 50, then 3, then 1
    // page, at depths 1 to 3. With a single leaf the loop does not run and the leaf is the root.
    for (std::uint8_t depth = 1; level.size() > 1; ++depth) {
        std::vector<Ref> up;
        for (std::size_t i = 0; i < level.size(); i += kPerPage) {
            std::size_t n = std::min(kPerPage, level.size() - i);
            Bytes b;
            for (std::size_t k = i; k < i + n; ++k) {
                put64(b, level[k].key);
                put64(b, level[k].bid);
                put64(b, level[k].ib);
            }
            auto r = page(b, static_cast<std::uint8_t>(n), kPerPage, 24, depth);
            if (!r) return r.error();
            t.internal_pages.push_back(r->second);
            up.push_back({level[i].key, r->first, r->second});
        }
        level = std::move(up);
    }
    // Reached once the new pages are written; on an earlier error the retired list is kept as it
    // is.
    for (auto ib : t.retired) m_freed.emplace_back(ib, kPage);
    t.retired.clear();
    t.changed = false;
    t.root = {level[0].bid, level[0].ib};
    return t.root;
}

// Merges the range with a hole that starts where it ends and one that ends where it starts, so
// adding 0x5040 between 64-byte holes at 0x5000 and 0x5080 leaves one hole of 0xC0 bytes. Map
// pages are not freed, so holes do not grow across regions.
void Ndb::add_free(std::uint64_t ib, std::uint64_t size) {
    auto next = m_free.lower_bound(ib);
    if (next != m_free.end() && ib + size == next->first) {
        size += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == ib) {
            prev->second += size;
            return;
        }
    }
    m_free.emplace(ib, size);
}

// The end of the last open region, the length open_region gave the file, rather than the end of
// the used space.
std::uint64_t Ndb::size() const { return region_start(m_regions); }

Result<void> Ndb::write_header() {
    Bytes h;
    h += "!BDN";
    put32(h, 0);  // partial CRC, below
    h += "SM";
    put16(h, 23);  // Unicode
    put16(h, 19);
    put8(h, 1);
    put8(h, 1);
    put32(h, 0);
    put32(h, 0);
    put64(h, 0);                // bidUnused
    put64(h, m_next_page_bid);  // bidNextP
    put32(h, m_unique);
    for (int i = 0; i < 32; ++i) put32(h, m_next_index);  // rgnid: one counter for all types
    put64(h, 0);
    // ROOT
    std::uint64_t eof = size();
    put32(h, 0);
    put64(h, eof);
    put64(h, region_start(m_regions - 1));
    // Free bytes: the size of the open regions less the used 64-byte units.
    put64(h, m_regions * kRegion - m_used_units * 64);
    put64(h, 0);
    put64(h, m_nbt_root.first);
    put64(h, m_nbt_root.second);
    put64(h, m_bbt_root.first);
    put64(h, m_bbt_root.second);
    put8(h, 1);  // VALID_AMAP2
    put8(h, 0);
    put16(h, 0);
    put32(h, 0);
    h.append(128, static_cast<char>(0xFF));  // rgbFM
    h.append(128, static_cast<char>(0xFF));  // rgbFP
    put8(h, 0x80);
    put8(h, 0);  // NDB_CRYPT_NONE
    put16(h, 0);
    put64(h, m_next_bid);
    put32(h, 0);  // full CRC, below
    h.append(3 + 1 + 32, '\0');
    // Both sums come last because they cover fields filled in above. The first covers bytes 8 to
    // 478 and the second bytes 8 to 523; neither includes a CRC field, so their order is free. The
    // positions 4 and 524 are fixed, so a field added or resized above would break them.
    set32(h, 4, crc32(std::string_view(h).substr(8, 471)));
    set32(h, 524, crc32(std::string_view(h).substr(8, 516)));
    return write_at(0, h);
}

Result<void> Ndb::commit() {
    ++m_unique;
    // Both trees are written before the allocation maps, since their new pages take space that the
    // maps must show as used.
    auto n = write_btree(*m_nbt);
    if (!n) return n.error();
    auto b = write_btree(*m_bbt);
    if (!b) return b.error();
    m_nbt_root = *n;
    m_bbt_root = *b;
    // What the header on disk still points at becomes free only after the new header.
    // Freed space is also cleared, so readers that recover deleted items do not bring back
    // old versions of folders and tables.
    std::string zeros;
    // These ranges were given up before the previous commit's header was written, so the header
    // now on disk no longer leads to them. Being marked free here, they show as free in the maps
    // written below.
    for (auto& [ib, size] : m_to_free) {
        if (auto m = mark(ib, size, false); !m) return m;
        zeros.assign(size, '\0');
        if (auto w = write_at(ib, zeros); !w) return w;
        add_free(ib, size);
    }
    // Space given up since the last commit, old tree pages included, waits here for the next one.
    m_to_free = std::move(m_freed);
    m_freed.clear();
    for (auto& [r, bits] : m_amaps) {
        if (auto w = write_map_page(region_start(r), kPtypeAmap, bits.data()); !w) return w;
    }
    // Keeps just the last region's map, where new space is taken from, so memory use does not grow
    // with the file. This must follow the loop above, or changes to the dropped maps would be
    // lost.
    for (auto it = m_amaps.begin(); it != m_amaps.end();) {
        it = it->first + 1 == m_regions ? std::next(it) : m_amaps.erase(it);
    }
    // Flushed before the header is written, so that a header does not reach the disk ahead of the
    // trees and blocks it points to.
    if (!m_file.flush_data()) return io_error("flush");
    return write_header();
}

Result<void> Ndb::close() {
    // The second and third commits change no tree: they only free what the earlier ones left
    // to free, so the finished file's maps hold nothing unused.
    for (int i = 0; i < 3; ++i) {
        if (auto c = commit(); !c) return c;
    }
    // commit flushes before it writes the header, so the last header needs a flush of its own.
    if (!m_file.flush_data()) return io_error("flush");
    if (!m_file.close()) return io_error("close");
    return {};
}

}  // namespace parcelo::formats::pst
