/*
 * Checks the CRC against a slow bit-by-bit reference over random data, and the UTF-16 conversion
 * against fixed expectations that include malformed input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formats/pst/bytes.hpp"

namespace parcelo::formats::pst {
namespace {

// The CRC bit by bit, as the file format defines it.
std::uint32_t crc_by_bits(std::string_view data, std::uint32_t crc) {
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    // The register is returned as it stands, with no final inversion, so empty data gives the
    // start value back.
    return crc;
}

TEST(PstBytes, CrcOfEveryLengthAndStart) {
    std::mt19937 random(7);
    std::string data(10000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 471, 516, 8176, 10000}) {
        for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
            // Starting three bytes in shifts the piece off the buffer's own alignment; the limit
            // turns 10000 into 9997, so the view stays inside the data.
            std::string_view piece(data.data() + 3, std::min(length, data.size() - 3));
            EXPECT_EQ(crc32(piece, start), crc_by_bits(piece, start)) << length << " " << start;
        }
    }
}

TEST(PstBytes, Utf16FromUtf8) {
    struct Case {
        std::string in;
        std::u16string want;
    } cases[] = {
        {"", u""},
        {"Re: hi", u"Re: hi"},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {"a\xFFz", u"a\uFFFDz"},                  // not UTF-8
        {"a\xE2\x82", u"a\uFFFD\uFFFD"},          // cut short
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
    };
    for (const auto& c : cases) {
        std::string want;
        for (char16_t u : c.want) {
            // Low byte first, whatever the machine's byte order: U+20AC becomes AC 20.
            want += static_cast<char>(u & 0xFF);
            want += static_cast<char>(u >> 8);
        }
        EXPECT_EQ(utf16le(c.in), want) << c.in;
    }
}

}  // namespace
}  // namespace parcelo::formats::pst
