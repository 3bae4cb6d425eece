// mime::to_utf8 (mime/document.hpp) for the Windows build, where the GMime and iconv that
// mime/document.cpp converts with do not build. It gives what the Linux one gives for the text
// the writers built here hand it: UTF-8 or ASCII kept as it is, else windows-1252 the way
// iconv reads it (a byte that windows-1252 leaves undefined fails the whole conversion), else
// ISO-8859-1. A label naming another charset is read the same way, as the Linux one does when
// iconv does not know it; the writers here pass none.
#include <common/ascii.hpp>
#include <cstdint>

#include "mime/document.hpp"
#include "mime/utf8.hpp"

namespace parcelo::mime {
namespace {

// windows-1252's bytes 0x80-0x9F; 0 where it defines none.
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (next_utf8(s, i) == kBadUtf8) return false;
    }
    return true;
}

}  // namespace

std::string to_utf8(std::string_view bytes, std::string_view charset) {
    std::string cs = common::ascii_lower(common::trim(charset));
    if (cs.size() >= 2 && (cs.front() == '"' || cs.front() == '\''))
        cs = cs.substr(1, cs.size() - 2);
    const bool ascii_or_utf8 =
        cs.empty() || cs == "us-ascii" || cs == "ascii" || cs == "utf-8" || cs == "utf8";
    if (ascii_or_utf8 && valid_utf8(bytes)) return std::string(bytes);
    bool windows_1252 = true;
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c < 0xA0 && kWindows1252High[c - 0x80] == 0) windows_1252 = false;
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        const bool high = windows_1252 && c >= 0x80 && c < 0xA0;
        append_utf8(out, high ? kWindows1252High[c - 0x80] : c);
    }
    return out;
}

}  // namespace parcelo::mime
