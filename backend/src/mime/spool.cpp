#include "mime/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parcelo::mime {

Spool::Spool(std::filesystem::path spill_dir, std::size_t memory_limit)
    : m_dir(std::move(spill_dir)), m_limit(memory_limit) {}

Spool::~Spool() { drop_file(); }

void Spool::drop_file() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
}

common::Result<void> Spool::begin(std::uint64_t size) {
    drop_file();
    m_mem.clear();
    m_size = 0;
    if (size <= m_limit) {
        m_mem.reserve(size);
        return {};
    }
    m_path = m_dir / (".parcelo-spool-" + std::to_string(getpid()) + "-" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                      std::to_string(++m_serial) + ".tmp");
    m_fd = ::open(m_path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        return common::make_error("cannot create " + m_path.string() + ": " + std::strerror(errno));
    }
    return {};
}

common::Result<void> Spool::write(const char* data, std::size_t n) {
    m_size += n;
    if (m_fd < 0) {
        m_mem.append(data, n);
        return {};
    }
    while (n > 0) {
        ssize_t w = ::write(m_fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0)
            return common::make_error("cannot write " + m_path.string() + ": " +
                                      std::strerror(errno));
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

common::Result<void> Spool::end() { return {}; }

common::Result<void> Spool::for_each_chunk(
    const std::function<common::Result<void>(std::string_view)>& each) const {
    if (m_fd < 0) return each(m_mem);
    std::string buf(1 << 20, '\0');
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(m_fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return common::make_error("cannot read " + m_path.string() + ": " +
                                      std::strerror(errno));
        if (n == 0) return {};
        at += n;
        if (auto r = each(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) return r;
    }
}

std::string Spool::header(std::size_t limit) const {
    std::string file_head;
    std::string_view head;
    if (m_fd < 0) {
        head = std::string_view(m_mem).substr(0, limit);
    } else {
        file_head.resize(limit);
        ssize_t n = ::pread(m_fd, file_head.data(), limit, 0);
        file_head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        head = file_head;
    }
    // Only the header is copied out, not the (possibly long) start of the body after it.
    auto end = head.find("\r\n\r\n");
    if (end != std::string_view::npos) return std::string(head.substr(0, end + 4));
    end = head.find("\n\n");
    if (end != std::string_view::npos) return std::string(head.substr(0, end + 2));
    return std::string(head);
}

common::Result<int> Spool::open_for_reading() const {
    if (m_fd < 0) return common::make_error("the message is not in a file");
    int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return common::make_error("cannot open " + m_path.string() + ": " + std::strerror(errno));
    }
    return fd;
}

common::Result<std::filesystem::path> Spool::release_file() {
    if (m_fd < 0) return common::make_error("the message is not in a file");
    ::close(m_fd);
    m_fd = -1;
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
    if (m_mem.capacity() > kKeptBytes) std::string().swap(m_mem);
}

}  // namespace parcelo::mime
