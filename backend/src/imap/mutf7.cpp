/*
 * Converts mailbox names between UTF-8 and the wire form by way of UTF-16 units. Encoding collects
 * the units of neighbouring characters outside printable ASCII and writes them as one base64 run
 * between '&' and '-'. Decoding reverses this run by run, joins surrogate pairs, and gives up with
 * nullopt at the first thing it cannot accept.
 */
#include "imap/mutf7.hpp"

#include <cstdint>

#include "mime/utf8.hpp"

namespace parcelo::imap {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

void flush_run(std::string& out, std::u16string& units) {
    if (units.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int nbits = 0;
    for (auto u : units) {
        // At most 4 bits remain from the unit before, so 20 live bits fit in 32; spent bits drift
        // off the top.
        bits = (bits << 16) | u;
        nbits += 16;
        while (nbits >= 6) {
            nbits -= 6;
            out += kB64[(bits >> nbits) & 0x3F];
        }
    }
    // Zero bits fill the last digit: U+00E9 gives 000000 001110 1001, padded to 100100, hence
    // "&AOk-".
    if (nbits > 0) out += kB64[(bits << (6 - nbits)) & 0x3F];
    out += '-';
    units.clear();
}

}  // namespace

std::string mutf7_encode(std::string_view utf8) {
    std::string out;
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        std::int32_t c = mime::next_utf8(utf8, i);
        std::uint32_t cp = c == mime::kBadUtf8 ? 0xFFFD : static_cast<std::uint32_t>(c);
        if (cp >= 0x20 && cp <= 0x7E) {
            // The pending run must be written before the plain character, or the output would lose
            // its order.
            flush_run(out, units);
            out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
        } else {
            mime::append_utf16(units, cp);
        }
    }
    flush_run(out, units);
    return out;
}

std::optional<std::string> mutf7_decode(std::string_view wire) {
    std::string out;
    for (std::size_t i = 0; i < wire.size();) {
        char c = wire[i];
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // '-' is not a digit of this alphabet, so the first one found ends the run.
        std::size_t end = wire.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        std::uint32_t bits = 0;
        int nbits = 0;
        std::uint32_t high = 0;  // pending high surrogate
        for (std::size_t k = i + 1; k < end; ++k) {
            int v = b64_value(wire[k]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            nbits += 6;
            if (nbits >= 16) {
                nbits -= 16;
                auto unit = static_cast<std::uint16_t>((bits >> nbits) & 0xFFFF);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (high) return std::nullopt;
                    high = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (!high) return std::nullopt;
                    // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    mime::append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    high = 0;
                } else {
                    if (high) return std::nullopt;
                    mime::append_utf8(out, unit);
                }
            }
        }
        // Leftover bits must be zero padding shorter than one base64 digit's worth.
        if (high || nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0) return std::nullopt;
        i = end + 1;
    }
    return out;
}

}  // namespace parcelo::imap
