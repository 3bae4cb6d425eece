// One message body on its way from the server to a writer: in memory up to a limit, in a
// file of the output folder beyond it, so memory stays flat whatever the message size.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "imap/response.hpp"
#include "platform/files.hpp"

namespace parcelo::mime {

class Spool : public imap::BodySink {
public:
    // Bodies larger than `memory_limit` go to a file in `spill_dir` (same file system as the
    // output, so a writer can rename it into place).
    Spool(std::filesystem::path spill_dir, std::size_t memory_limit = 8u << 20);
    ~Spool() override;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    common::Result<void> begin(std::uint64_t size) override;
    common::Result<void> write(const char* data, std::size_t n) override;
    common::Result<void> end() override;

    std::uint64_t size() const { return m_size; }
    bool in_memory() const { return !m_file.valid(); }
    const std::string& data() const { return m_mem; }  // in memory only
    // Calls `each` with the bytes in order (one call when in memory, chunks otherwise).
    common::Result<void> for_each_chunk(
        const std::function<common::Result<void>(std::string_view)>& each) const;
    // The header block: bytes up to and including the first empty line (all of a message
    // without one), at most `limit` bytes.
    std::string header(std::size_t limit = 256 * 1024) const;
    // A read-only descriptor of its own on the spilled file (the caller closes it), for readers
    // that take the message from the file as they go. An error when it is in memory.
    common::Result<int> open_for_reading() const;
    // The spilled file, handed over to the caller (who renames or removes it).
    common::Result<std::filesystem::path> release_file();
    // Replaces the content with `bytes` (held in memory).
    void replace(std::string bytes);
    // Empties the spool for its next body. A buffer larger than kKeptBytes is given back, so a
    // pool of free spools holds little whatever sizes went through it.
    void clear();
    static constexpr std::size_t kKeptBytes = 256 * 1024;
    // Empties the spool and gives its buffer back whatever its size.
    void clear_all();
    // Memory the spool holds for bodies, in use or not.
    std::size_t held_bytes() const { return m_mem.capacity(); }

private:
    void drop_file();
    std::filesystem::path m_dir;
    std::size_t m_limit;
    std::string m_mem;
    platform::File m_file;
    std::filesystem::path m_path;
    std::uint64_t m_size = 0;
    std::uint64_t m_serial = 0;
};

}  // namespace parcelo::mime
