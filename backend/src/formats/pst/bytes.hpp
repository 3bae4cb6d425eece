// Little-endian byte building for the PST structures, which are all little-endian and packed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace parcelo::formats::pst {

using Bytes = std::string;

inline void put8(Bytes& b, std::uint8_t v) { b.push_back(static_cast<char>(v)); }
inline void put16(Bytes& b, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
inline void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline void set64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline std::uint32_t get32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// The file's CRC: the reflected CRC-32 polynomial, started at 0 and not inverted.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

// The signature of pages and blocks, from their file offset and id.
inline std::uint16_t block_signature(std::uint64_t ib, std::uint64_t bid) {
    ib ^= bid;
    return static_cast<std::uint16_t>((ib >> 16) ^ ib);
}

// UTF-8 to UTF-16LE bytes (invalid sequences become U+FFFD).
Bytes utf16le(std::string_view utf8);

}  // namespace parcelo::formats::pst
