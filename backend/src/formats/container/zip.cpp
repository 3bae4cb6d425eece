/*
 * Turns each entry into a local header followed by its payload, and remembers what the closing
 * directory must repeat about it. Both add() forms meet in add_entry(), which sends bytes through
 * put(); that either buffers them or passes them on to the descriptor. The running offset counts
 * buffered bytes too, so positions are known before anything reaches the file. The first failed
 * write is kept and returned by later writes. finish() must come last, since it builds the
 * directory from the entries gathered so far.
 */
#include "formats/container/zip.hpp"

#ifdef _WIN32
#include <zlib.h>  // Debian builds no libdeflate for mingw-w64
#else
#include <libdeflate.h>
#endif

#include <cerrno>
#include <common/date_text.hpp>
#include <cstring>

#include "formats/container/little_endian.hpp"
#include "formats/new_file.hpp"

namespace parcelo::formats::container {
namespace {

// Doubles as the marker "see the ZIP64 record", so a value exactly equal to it already needs
// ZIP64; hence the >= tests below.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kUtf8Flag = 0x0800;
// Every reader inflates whatever level wrote the stream. For package parts of a few kilobytes
// the fastest level costs a fraction of the usual default and the parts grow by a few percent.
constexpr int kLevel = 1;
// Pieces this large go straight to the file; smaller ones gather in the buffer up to kFlushAt.
constexpr std::size_t kDirect = 1 << 16;
constexpr std::size_t kFlushAt = 1 << 18;

#ifdef _WIN32
std::uint32_t crc_of(std::string_view d) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
}
#else
std::uint32_t crc_of(std::string_view d) { return libdeflate_crc32(0, d.data(), d.size()); }
#endif

}  // namespace

#ifdef _WIN32
// The same raw deflate stream through zlib, where libdeflate is not to be had.
class ZipWriter::Deflater {
public:
    common::Result<std::string> run(std::string_view in) {
        z_stream z{};
        // Negative window bits give raw deflate with no zlib header or trailer, which is what a
        // ZIP entry holds.
        if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return common::make_error("zip: cannot start deflate (out of memory)");
        std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        // Runs before the result is checked, so the stream state is released on failure too.
        deflateEnd(&z);
        if (rc != Z_STREAM_END) return common::make_error("zip: deflate failed");
        return out;
    }
};
#else
// A deflate compressor (libdeflate: whole buffers, which is what a package part is), set up
// once for all the entries of one file.
class ZipWriter::Deflater {
public:
    // Allocation may yield null; run() reports that, as a constructor has no result to return.
    Deflater() : m_c(libdeflate_alloc_compressor(kLevel)) {}
    ~Deflater() {
        if (m_c) libdeflate_free_compressor(m_c);
    }
    // The handle has one owner; a copy would free it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // A raw deflate stream of `in`.
    common::Result<std::string> run(std::string_view in) {
        if (!m_c) return common::make_error("zip: cannot start deflate (out of memory)");
        std::string out(libdeflate_deflate_compress_bound(m_c, in.size()), '\0');
        const std::size_t n =
            libdeflate_deflate_compress(m_c, in.data(), in.size(), out.data(), out.size());
        // libdeflate returns 0 when the output does not fit.
        if (n == 0) return common::make_error("zip: deflate failed");
        out.resize(n);
        return out;
    }

private:
    libdeflate_compressor* m_c;
};
#endif

