/*
 * Computes the checksum and the UTF-16 text that the PST structures need. The two functions are
 * independent; the only shared state is a lookup table built on the first checksum and then only
 * read.
 */
#include "formats/pst/bytes.hpp"

#include <array>

namespace parcelo::formats::pst {
namespace {

std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

void put_unit(Bytes& out, std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

}  // namespace

// Passing an earlier result as `crc` continues the checksum over the next piece of data.
std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    static const auto table = make_table();
    for (unsigned char c : data) crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
    return crc;
}

Bytes utf16le(std::string_view s) {
    Bytes out;
    out.reserve(s.size() * 2);
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) {
            // A stray lead or continuation byte, or a sequence cut off by the end, costs one byte
            // and gives one U+FFFD.
            ++i;
        } else {
            cp = n == 1 ? c : c & (0x7F >> n);
            bool ok = true;
            for (std::size_t k = 1; k < n; ++k) {
                unsigned char d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (d & 0x3F);
            }
            static const std::uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms (C0 80 for zero), surrogates and values past U+10FFFF;
            // decoding resumes at the next byte.
            if (!ok || cp < min_cp[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
                cp = 0xFFFD;
                ++i;
            } else {
                i += n;
            }
        }
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            put_unit(out, 0xD800 + (cp >> 10));
            put_unit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            put_unit(out, cp);
        }
    }
    return out;
}

}  // namespace parcelo::formats::pst
