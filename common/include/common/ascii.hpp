// ASCII case and blanks, for what is ASCII by definition: protocol words, header and tag names,
// charset names, host names, reserved file names. Bytes outside A-Z and a-z keep their case
// whatever locale the process runs in, so UTF-8 passes through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace common {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The blanks around a header value, a form field or a line of text: space, tab, CR and LF.
inline constexpr std::string_view line_blanks = " \t\r\n";

constexpr std::string_view trim_start(std::string_view s, std::string_view blanks = line_blanks) {
    const auto b = s.find_first_not_of(blanks);
    return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

constexpr std::string_view trim_end(std::string_view s, std::string_view blanks = line_blanks) {
    const auto e = s.find_last_not_of(blanks);
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

constexpr std::string_view trim(std::string_view s, std::string_view blanks = line_blanks) {
    return trim_end(trim_start(s, blanks), blanks);
}

}  // namespace common
