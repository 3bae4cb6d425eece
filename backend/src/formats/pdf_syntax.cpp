#include "formats/pdf_syntax.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace parcelo::formats::pdf {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_delimiter(char c) { return c != '\0' && std::strchr("()<>[]{}/%", c) != nullptr; }

}  // namespace

std::string text_string(std::string_view utf8) {
    glong units = 0;
    gunichar2* u16 =
        g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &units, nullptr);
    std::string out = "<FEFF";
    for (glong i = 0; u16 && i < units; ++i) {
        unsigned u = u16[i];
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
    }
    g_free(u16);
    return out + ">";
}

std::string name(std::string_view s) {
    std::string out = "/";
    for (unsigned char c : s) {
        if (c > 0x20 && c < 0x7F && !is_delimiter(static_cast<char>(c)) && c != '#') {
            out += static_cast<char>(c);
        } else {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

void append_hex4(std::string& out, unsigned v) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

// Through whole numbers: pages' content is mostly numbers, and this is several times quicker
// than a general decimal conversion.
void append_number(std::string& out, double v, int decimals) {
    static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    decimals = std::clamp(decimals, 0, 6);
    double scaled = std::round(v * kScale[decimals]);
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9e15) scaled = 0;
    auto units = static_cast<std::int64_t>(scaled);
    if (units < 0) {
        out += '-';
        units = -units;
    }
    auto scale = static_cast<std::int64_t>(kScale[decimals]);
    out += std::to_string(units / scale);
    std::int64_t fraction = units % scale;
    if (fraction == 0) return;
    char digits[8];
    int n = decimals;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --n;
    }
    for (int i = n - 1; i >= 0; --i, fraction /= 10)
        digits[i] = static_cast<char>('0' + fraction % 10);
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
}

void append_xref_entry(std::string& out, std::uint64_t offset, std::uint64_t generation) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010llu %05llu n \n",
                  static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(generation));
    out += entry;
}

}  // namespace parcelo::formats::pdf
