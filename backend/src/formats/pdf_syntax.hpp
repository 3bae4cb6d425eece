// The pieces of PDF syntax that the PDF writer and the attachment appender both write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parcelo::formats::pdf {

// A text string (names, titles): UTF-16BE with its byte order mark, in hex.
std::string text_string(std::string_view utf8);

// `s` as a PDF name: "application/pdf" is /application#2Fpdf.
std::string name(std::string_view s);

// `v` with at most `decimals` digits after the point and no trailing zeros: "12.5", "-3", "0".
void append_number(std::string& out, double v, int decimals = 3);

// `v` (below 0x10000) as four lowercase hex digits: a two-byte glyph code, a UTF-16 unit.
void append_hex4(std::string& out, unsigned v);

// One 20-byte entry of a classic cross-reference table for an object in use.
void append_xref_entry(std::string& out, std::uint64_t offset, std::uint64_t generation = 0);

}  // namespace parcelo::formats::pdf
