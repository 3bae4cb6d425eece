#include "formats/pst/bytes.hpp"

#include <array>

namespace parcelo::formats::pst {
namespace {

// Slicing by eight: table k holds the CRC of a byte followed by k zero bytes, so eight bytes
// take eight lookups and no loop over their bits.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables make_tables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

char* put_unit(char* out, std::uint32_t u) {
    out[0] = static_cast<char>(u & 0xFF);
    out[1] = static_cast<char>(u >> 8);
    return out + 2;
}

}  // namespace

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    static const Tables t = make_tables();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    for (; n >= 8; n -= 8, p += 8) {
        std::uint32_t lo = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                  std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Written straight into a buffer of the largest size it can take (two bytes per byte of
// UTF-8), ASCII a run at a time: bodies are most of a store's text.
Bytes utf16le(std::string_view s) {
    Bytes out(s.size() * 2, '\0');
    char* o = out.data();
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            *o++ = '\0';
            ++i;
            continue;
        }
        std::uint32_t cp = 0xFFFD;
        std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            ++i;
        } else {
            cp = c & (0x7F >> n);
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
            if (!ok || cp < min_cp[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
                cp = 0xFFFD;
                ++i;
            } else {
                i += n;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            o = put_unit(o, 0xD800 + (cp >> 10));
            o = put_unit(o, 0xDC00 + (cp & 0x3FF));
        } else {
            o = put_unit(o, cp);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace parcelo::formats::pst
