/*
 * Holds one message body at a time, either in `m_mem` or in a temporary file, and whether `m_file`
 * is valid tells which of the two it is. `begin` makes that choice and drops the previous body,
 * then `write` appends to the chosen place. The readers branch on the same test and leave the file
 * position alone. A spilled file belongs to the spool until `release_file` hands it over.
 */
#include "mime/spool.hpp"

#include <cerrno>
#include <cstring>

#include "framework/platform.hpp"

namespace parcelo::mime {

Spool::Spool(std::filesystem::path spill_dir, std::size_t memory_limit)
    : m_dir(std::move(spill_dir)), m_limit(memory_limit) {}

Spool::~Spool() { drop_file(); }

// Closing makes `m_file` invalid, so a second call does nothing, and a file given away by
// `release_file` is not removed here.
void Spool::drop_file() {
    if (m_file.valid()) {
        m_file.close();
        // The overload with an error code does not throw, which matters because the destructor
        // comes through here.
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
}

common::Result<void> Spool::begin(std::uint64_t size) {
    drop_file();
    m_mem.clear();
    m_size = 0;
    // The announced size alone decides. With the default limit, 8388608 bytes stay in memory and
    // 8388609 go to a file.
    if (size <= m_limit) {
        m_mem.reserve(size);
        return {};
    }
    // The process id and the object's address tell live spools apart. The serial tells apart the
    // bodies of one spool, since a released file may still have its old name when the next one is
    // created.
    m_path = m_dir / (".parcelo-spool-" + std::to_string(fw::platform::current_pid()) + "-" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                      std::to_string(++m_serial) + ".tmp");
    m_file = platform::File::create_new(m_path, platform::Access::read_write);
    if (!m_file.valid()) {
        return common::make_error("cannot create " + m_path.string() + ": " + std::strerror(errno));
    }
    return {};
}

common::Result<void> Spool::write(const char* data, std::size_t n) {
    m_size += n;
    if (!m_file.valid()) {
        m_mem.append(data, n);
        return {};
    }
    if (!m_file.write_all(std::string_view(data, n)))
        return common::make_error("cannot write " + m_path.string() + ": " + std::strerror(errno));
    return {};
}

common::Result<void> Spool::end() { return {}; }

common::Result<void> Spool::for_each_chunk(
    const std::function<common::Result<void>(std::string_view)>& each) const {
    // In memory, `each` is called once even for an empty body.
    if (!m_file.valid()) return each(m_mem);
    std::string buf(1 << 20, '\0');
    std::uint64_t at = 0;
    for (;;) {
        // A read may return less than asked, so the offset advances by what came and only 0 ends
        // the loop. The buffer is reused, so a chunk is valid only during its call.
        std::int64_t n = m_file.read_at(buf.data(), buf.size(), at);
        if (n < 0)
            return common::make_error("cannot read " + m_path.string() + ": " +
                                      std::strerror(errno));
        if (n == 0) return {};
        at += static_cast<std::uint64_t>(n);
        if (auto r = each(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) return r;
    }
}

std::string Spool::header(std::size_t limit) const {
    std::string file_head;
    std::string_view head;
    if (!m_file.valid()) {
        head = std::string_view(m_mem).substr(0, limit);
    } else {
        file_head.resize(limit);
        std::int64_t n = m_file.read_at(file_head.data(), limit, 0);
        // A failed read gives an empty header, not an error.
        file_head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        head = file_head;
    }
    // Only the header is copied out, not the (possibly long) start of the body after it.
    auto end = head.find("\r\n\r\n");
    // The empty line is included: in "A: b\r\n\r\nbody" the match is at 4 and the first 8 bytes
    // are returned.
    if (end != std::string_view::npos) return std::string(head.substr(0, end + 4));
    end = head.find("\n\n");
    if (end != std::string_view::npos) return std::string(head.substr(0, end + 2));
    return std::string(head);
}

common::Result<int> Spool::open_for_reading() const {
    if (!m_file.valid()) return common::make_error("the message is not in a file");
    // Opening by path gives a file position separate from that of `m_file`.
    auto file = platform::File::open_read(m_path);
    if (!file.valid()) {
        return common::make_error("cannot open " + m_path.string() + ": " + std::strerror(errno));
    }
    return file.release();
}

common::Result<std::filesystem::path> Spool::release_file() {
    if (!m_file.valid()) return common::make_error("the message is not in a file");
    m_file.close();
    return m_path;
}

void Spool::replace(std::string bytes) {
    drop_file();
    m_mem = std::move(bytes);
    m_size = m_mem.size();
}

void Spool::clear() {
    drop_file();
    m_size = 0;
    m_mem.clear();  // keeps the buffer: most bodies are small, and the next one reuses it
    // `clear()` on a string keeps its capacity; swapping with a temporary is what frees it.
    if (m_mem.capacity() > kKeptBytes) std::string().swap(m_mem);
}

void Spool::clear_all() {
    clear();
    std::string().swap(m_mem);
}

}  // namespace parcelo::mime
