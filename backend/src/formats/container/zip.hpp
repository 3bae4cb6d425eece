// A ZIP writer: entries stored or deflated (libdeflate), CRC-32, UTF-8 names, ZIP64 records when
// an entry, an offset or the entry count outgrows the classic fields. Writes to a file
// descriptor through a small buffer; the DOCX writer builds its packages on it.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::formats::container {

// An entry's content deflated ahead of time (ZipWriter::pack), for parts that are the same in
// every package: compressed once, added to many files. Immutable, so threads may share one.
struct PackedEntry {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // uncompressed
    std::string deflated;    // raw deflate stream; empty for empty content
};

class ZipWriter {
public:
    enum class Method { stored, deflated };

    // `fd` stays the caller's; `mtime` stamps every entry (UTC).
    explicit ZipWriter(int fd, std::time_t mtime = 0);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // `data` deflated as add() would; the same bytes whatever file it goes into.
    static common::Result<PackedEntry> pack(std::string_view data);

    // `name` is UTF-8 with '/' between folders.
    common::Result<void> add(std::string_view name, std::string_view data,
                             Method method = Method::deflated);
    common::Result<void> add(std::string_view name, const PackedEntry& packed);
    // Writes the central directory and what is still buffered. Nothing may be added after it;
    // a write that failed on the way is reported here at the latest.
    common::Result<void> finish();

    // Tests: ZIP64 records for every entry and the end, whatever the sizes.
    void force_zip64(bool on) { m_force_zip64 = on; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t size = 0, csize = 0, offset = 0;
        std::uint16_t method = 0;
    };
    class Deflater;
    common::Result<void> add_entry(Entry e, std::string_view payload);
    common::Result<void> put(std::string_view d);  // buffered
    common::Result<void> flush();
    common::Result<void> write(std::string_view d);  // to the file now

    int m_fd;
    std::uint16_t m_dos_time = 0, m_dos_date = 0;
    std::uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
    std::string m_buf;  // small pieces, written together
    std::string m_write_error;
    std::unique_ptr<Deflater> m_deflater;  // one zlib state for all entries of the file
    bool m_force_zip64 = false;
    bool m_finished = false;
};

}  // namespace parcelo::formats::container
