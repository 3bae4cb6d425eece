/*
 * Converts between code points and their UTF-8 or UTF-16 form, keeping no state between calls.
 * next_utf8 reports errors in the returned value as a negative number, so a caller must test for
 * it before handing the result to the append functions, which take unsigned values and do not
 * check them.
 */
#include "mime/utf8.hpp"

namespace parcelo::mime {

std::int32_t next_utf8(std::string_view s, std::size_t& i) {
    // Needs i < s.size(); the lead byte is read unchecked.
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80             ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
    if (n == 0 || i + n > s.size()) {
        ++i;
        return kBadUtf8;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 2, 3 or 4. C3
    // A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    std::int32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return kBadUtf8;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs n bytes, indexed by n. C0 AF decodes to 0x2F, below 0x80, and
    // is refused as overlong.
    static constexpr std::int32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
    i += n;
    if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBadUtf8;
    return cp;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_utf16(std::u16string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        // 0x1F600 becomes 0xF600, which splits into 0x3D and 0x200 and so gives D83D DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace parcelo::mime
