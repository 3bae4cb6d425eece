#include "formats/container/compound_file.hpp"

#include <cerrno>
#include <cstring>
#include <cwctype>

#include "formats/container/little_endian.hpp"
#include "formats/new_file.hpp"
#include "mime/utf8.hpp"

namespace parcelo::formats::container {
namespace {

// The top values of the 32-bit range are markers that stand where a next sector number would be;
// kNoStream equals kFree but is used for the links between directory entries.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint64_t kMiniCutoff = 4096;
constexpr std::uint64_t kMiniSector = 64;
// Readers commonly refuse version 3 files of 2 GiB and more.
constexpr std::uint64_t kVersion3Limit = 0x7FFFFE00ull;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// UTF-8 to UTF-16; false on malformed input.
bool to_utf16(const std::string& s, std::u16string& out) {
    for (std::size_t i = 0; i < s.size();) {
        std::int32_t cp = mime::next_utf8(s, i);
        if (cp == mime::kBadUtf8) return false;
        mime::append_utf16(out, static_cast<std::uint32_t>(cp));
    }
    return true;
}

thread_local std::uint64_t t_name_comparisons = 0;

struct Node {
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint8_t color = 1;  // black
};

// A balanced tree over sorted siblings; its deepest level is red when the tree is not
// perfect, which keeps the black height equal on every path.
std::uint32_t build_tree(const std::vector<std::uint32_t>& ids, int lo, int hi, int depth,
                         int red_depth, std::vector<Node>& nodes) {
    if (lo >= hi) return kNoStream;
    // For four siblings the middle is index 2; indexes 1 and 3 come below it, and index 0 sits
    // alone at depth 2, the red level.
    int mid = lo + (hi - lo) / 2;
    std::uint32_t id = ids[mid];
    nodes[id].left = build_tree(ids, lo, mid, depth + 1, red_depth, nodes);
    nodes[id].right = build_tree(ids, mid + 1, hi, depth + 1, red_depth, nodes);
    nodes[id].color = depth == red_depth ? 0 : 1;
    return id;
}

int tree_height(int n) {
    int h = 0;
    while (n > 0) n /= 2, ++h;
    return h;
}

struct FdOut {
    int fd;
    std::string buf;
    common::Result<void> put(std::string_view d) {
        // Small pieces gather up to a mebibyte. A piece that would reach that limit makes the
        // buffer go out first, which keeps the bytes in order, and is then written directly
        // without being copied.
        if (buf.size() + d.size() < (1u << 20)) {
            buf.append(d);
            return {};
        }
        if (auto r = flush(); !r) return r;
        return raw(d);
    }
    common::Result<void> flush() {
        auto r = raw(buf);
        buf.clear();
        return r;
    }
    common::Result<void> raw(std::string_view d) {
        if (!write_all(fd, d)) {
            return common::make_error(std::string("write failed: ") + std::strerror(errno));
        }
        return {};
    }
};

struct StringOut {
    std::string buf;
    common::Result<void> put(std::string_view d) {
        buf.append(d);
        return {};
    }
    common::Result<void> flush() { return {}; }
};

}  // namespace

bool CompoundFile::NameOrder::operator()(const std::u16string& a, const std::u16string& b) const {
    ++t_name_comparisons;
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = std::towupper(static_cast<wint_t>(a[i]));
        auto y = std::towupper(static_cast<wint_t>(b[i]));
        if (x != y) return x < y;
    }
    return false;
}

std::uint64_t CompoundFile::name_comparisons() { return t_name_comparisons; }

CompoundFile::CompoundFile() {
    Entry root;
    to_utf16("Root Entry", root.name);
    root.type = 5;
    m_entries.push_back(std::move(root));
}

CompoundFile::Id CompoundFile::add_storage(Id parent, const std::string& name) {
    Entry e;
    e.type = 1;
    Id id = static_cast<Id>(m_entries.size());
    bool ok = to_utf16(name, e.name) && !e.name.empty() && e.name.size() <= 31 &&
              e.name.find_first_of(u"/\\:!") == std::u16string::npos;
    if (!ok && m_error.empty()) m_error = "bad entry name \"" + name + "\"";
    if (parent >= m_entries.size() || m_entries[parent].type == 2) {
        if (m_error.empty()) m_error = "entry \"" + name + "\" has no storage to live in";
    } else if (!m_entries[parent].children.try_emplace(e.name, id).second && m_error.empty()) {
        m_error = "duplicate entry name \"" + name + "\"";
    }
    m_entries.push_back(std::move(e));
    return id;
}

