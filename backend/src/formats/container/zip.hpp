// A ZIP writer: entries stored or deflated (zlib), CRC-32, UTF-8 names, ZIP64 records when an
// entry, an offset or the entry count outgrows the classic fields. Writes straight to a file
// descriptor; the DOCX writer builds its packages on it.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::formats::container {

class ZipWriter {
public:
    enum class Method { stored, deflated };

    // `fd` stays the caller's; `mtime` stamps every entry (UTC).
    explicit ZipWriter(int fd, std::time_t mtime = 0);

    // `name` is UTF-8 with '/' between folders.
    common::Result<void> add(std::string_view name, std::string_view data,
                             Method method = Method::deflated);
    // Writes the central directory. Nothing may be added after it.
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
    common::Result<void> put(std::string_view d);

    int m_fd;
    std::uint16_t m_dos_time = 0, m_dos_date = 0;
    std::uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
    bool m_force_zip64 = false;
    bool m_finished = false;
};

}  // namespace parcelo::formats::container
