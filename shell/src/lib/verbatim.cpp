#include "verbatim.hpp"

#include <common/long_path.hpp>

#include "framework/platform.hpp"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

Utf8Step utf8_step(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {1, true, b0};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // The narrowed second-byte ranges refuse overlong forms after E0 and F0, surrogates after
        // ED, and values above U+10FFFF after F4.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false, 0};
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC.
    char32_t cp = b0 & (0x7F >> need);
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) return {i, false, 0};
        const auto b = static_cast<unsigned char>(s[i]);
        // The offending byte is not counted in `len`, so decoding resumes on it: E2 41 becomes
        // U+FFFD followed by "A".
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {i, false, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {need, true, cp};
}

namespace {

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Utf8Step step = utf8_step(s);
        if (step.ok) {
            out.append(s.substr(0, step.len));
        } else {
            out += kReplacement;
        }
        s.remove_prefix(step.len);
    }
    return out;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
    return lossy_utf8(fw::platform::native_text(path));
}

std::string strip_verbatim_prefix(const std::filesystem::path& path) {
    return std::string(common::strip_long_path_prefix(display_path(path)));
}

std::string remove_verbatim_markers(std::string_view text) {
    return common::remove_long_path_markers(text);
}