CompoundFile::Id CompoundFile::add_stream(Id parent, const std::string& name, std::string data) {
    Id id = add_storage(parent, name);
    m_entries[id].type = 2;
    m_entries[id].data = std::move(data);
    return id;
}

void CompoundFile::set_clsid(Id storage, const Clsid& clsid) {
    if (storage < m_entries.size()) m_entries[storage].clsid = clsid;
}

common::Result<void> CompoundFile::write(int fd) const {
    FdOut out{fd, {}};
    return emit(out);
}

common::Result<std::string> CompoundFile::to_bytes() const {
    StringOut out;
    if (auto r = emit(out); !r) return r.error();
    return std::move(out.buf);
}

template <class Out>
common::Result<void> CompoundFile::emit(Out& out) const {
    if (!m_error.empty()) return common::make_error("compound file: " + m_error);
    const std::size_t n = m_entries.size();

    // Directory tree.
    std::vector<Node> nodes(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (m_entries[i].children.empty()) continue;
        std::vector<Id> kids;
        kids.reserve(m_entries[i].children.size());
        for (const auto& [name, id] : m_entries[i].children) kids.push_back(id);
        int h = tree_height(static_cast<int>(kids.size()));
        bool perfect = kids.size() + 1 == (std::size_t{1} << h);
        nodes[i].child =
            build_tree(kids, 0, static_cast<int>(kids.size()), 0, perfect ? -1 : h - 1, nodes);
    }
    nodes[0].color = 1;

    // Where each stream goes: mini stream (small) or sectors of its own.
    std::uint64_t mini_count = 0;
    std::vector<std::uint64_t> mini_start(n, kEnd);
    for (std::size_t i = 1; i < n; ++i) {
        const auto& e = m_entries[i];
        if (e.type != 2 || e.data.empty() || e.data.size() >= kMiniCutoff) continue;
        mini_start[i] = mini_count;
        mini_count += ceil_div(e.data.size(), kMiniSector);
    }
    const std::uint64_t mini_bytes = mini_count * kMiniSector;

    auto layout = [&](std::uint64_t s, std::uint64_t& fat, std::uint64_t& difat) {
        std::uint64_t data = 0;
        for (std::size_t i = 1; i < n; ++i) {
            const auto& e = m_entries[i];
            if (e.type == 2 && e.data.size() >= kMiniCutoff) data += ceil_div(e.data.size(), s);
        }
        data += ceil_div(mini_bytes, s) + ceil_div(mini_count * 4, s) + ceil_div(n * 128, s);
        fat = difat = 0;
        for (;;) {
            std::uint64_t f = ceil_div(data + fat + difat, s / 4);
            std::uint64_t d = f > 109 ? ceil_div(f - 109, s / 4 - 1) : 0;
            if (f == fat && d == difat) break;
            fat = f, difat = d;
        }
        return data + fat + difat;
    };
    std::uint64_t fat_secs, difat_secs;
    int version = m_forced_version;
    if (version == 0) {
        version = (layout(512, fat_secs, difat_secs) + 1) * 512 < kVersion3Limit ? 3 : 4;
    }
    const std::uint64_t S = version == 3 ? 512 : 4096;
    const std::uint64_t total = layout(S, fat_secs, difat_secs);
    if (total >= kFatSect) return common::make_error("compound file: too large");

    // Sector numbers, in file order: big streams, mini stream, mini FAT, directory, FAT, DIFAT.
    std::vector<std::uint32_t> fat(total, kFree);
    std::uint32_t next = 0;
    auto chain = [&](std::uint64_t count) {
        std::uint32_t first = count ? next : kEnd;
        for (std::uint64_t k = 0; k < count; ++k, ++next) {
            fat[next] = k + 1 == count ? kEnd : next + 1;
        }
        return first;
    };
    std::vector<std::uint32_t> start(n, kEnd);
    for (std::size_t i = 1; i < n; ++i) {
        const auto& e = m_entries[i];
        if (e.type == 2 && e.data.size() >= kMiniCutoff)
            start[i] = chain(ceil_div(e.data.size(), S));
    }
    const std::uint32_t mini_stream_start = chain(ceil_div(mini_bytes, S));
    const std::uint64_t minifat_secs = ceil_div(mini_count * 4, S);
    const std::uint32_t minifat_start = chain(minifat_secs);
    const std::uint64_t dir_secs = ceil_div(n * 128, S);
    const std::uint32_t dir_start = chain(dir_secs);
    std::vector<std::uint32_t> fat_sectors;
    for (std::uint64_t k = 0; k < fat_secs; ++k)
        fat_sectors.push_back(next), fat[next++] = kFatSect;
    std::vector<std::uint32_t> difat_sectors;
    for (std::uint64_t k = 0; k < difat_secs; ++k)
        difat_sectors.push_back(next), fat[next++] = kDifSect;

    auto pad = [&](std::string& b, std::size_t to, char fill = 0) {
        if (b.size() % to) b.append(to - b.size() % to, fill);
    };

    // Header.
    std::string h("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    h.append(16, '\0');
    put16(h, 0x003E);
    put16(h, static_cast<std::uint16_t>(version));
    put16(h, 0xFFFE);
    put16(h, version == 3 ? 9 : 12);
    put16(h, 6);
    h.append(6, '\0');
    put32(h, version == 3 ? 0 : static_cast<std::uint32_t>(dir_secs));
    put32(h, static_cast<std::uint32_t>(fat_secs));
    put32(h, dir_start);
    put32(h, 0);
    put32(h, static_cast<std::uint32_t>(kMiniCutoff));
    put32(h, minifat_secs ? minifat_start : kEnd);
    put32(h, static_cast<std::uint32_t>(minifat_secs));
    put32(h, difat_secs ? difat_sectors[0] : kEnd);
    put32(h, static_cast<std::uint32_t>(difat_secs));
    for (std::size_t k = 0; k < 109; ++k) put32(h, k < fat_sectors.size() ? fat_sectors[k] : kFree);
    h.resize(S, '\0');
    if (auto r = out.put(h); !r) return r;

    for (std::size_t i = 1; i < n; ++i) {
        const auto& e = m_entries[i];
        if (e.type != 2 || e.data.size() < kMiniCutoff) continue;
        if (auto r = out.put(e.data); !r) return r;
        if (e.data.size() % S) {
            if (auto r = out.put(std::string(S - e.data.size() % S, '\0')); !r) return r;
        }
    }

    std::string b;
    std::vector<std::uint32_t> minifat;
    for (std::size_t i = 1; i < n; ++i) {
        if (mini_start[i] == kEnd) continue;
        const auto& d = m_entries[i].data;
        b.append(d);
        pad(b, kMiniSector);
        std::uint64_t count = ceil_div(d.size(), kMiniSector);
        for (std::uint64_t k = 0; k < count; ++k) {
            minifat.push_back(k + 1 == count ? kEnd
                                             : static_cast<std::uint32_t>(mini_start[i] + k + 1));
        }
    }
    pad(b, S);
    for (auto v : minifat) put32(b, v);
    pad(b, S, '\xFF');

    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = m_entries[i];
        std::string name(64, '\0');
        for (std::size_t k = 0; k < e.name.size(); ++k) {
            name[2 * k] = static_cast<char>(e.name[k] & 0xFF);
            name[2 * k + 1] = static_cast<char>(e.name[k] >> 8);
        }
        b.append(name);
        put16(b, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
        b.push_back(static_cast<char>(e.type));
        b.push_back(static_cast<char>(nodes[i].color));
        put32(b, nodes[i].left);
        put32(b, nodes[i].right);
        put32(b, e.type == 2 ? kNoStream : nodes[i].child);
        b.append(reinterpret_cast<const char*>(e.clsid.data()), 16);
        put32(b, 0);  // state bits
        put64(b, 0);  // creation time
        put64(b, 0);  // modification time
        if (e.type == 5) {
            put32(b, mini_bytes ? mini_stream_start : kEnd);
            put64(b, mini_bytes);
        } else if (e.type == 2) {
            put32(b, mini_start[i] != kEnd ? static_cast<std::uint32_t>(mini_start[i]) : start[i]);
            put64(b, e.data.size());
        } else {
            put32(b, 0);
            put64(b, 0);
        }
    }
    // Unused directory slots: empty entries with no siblings.
    while (b.size() % S) {
        std::string unused(128, '\0');
        for (int off : {68, 72, 76}) std::memset(&unused[off], 0xFF, 4);
        b.append(unused);
    }

    for (auto v : fat) put32(b, v);
    pad(b, S, '\xFF');
    const std::size_t per = S / 4 - 1;
    for (std::size_t k = 0; k < difat_sectors.size(); ++k) {
        for (std::size_t j = 0; j < per; ++j) {
            std::size_t idx = 109 + k * per + j;
            put32(b, idx < fat_sectors.size() ? fat_sectors[idx] : kFree);
        }
        put32(b, k + 1 < difat_sectors.size() ? difat_sectors[k + 1] : kEnd);
    }
    if (auto r = out.put(b); !r) return r;
    return out.flush();
}

}  // namespace parcelo::formats::container
