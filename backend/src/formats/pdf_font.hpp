// A font as one PDF embeds it: the glyphs its pages show, numbered from 1 in the order they
// were first shown (the codes the pages' text is written in), each with the text it stands
// for; at the end a subset of the font file holding only those glyphs, as a composite font
// (Type0 over a CIDFontType2) with its widths and the text of its codes for copying and search.
#pragma once

#include <hb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/pdf_file.hpp"

namespace parcelo::formats::pdf {

class EmbeddedFont {
public:
    // Whether this can embed `face`: TrueType outlines, no variations, no colour bitmaps.
    static bool embeddable(hb_face_t* face);

    // `face` is face `index` of the font file `file`.
    EmbeddedFont(hb_face_t* face, std::string file, unsigned index);
    ~EmbeddedFont();
    EmbeddedFont(const EmbeddedFont&) = delete;
    EmbeddedFont& operator=(const EmbeddedFont&) = delete;

    // The code of glyph `glyph`, here standing for `text` (empty for the further glyphs of a
    // cluster); the first text given for a glyph is the one it keeps.
    std::uint16_t code(hb_codepoint_t glyph, std::string_view text);
    // The advance of the glyph of `code` in thousandths of the font size, as the font's
    // widths array says.
    int width(std::uint16_t code) const { return m_glyphs[code - 1].width; }
    // The text the glyph of `code` stands for.
    const std::string& text(std::uint16_t code) const { return m_glyphs[code - 1].text; }
    // No code is left for another glyph.
    bool full() const { return m_glyphs.size() >= 0xFFFF; }

    // Writes the font as object `n` (reserved by the caller) and the objects it refers to.
    void write(File& file, std::uint32_t n) const;

private:
    struct Glyph {
        hb_codepoint_t id;  // in the whole font
        int width;
        std::string text;  // UTF-8
    };
    // The subset's file and the glyph each code became in it (index 0 for code 0).
    std::string subset(std::vector<std::uint16_t>& new_ids) const;
    std::string descriptor(const std::string& base_name, std::uint32_t file) const;
    std::string to_unicode() const;
    std::string subset_tag() const;

    hb_face_t* m_face;
    hb_font_t* m_font;  // at the font's own units
    std::string m_file;
    unsigned m_index;
    std::vector<Glyph> m_glyphs;
    std::unordered_map<hb_codepoint_t, std::uint16_t> m_codes;
};

}  // namespace parcelo::formats::pdf
