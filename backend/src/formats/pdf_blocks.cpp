/*
 * Builds paragraphs out of styled pieces and plain text. text_blocks passes its text through
 * printable first, so the trimming sees no carriage returns or other control characters.
 */
#include "formats/pdf_blocks.hpp"

namespace parcelo::formats::pdf {

void Paragraph::append(std::string_view s, unsigned run_style) {
    if (s.empty()) return;
    std::size_t begin = text.size();
    text.append(s);
    if (run_style == kPlain) return;
    // Bold "ab" then bold "cd" give one run, 0 to 4; plain text between them leaves a gap, so a
    // second run starts.
    if (!runs.empty() && runs.back().end == begin && runs.back().style == run_style) {
        runs.back().end = text.size();
    } else {
        runs.push_back({begin, text.size(), run_style});
    }
}

std::vector<Block> text_blocks(std::string_view text) {
    std::string clean = printable(text);
    while (!clean.empty() && (clean.back() == '\n' || clean.back() == ' ')) clean.pop_back();
    std::vector<Block> out;
    if (clean.empty()) return out;
    Paragraph p;
    p.text = std::move(clean);
    out.emplace_back(std::move(p));
    return out;
}

std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
        // C1 controls take two bytes in UTF-8, C2 80 to C2 9F, and both must go; C2 A0, the
        // no-break space, stays.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace parcelo::formats::pdf
