// The IMAP response reader over arbitrary server bytes. Reads responses until the input runs
// out or the reader reports an error; bodies go to a sink that checks it is told the truth
// about their size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "checking_sink.hpp"
#include "imap/response.hpp"
#include "targets.hpp"

namespace {

using namespace parcelo::imap;

class BufferSource : public ByteSource {
public:
    BufferSource(const std::uint8_t* d, std::size_t n) : m_data(d), m_left(n) {}
    common::Result<std::size_t> read_some(char* buf, std::size_t cap) override {
        // Small, uneven reads exercise every refill path of the reader.
        std::size_t n = std::min({cap, m_left, static_cast<std::size_t>(1 + (m_left % 7) * 13)});
        std::memcpy(buf, m_data, n);
        m_data += n;
        m_left -= n;
        return n;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_left;
};


}  // namespace

namespace parcelo::fuzz {

int imap_response(const std::uint8_t* data, std::size_t size) {
    BufferSource src(data, size);
    ReaderLimits limits;
    limits.max_literal = 1 << 16;
    limits.max_line = 1 << 16;
    ResponseReader reader(src, limits);
    CheckingSink sink;
    for (int i = 0; i < 1000; ++i) {
        auto r = reader.next(i % 2 ? &sink : nullptr);
        if (!r) break;
        if (r->name == "INTERNALDATE" && !r->data.empty()) {
            (void)parse_internal_date(r->data[0].str);
        }
    }
    for (std::size_t n = 0; n + 26 <= size && n < 64; ++n) {
        (void)parse_internal_date(std::string_view(reinterpret_cast<const char*>(data) + n, 26));
    }
    return 0;
}

}  // namespace parcelo::fuzz
