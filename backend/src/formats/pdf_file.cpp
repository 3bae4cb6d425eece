#include "formats/pdf_file.hpp"

#include <libdeflate.h>

#include <memory>

#include "formats/pdf_syntax.hpp"

namespace parcelo::formats::pdf {
namespace {

// The fastest level: about 4 % more bytes than the default level (6) for a sixth of a PDF's
// processor time less; most of the bytes are font programs, which deflate about as well either way.
constexpr int kLevel = 1;

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread: making one costs more than deflating a small stream.
libdeflate_compressor* thread_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
        libdeflate_alloc_compressor(kLevel));
    return compressor.get();
}

}  // namespace

File::File() { m_out = "%PDF-1.5\n%\xB5\xED\xAE\xFB\n"; }

std::uint32_t File::reserve() {
    m_offsets.push_back(0);
    return static_cast<std::uint32_t>(m_offsets.size());
}

void File::begin(std::uint32_t n) {
    m_offsets[n - 1] = m_out.size();
    m_out += std::to_string(n);
    m_out += " 0 obj\n";
}

void File::object(std::uint32_t n, std::string_view body) {
    begin(n);
    m_out += body;
    m_out += "\nendobj\n";
}

void File::stream(std::uint32_t n, std::string_view entries, std::string_view data) {
    // Without a compressor (no memory for one) the stream goes as it is.
    std::size_t size = 0;
    if (libdeflate_compressor* c = thread_compressor()) {
        std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
        if (m_deflated.size() < bound) m_deflated.resize(bound);
        size = libdeflate_zlib_compress(c, data.data(), data.size(), m_deflated.data(), bound);
    }
    begin(n);
    m_out += "<< /Length ";
    m_out += std::to_string(size ? size : data.size());
    if (size) m_out += " /Filter /FlateDecode";
    if (!entries.empty()) {
        m_out += ' ';
        m_out += entries;
    }
    m_out += " >>\nstream\n";
    m_out.append(size ? std::string_view(m_deflated.data(), size) : data);
    m_out += "\nendstream\nendobj\n";
}

const std::string& File::finish(std::uint32_t root, std::uint32_t info) {
    std::uint64_t xref = m_out.size();
    m_out += "xref\n0 " + std::to_string(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::uint64_t offset : m_offsets) append_xref_entry(m_out, offset);
    m_out += "trailer\n<< /Size " + std::to_string(m_offsets.size() + 1) + " /Root " +
             std::to_string(root) + " 0 R";
    if (info) m_out += " /Info " + std::to_string(info) + " 0 R";
    m_out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return m_out;
}

}  // namespace parcelo::formats::pdf
