// A reader of the classic ZIP files our writer makes, for the Windows tests that check them
// entry by entry (zlib inflates; the writer's CRCs and directory are checked on the way).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zip_test {

inline std::uint32_t le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

inline std::string inflate_raw(std::string_view in, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "(inflate failed)";
}

// Each entry of a classic ZIP by its central directory: name to content, checked against its
// CRC; the directory must end exactly where the end record says, so no byte was added.
inline std::map<std::string, std::string> read_zip(const std::string& b) {
    std::map<std::string, std::string> out;
    const std::size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos || eocd + 22 != b.size()) return out;
    std::size_t at = le(b, eocd + 16, 4);
    if (at + le(b, eocd + 12, 4) != eocd) return out;
    for (std::uint32_t n = le(b, eocd + 10, 2); n > 0; --n) {
        const std::uint32_t method = le(b, at + 10, 2), crc = le(b, at + 16, 4);
        const std::uint32_t csize = le(b, at + 20, 4), size = le(b, at + 24, 4);
        const std::uint32_t name_len = le(b, at + 28, 2), local = le(b, at + 42, 4);
        const std::string name = b.substr(at + 46, name_len);
        at += 46 + name_len + le(b, at + 30, 2) + le(b, at + 32, 2);
        const std::size_t data = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
        const std::string_view raw(b.data() + data, csize);
        std::string content = method == 8 ? inflate_raw(raw, size) : std::string(raw);
        const auto* bytes = reinterpret_cast<const Bytef*>(content.data());
        if (crc32(0, bytes, static_cast<uInt>(content.size())) != crc) content = "(bad crc)";
        out[name] = content;
    }
    return out;
}

}  // namespace zip_test
