// A message's body as the PDF writer lays it out: paragraphs of styled text, rules, and grids
// (the rows of a table that has columns). Made from the HTML body (pdf_html) or the text body,
// drawn by pdf::Layout; plain values, no Pango or cairo in them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parcelo::formats::pdf {

// How a stretch of text looks; flags combine.
enum Style : unsigned {
    kPlain = 0,
    kBold = 1u << 0,
    kItalic = 1u << 1,
    kUnderline = 1u << 2,
    kStrike = 1u << 3,
    kMono = 1u << 4,  // code and preformatted text
    kSuper = 1u << 5,
    kSub = 1u << 6,
    kSmall = 1u << 7,
    kBig = 1u << 8,
    kLink = 1u << 9,
};

// A styled byte range of a paragraph's text.
struct Run {
    std::size_t begin = 0, end = 0;
    unsigned style = kPlain;
};

struct Paragraph {
    std::string text;         // UTF-8; "\n" breaks a line
    std::vector<Run> runs;    // in order, not overlapping; text outside them is plain
    unsigned style = kPlain;  // of the whole paragraph (a heading's bold, a <pre>'s mono)
    double scale = 1.0;       // font size relative to the body's (headings)
    int indent = 0;           // nesting of lists and quotes
    // The first bytes of `text` are a list marker ("• ", "3. "): the lines after the first
    // start where the text after the marker starts.
    std::size_t marker_bytes = 0;
    double space_before = 0;  // points

    // Appends `s` in `style`, joining the last run when it has the same style.
    void append(std::string_view s, unsigned style);
};

struct Rule {};

// Rows of cells; a row may have fewer cells than `columns`.
struct Grid {
    std::vector<std::vector<Paragraph>> rows;
    std::size_t columns = 0;
    int indent = 0;
    double space_before = 0;
};

using Block = std::variant<Paragraph, Rule, Grid>;

// The text body as blocks: one paragraph of plain text, its line breaks kept.
std::vector<Block> text_blocks(std::string_view text);

// Characters that no font draws and that would show as boxes: C0 and C1 controls (tabs and
// line feeds stay), and the carriage return of CRLF.
std::string printable(std::string_view s);

}  // namespace parcelo::formats::pdf
