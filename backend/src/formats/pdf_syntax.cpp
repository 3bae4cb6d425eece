#include "formats/pdf_syntax.hpp"

#include <glib.h>

#include <charconv>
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

void append_number(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) v = 0;
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    char* last = end;
    if (std::memchr(buf, '.', static_cast<std::size_t>(end - buf))) {
        while (last[-1] == '0') --last;
        if (last[-1] == '.') --last;
    }
    std::string_view text(buf, static_cast<std::size_t>(last - buf));
    if (text == "-0") text = "0";
    out += text;
}

void append_xref_entry(std::string& out, std::uint64_t offset, std::uint64_t generation) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010llu %05llu n \n",
                  static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(generation));
    out += entry;
}

}  // namespace parcelo::formats::pdf
