#include "formats/container/zip.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "formats/container/little_endian.hpp"
#include "formats/new_file.hpp"

namespace parcelo::formats::container {
namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kUtf8Flag = 0x0800;

common::Result<std::string> deflate_raw(std::string_view in) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return common::make_error("zip: cannot start deflate");
    }
    std::string out;
    std::string buf(1 << 16, '\0');
    std::size_t pos = 0;
    int flush;
    // zlib counts in uInt: feed the input in slices.
    do {
        uInt chunk = in.size() - pos > (1u << 30) ? (1u << 30) : static_cast<uInt>(in.size() - pos);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
        z.avail_in = chunk;
        pos += chunk;
        flush = pos == in.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            if (deflate(&z, flush) == Z_STREAM_ERROR) {
                deflateEnd(&z);
                return common::make_error("zip: deflate failed");
            }
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

std::uint32_t crc_of(std::string_view d) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < d.size();) {
        uInt chunk = d.size() - done > (1u << 30) ? (1u << 30) : static_cast<uInt>(d.size() - done);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(d.data() + done), chunk);
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

ZipWriter::ZipWriter(int fd, std::time_t mtime) : m_fd(fd) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &mtime);
#else
    gmtime_r(&mtime, &tm);
#endif
    if (tm.tm_year < 80) {  // 1980-01-01, the first day a DOS date holds
        tm = std::tm{};
        tm.tm_mday = 1;
        tm.tm_year = 80;
    }
    m_dos_time =
        static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    m_dos_date =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

common::Result<void> ZipWriter::put(std::string_view d) {
    if (!write_all(m_fd, d)) {
        return common::make_error(std::string("zip: write failed: ") + std::strerror(errno));
    }
    m_offset += d.size();
    return {};
}

common::Result<void> ZipWriter::add(std::string_view name, std::string_view data, Method method) {
    if (m_finished) return common::make_error("zip: entry added after the end");
    if (name.empty() || name.size() > 0xFFFF) return common::make_error("zip: bad entry name");
    Entry e;
    e.name = std::string(name);
    e.crc = crc_of(data);
    e.size = data.size();
    e.offset = m_offset;
    std::string packed;
    if (method == Method::deflated && !data.empty()) {
        auto d = deflate_raw(data);
        if (!d) return d.error();
        packed = std::move(*d);
        e.method = 8;
        e.csize = packed.size();
    } else {
        e.csize = data.size();
    }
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
    put16(h, z64 ? 20 : 0);
    h += e.name;
    if (z64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, e.size);
        put64(h, e.csize);
    }
    if (auto r = put(h); !r) return r;
    if (auto r = put(e.method == 8 ? std::string_view(packed) : data); !r) return r;
    m_entries.push_back(std::move(e));
    return {};
}

common::Result<void> ZipWriter::finish() {
    if (m_finished) return {};
    m_finished = true;
    const std::uint64_t cd_start = m_offset;
    std::string cd;
    for (const auto& e : m_entries) {
        const bool big_size = m_force_zip64 || e.size >= kMax32 || e.csize >= kMax32;
        const bool big_offset = m_force_zip64 || e.offset >= kMax32;
        std::string extra;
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
        put32(cd, 0100644u << 16);
        put32(cd, big_offset ? kMax32 : static_cast<std::uint32_t>(e.offset));
        cd += e.name;
        if (!extra.empty()) {
            put16(cd, 0x0001);
            put16(cd, static_cast<std::uint16_t>(extra.size()));
            cd += extra;
        }
    }
    const std::uint64_t cd_size = cd.size();
    const std::uint64_t count = m_entries.size();
    const bool z64 = m_force_zip64 || count >= 0xFFFF || cd_start >= kMax32 || cd_size >= kMax32;
    if (z64) {
        const std::uint64_t rec = cd_start + cd_size;
        put32(cd, 0x06064b50);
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
    return put(cd);
}

}  // namespace parcelo::formats::container