ZipWriter::ZipWriter(int fd, std::time_t mtime) : m_fd(fd) {
    std::tm tm = common::clock_fields(mtime);
    // The default mtime of 0 falls in 1970 and ends up here, giving time 0 and date 33 (month 1 <<
    // 5 | day 1).
    if (tm.tm_year < 80) {  // 1980-01-01, the first day a DOS date holds
        tm = std::tm{};
        tm.tm_mday = 1;
        tm.tm_year = 80;
    }
    // Seconds are stored halved to fit five bits, so odd seconds round down. 2021-06-01 10:00:00
    // gives time 10 << 11 = 20480 and date 41 << 9 | 6 << 5 | 1 = 21185.
    m_dos_time =
        static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    m_dos_date =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Defined here because unique_ptr needs the complete Deflater to destroy it. It does not call
// finish(): without that call the directory and any buffered bytes are never written.
ZipWriter::~ZipWriter() = default;

// Uses a compressor of its own and touches no writer, so it can run before any file exists.
common::Result<PackedEntry> ZipWriter::pack(std::string_view data) {
    PackedEntry p;
    p.crc = crc_of(data);
    p.size = data.size();
    if (data.empty()) return p;
    Deflater d;
    auto packed = d.run(data);
    if (!packed) return packed.error();
    p.deflated = std::move(*packed);
    return p;
}

common::Result<void> ZipWriter::write(std::string_view d) {
    if (!write_all(m_fd, d)) {
        // The file is broken from here on: every later call says so.
        m_write_error = std::string("zip: write failed: ") + std::strerror(errno);
        return common::make_error(m_write_error);
    }
    return {};
}

common::Result<void> ZipWriter::flush() {
    if (!m_write_error.empty()) return common::make_error(m_write_error);
    auto r = write(m_buf);
    // Cleared even after a failure; the stored error keeps later calls from writing past the gap.
    m_buf.clear();
    return r;
}

common::Result<void> ZipWriter::put(std::string_view d) {
    if (!m_write_error.empty()) return common::make_error(m_write_error);
    // Counted before the bytes are written, so m_offset is the logical position from the archive's
    // first byte, not the descriptor's position.
    m_offset += d.size();
    if (d.size() < kDirect) {
        m_buf.append(d);
        return m_buf.size() >= kFlushAt ? flush() : common::Result<void>{};
    }
    // Buffered bytes come earlier in the file, so they must go out before this large piece.
    if (auto r = flush(); !r) return r;
    return write(d);
}

common::Result<void> ZipWriter::add(std::string_view name, std::string_view data, Method method) {
    Entry e;
    e.name = std::string(name);
    e.crc = crc_of(data);
    e.size = data.size();
    if (method == Method::stored || data.empty()) {
        e.csize = data.size();
        return add_entry(std::move(e), data);
    }
    // Created at the first entry that needs compressing and then reused; a file of stored entries
    // never pays for it.
    if (!m_deflater) m_deflater = std::make_unique<Deflater>();
    auto packed = m_deflater->run(data);
    if (!packed) return packed.error();
    e.method = 8;
    e.csize = packed->size();
    return add_entry(std::move(e), *packed);
}

common::Result<void> ZipWriter::add(std::string_view name, const PackedEntry& packed) {
    Entry e;
    e.name = std::string(name);
    e.crc = packed.crc;
    e.size = packed.size;
    // pack() leaves the stream empty for empty content, and zero bytes are not a valid deflate
    // stream, so such an entry is marked stored.
    e.method = packed.size ? 8 : 0;
    e.csize = packed.deflated.size();
    return add_entry(std::move(e), packed.deflated);
}

common::Result<void> ZipWriter::add_entry(Entry e, std::string_view payload) {
    if (m_finished) return common::make_error("zip: entry added after the end");
    if (e.name.empty() || e.name.size() > 0xFFFF) return common::make_error("zip: bad entry name");
    // Taken before the header is put, since the directory must point at the header. With a 5-byte
    // name and 3 stored bytes, the next entry starts 30 + 5 + 3 = 38 bytes later.
    e.offset = m_offset;
    const bool z64 = m_force_zip64 || e.size >= kMax32 || e.csize >= kMax32;
    std::string h;
    put32(h, 0x04034b50);
    put16(h, z64 ? 45 : 20);
    put16(h, kUtf8Flag);
    put16(h, e.method);
    put16(h, m_dos_time);
    put16(h, m_dos_date);
    put32(h, e.crc);
    put32(h, z64 ? kMax32 : static_cast<std::uint32_t>(e.csize));
    put32(h, z64 ? kMax32 : static_cast<std::uint32_t>(e.size));
    put16(h, static_cast<std::uint16_t>(e.name.size()));
    // Four bytes of tag and length plus two 8-byte sizes.
    put16(h, z64 ? 20 : 0);
    h += e.name;
    if (z64) {
        put16(h, 0x0001);
        put16(h, 16);
        // Uncompressed size comes first here, the reverse of the 32-bit fields above.
        put64(h, e.size);
        put64(h, e.csize);
    }
    if (auto r = put(h); !r) return r;
    if (auto r = put(payload); !r) return r;
    // Recorded only once header and payload were accepted, so the directory never lists an entry
    // whose put() failed.
    m_entries.push_back(std::move(e));
    return {};
}

common::Result<void> ZipWriter::finish() {
    if (m_finished) {
        return m_write_error.empty() ? common::Result<void>{} : common::make_error(m_write_error);
    }
    // Set before writing, so a repeated call returns the stored outcome instead of appending a
    // second directory.
    m_finished = true;
    const std::uint64_t cd_start = m_offset;
    std::string cd;
    for (const auto& e : m_entries) {
        const bool big_size = m_force_zip64 || e.size >= kMax32 || e.csize >= kMax32;
        const bool big_offset = m_force_zip64 || e.offset >= kMax32;
        std::string extra;
        // Only values whose 32-bit field holds the marker go in, in this fixed order. An entry
        // that is small but lies far into the file carries just its offset: 8 bytes, declared as
        // 12 with tag and length.
        if (big_size) put64(extra, e.size), put64(extra, e.csize);
        if (big_offset) put64(extra, e.offset);
        put32(cd, 0x02014b50);
        put16(cd, (3 << 8) | 45);  // made on Unix, by a ZIP64-aware writer
        put16(cd, big_size || big_offset ? 45 : 20);
        put16(cd, kUtf8Flag);
        put16(cd, e.method);
        put16(cd, m_dos_time);
        put16(cd, m_dos_date);
        put32(cd, e.crc);
        put32(cd, big_size ? kMax32 : static_cast<std::uint32_t>(e.csize));
        put32(cd, big_size ? kMax32 : static_cast<std::uint32_t>(e.size));
        put16(cd, static_cast<std::uint16_t>(e.name.size()));
        put16(cd, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
        put16(cd, 0);  // comment
        put16(cd, 0);  // disk
        put16(cd, 0);  // internal attributes
        // The upper half holds the Unix mode: a regular file, rw-r--r--.
        put32(cd, 0100644u << 16);
        put32(cd, big_offset ? kMax32 : static_cast<std::uint32_t>(e.offset));
        cd += e.name;
        if (!extra.empty()) {
            put16(cd, 0x0001);
            put16(cd, static_cast<std::uint16_t>(extra.size()));
            cd += extra;
        }
    }
    // Measured before the end records join the same buffer, as it must cover the directory alone.
    const std::uint64_t cd_size = cd.size();
    const std::uint64_t count = m_entries.size();
    const bool z64 = m_force_zip64 || count >= 0xFFFF || cd_start >= kMax32 || cd_size >= kMax32;
    if (z64) {
        // The ZIP64 end record directly follows the directory: a start of 1000 and a size of 200
        // put it at 1200. The locator below stores this position.
        const std::uint64_t rec = cd_start + cd_size;
        put32(cd, 0x06064b50);
        // Bytes of this record after the signature and this field: 2 + 2 + 4 + 4 + 4 * 8.
        put64(cd, 44);
        put16(cd, (3 << 8) | 45);
        put16(cd, 45);
        put32(cd, 0);
        put32(cd, 0);
        put64(cd, count);
        put64(cd, count);
        put64(cd, cd_size);
        put64(cd, cd_start);
        put32(cd, 0x07064b50);
        put32(cd, 0);
        put64(cd, rec);
        put32(cd, 1);
    }
    put32(cd, 0x06054b50);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, z64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(cd, z64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(cd, z64 ? kMax32 : static_cast<std::uint32_t>(cd_size));
    put32(cd, z64 ? kMax32 : static_cast<std::uint32_t>(cd_start));
    put16(cd, 0);
    if (auto r = put(cd); !r) return r;
    // put() may have left the tail in the buffer.
    return flush();
}

}  // namespace parcelo::formats::container
