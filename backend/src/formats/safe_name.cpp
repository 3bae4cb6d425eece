#include "formats/safe_name.hpp"

#include <common/ascii.hpp>

namespace parcelo::formats {
namespace {

bool reserved(std::string_view stem) {
    std::string u = common::ascii_upper(stem);
    while (!u.empty() && (u.back() == ' ' || u.back() == '.')) u.pop_back();
    if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL" || u == "CONIN$" || u == "CONOUT$") {
        return true;
    }
    if (u.size() == 4 && (u.rfind("COM", 0) == 0 || u.rfind("LPT", 0) == 0) && u[3] >= '0' &&
        u[3] <= '9') {
        return true;
    }
    return false;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_len(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    if (len == 2 && b < 0xC2) return 0;  // overlong
    return len;
}

// Forbidden characters and invalid UTF-8 as "_", cut to `max_bytes`, without trailing dots
// and blanks or leading blanks.
std::string cleaned(std::string_view name, std::size_t max_bytes) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t len = utf8_len(name, i);
        if (len == 0) {
            out += '_';
            ++i;
            continue;
        }
        if (len == 1) {
            char c = name[i];
            auto u = static_cast<unsigned char>(c);
            bool bad = u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' ||
                       c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
            out += bad ? '_' : c;
        } else {
            out.append(name.substr(i, len));
        }
        i += len;
    }
    // Cut to the byte limit at a character boundary.
    if (out.size() > max_bytes) {
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

}  // namespace

std::string safe_component(std::string_view name, std::size_t max_bytes) {
    std::string out = cleaned(name, max_bytes);
    if (out.empty()) return "_";
    // A leading dot hides the file or folder on Linux and macOS.
    if (out.front() == '.') out.front() = '_';
    auto dot = out.find('.');
    if (reserved(std::string_view(out).substr(0, dot))) out = "_" + out;
    return out;
}

std::string safe_extension(std::string_view ext, std::size_t max_bytes) {
    std::string out = cleaned(ext, max_bytes);
    return out == "_" ? "" : out;
}

}  // namespace parcelo::formats
