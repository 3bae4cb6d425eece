/*
 * Collects the glyphs a document draws from one font and writes them as an embedded composite PDF
 * font. While pages are drawn, code() gives each new glyph the next two-byte code and keeps its
 * width and text in m_glyphs. write() comes after the last code() call, since it works from that
 * list: it subsets the font file, then writes the font dictionaries, the width array, the text map
 * and the table from codes to the subset's glyph numbers. Each of these relies on a glyph's code
 * being its index in m_glyphs plus one. Parsed font files are shared by all threads, under a lock.
 */
#include "formats/pdf_font.hpp"

#include <glib.h>
#include <hb-ot.h>
#include <hb-subset.h>

#include <cmath>
#include <map>
#include <mutex>

#include "formats/pdf_syntax.hpp"

namespace parcelo::formats::pdf {
namespace {

constexpr std::size_t kMaxTextUnits = 64;  // UTF-16 units a code's text keeps
constexpr std::size_t kPerBlock = 100;     // entries a CMap block may hold

// A font table's bytes, held while the object lives.
class Table {
public:
    // `tag` must have four characters, as "glyf" has. A table the font lacks comes back as an
    // empty blob, so present() is false and the readers below return 0.
    Table(hb_face_t* face, const char tag[4])
        : m_blob(hb_face_reference_table(face, HB_TAG(tag[0], tag[1], tag[2], tag[3]))) {
        unsigned length = 0;
        m_data = reinterpret_cast<const unsigned char*>(hb_blob_get_data(m_blob, &length));
        m_size = length;
    }
    ~Table() { hb_blob_destroy(m_blob); }
    // A copy would drop the same blob reference twice.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    bool present() const { return m_size > 0; }
    // The big-endian 16-bit word at `at`, signed; 0 past the end.
    int word(std::size_t at) const {
        if (at + 2 > m_size) return 0;
        // The cast to 16 bits restores the sign: the bytes FF 38 give -200, not 65336.
        return static_cast<std::int16_t>(m_data[at] << 8 | m_data[at + 1]);
    }
    std::int32_t dword(std::size_t at) const {
        if (at + 4 > m_size) return 0;
        return static_cast<std::int32_t>(std::uint32_t(m_data[at]) << 24 | m_data[at + 1] << 16 |
                                         m_data[at + 2] << 8 | m_data[at + 3]);
    }

private:
    hb_blob_t* m_blob;
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

// The font's PostScript name, only the characters a PDF name keeps plainly.
std::string postscript_name(hb_face_t* face) {
    char buf[128] = "";
    unsigned size = sizeof buf;
    // `size` goes in as the room in `buf`, and a longer name is cut to fit with its closing zero.
    // With no such name `buf` stays empty and the result is "Font".
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, buf);
    std::string out;
    for (const char* c = buf; *c; ++c) {
        if (g_ascii_isalnum(*c) || *c == '-' || *c == '_' || *c == '.') out += *c;
    }
    return out.empty() ? "Font" : out;
}

// The font file made ready for subsetting many times over (its tables parsed once), shared
// by every thread: HarfBuzz locks what a subset changes in it. Null when the file cannot be
// read; kept as long as the process (a few megabytes per font used), never torn down, since
// a conversion thread may still be subsetting while the program exits.
hb_face_t* ready_for_subsets(const std::string& file, unsigned index) {
    struct Faces {
        std::mutex lock;
        std::map<std::pair<std::string, unsigned>, hb_face_t*> ready;
    };
    static Faces& faces = *new Faces;
    // Held while the file is read and parsed too, so a second thread asking for the same font
    // waits for the finished face instead of finding the null placeholder.
    std::lock_guard<std::mutex> hold(faces.lock);
    auto [it, added] = faces.ready.try_emplace({file, index}, nullptr);
    // A failed load leaves its null in the map, so the file is not tried again in this process.
    if (added) {
        if (hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str())) {
            hb_face_t* face = hb_face_create(blob, index);
            it->second = hb_subset_preprocess(face);
            // These drop this function's own references; the map keeps the one to the preprocessed
            // face. Callers borrow that face and must not destroy it.
            hb_face_destroy(face);
            hb_blob_destroy(blob);
        }
    }
    return it->second;
}

}  // namespace

// Requires TrueType outlines (glyf, with loca to find them) and refuses fonts with variation axes
// (fvar) or bitmap glyphs (CBDT, sbix).
bool EmbeddedFont::embeddable(hb_face_t* face) {
    return Table(face, "glyf").present() && Table(face, "loca").present() &&
           !Table(face, "fvar").present() && !Table(face, "CBDT").present() &&
           !Table(face, "sbix").present();
}

// Takes its own reference to the face, so the caller may drop its one. `file` and `index` must
// name the same font as `face`: glyph numbers and widths come from `face`, while subset() looks
// those numbers up in the file.
EmbeddedFont::EmbeddedFont(hb_face_t* face, std::string file, unsigned index)
    : m_face(hb_face_reference(face)),
      m_font(hb_font_create(face)),
      m_file(std::move(file)),
      m_index(index) {}

EmbeddedFont::~EmbeddedFont() {
    hb_font_destroy(m_font);
    hb_face_destroy(m_face);
}

std::uint16_t EmbeddedFont::code(hb_codepoint_t glyph, std::string_view text) {
    // Codes start at 1, in order of first use, so code - 1 is the index in m_glyphs. The size is
    // read before the glyph is added: the third new glyph finds two entries and gets code 3.
    auto [it, added] = m_codes.try_emplace(glyph, static_cast<std::uint16_t>(m_glyphs.size() + 1));
    if (added) {
        double units = hb_face_get_upem(m_face);
        // PDF widths are in thousandths of the em. An advance of 1229 in a font of 2048 units per
        // em gives 600.1, stored as 600.
        int width = static_cast<int>(
            std::lround(hb_font_get_glyph_h_advance(m_font, glyph) * 1000.0 / units));
        m_glyphs.push_back({glyph, width, std::string(text)});
    } else if (m_glyphs[it->second - 1].text.empty()) {
        m_glyphs[it->second - 1].text = text;
    }
    return it->second;
}

// Returns the subset font file, or an empty string on failure. `new_ids` is indexed by code and
// has a slot for the unused code 0, so it is one longer than m_glyphs.
std::string EmbeddedFont::subset(std::vector<std::uint16_t>& new_ids) const {
    new_ids.assign(m_glyphs.size() + 1, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return {};
    // Without the fonts' hinting programs (a third of what a page embeds) poppler and cairo draw
    // the pages pixel for pixel as with them.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    for (const Glyph& g : m_glyphs) hb_set_add(glyphs, g.id);
    // A PDF reader draws glyphs by number: the shaping tables are of no use to it.
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx"}) {
        hb_set_add(drop, HB_TAG(tag[0], tag[1], tag[2], tag[3]));
    }
    std::string out;
    hb_face_t* ready = ready_for_subsets(m_file, m_index);
    hb_subset_plan_t* plan = ready ? hb_subset_plan_create_or_fail(ready, input) : nullptr;
    if (plan) {
        // The subset numbers its glyphs anew, so the old numbers would draw the wrong shapes. The
        // map belongs to the plan and must be read before the plan is destroyed. A glyph missing
        // from it becomes 0, the font's "missing glyph" shape.
        const hb_map_t* map = hb_subset_plan_old_to_new_glyph_mapping(plan);
        for (std::size_t i = 0; i < m_glyphs.size(); ++i) {
            hb_codepoint_t id = hb_map_get(map, m_glyphs[i].id);
            new_ids[i + 1] = id == HB_MAP_VALUE_INVALID ? 0 : static_cast<std::uint16_t>(id);
        }
        if (hb_face_t* made = hb_subset_plan_execute_or_fail(plan)) {
            hb_blob_t* blob = hb_face_reference_blob(made);
            unsigned length = 0;
            const char* data = hb_blob_get_data(blob, &length);
            out.assign(data ? data : "", data ? length : 0);
            hb_blob_destroy(blob);
            hb_face_destroy(made);
        }
        hb_subset_plan_destroy(plan);
    }
    hb_subset_input_destroy(input);
    return out;
}

// Six capital letters that differ from one subset of a font to another (PDF's "ABCDEF+Name").
std::string EmbeddedFont::subset_tag() const {
    std::uint64_t h = 14695981039346656037ull;
    // Depends on the glyphs and their order, so the same list gives the same tag. Unsigned
    // overflow simply wraps.
    for (const Glyph& g : m_glyphs) h = (h ^ g.id) * 1099511628211ull;
    std::string tag;
    // Takes base-26 digits, lowest first: a hash of 28 would give "CBAAAA".
    for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
    return tag;
}

std::string EmbeddedFont::descriptor(const std::string& base_name, std::uint32_t file) const {
    Table head(m_face, "head"), post(m_face, "post");
    // From font units to the thousandths of an em that a descriptor uses.
    double scale = 1000.0 / hb_face_get_upem(m_face);
    hb_position_t ascent = 0, descent = 0, cap = 0;
    hb_ot_metrics_get_position_with_fallback(m_font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER,
                                             &ascent);
    hb_ot_metrics_get_position_with_fallback(m_font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER,
                                             &descent);
    hb_ot_metrics_get_position_with_fallback(m_font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap);
    // The angle is a 16.16 fixed-point number: the bytes FF F4 00 00 are -786432, which is -12
    // degrees.
    double italic = post.dword(4) / 65536.0;
    int flags = 4;  // symbolic: its codes are not a standard encoding's
    // Flag 1 marks a fixed-pitch font, from a nonzero isFixedPitch in post; 64 marks an italic
    // one.
    if (post.dword(12) != 0) flags |= 1;
    if (italic != 0) flags |= 64;
    std::string d = "<< /Type /FontDescriptor /FontName " + name(base_name) + " /Flags " +
                    std::to_string(flags) + " /FontBBox [";
    // The box in head: xMin, yMin, xMax and yMax, the order /FontBBox wants.
    for (std::size_t at : {36, 38, 40, 42}) {
        append_number(d, head.word(at) * scale, 0);
        d += at == 42 ? "]" : " ";
    }
    d += " /ItalicAngle ";
    append_number(d, italic, 2);
    // Whole units toward zero: a line's box as readers work it out stays inside the line.
    d += " /Ascent " + std::to_string(static_cast<int>(ascent * scale));
    d += " /Descent " + std::to_string(static_cast<int>(descent * scale));
    // A cap height of 0 gives way to the ascent.
    d += " /CapHeight " + std::to_string(static_cast<int>((cap ? cap : ascent) * scale));
    d += " /StemV 80";
    if (file) d += " /FontFile2 " + std::to_string(file) + " 0 R";
    return d + " >>";
}

std::string EmbeddedFont::to_unicode() const {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n";
    // Indices of the glyphs that have text. Codes without text get no entry in the map.
    std::vector<std::size_t> mapped;
    for (std::size_t i = 0; i < m_glyphs.size(); ++i) {
        if (!m_glyphs[i].text.empty()) mapped.push_back(i);
    }
    for (std::size_t b = 0; b < mapped.size(); b += kPerBlock) {
        // With 250 mapped glyphs the blocks hold 100, 100 and 50 entries, and each block states
        // its count first.
        std::size_t e = std::min(mapped.size(), b + kPerBlock);
        cmap += std::to_string(e - b) + " beginbfchar\n";
        for (std::size_t k = b; k < e; ++k) {
            const std::string& text = m_glyphs[mapped[k]].text;
            glong units = 0;
            gunichar2* u16 = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr,
                                             &units, nullptr);
            cmap += '<';
            append_hex4(cmap, static_cast<unsigned>(mapped[k] + 1));
            cmap += "> <";
            // Text that is not valid UTF-8 makes the conversion return null; the code then maps to
            // U+FFFD, so its entry is not left empty.
            if (!u16 || units == 0) append_hex4(cmap, 0xFFFD);
            // One code may stand for several characters: a ligature with the text "fi" gets two
            // units in a row.
            for (glong u = 0; u16 && u < units && u < glong(kMaxTextUnits); ++u) {
                append_hex4(cmap, u16[u]);
            }
            g_free(u16);
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

void EmbeddedFont::write(File& file, std::uint32_t n) const {
    std::string base = subset_tag() + "+" + postscript_name(m_face);
    std::vector<std::uint16_t> new_ids;
    std::string font_file = subset(new_ids);
    // The objects refer to each other by number, so the numbers are reserved before any of them is
    // written.
    std::uint32_t cid_font = file.reserve(), descriptor_n = file.reserve(),
                  unicode = file.reserve(), cid_map = file.reserve();
    // Without a subset, 0 makes descriptor() leave out /FontFile2, and no program stream is
    // written below.
    std::uint32_t program = font_file.empty() ? 0 : file.reserve();
    file.object(n, "<< /Type /Font /Subtype /Type0 /BaseFont " + name(base) +
                       " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cid_font) +
                       " 0 R] /ToUnicode " + std::to_string(unicode) + " 0 R >>");
    std::string widths = "[";
    if (!m_glyphs.empty()) {
        // The list starts at code 1, which Identity-H passes on as CID 1. Widths 600 and 500 give
        // "[1 [600 500]": the last blank becomes the inner bracket, and the outer one is added
        // with the dictionary below.
        widths += "1 [";
        for (const Glyph& g : m_glyphs) widths += std::to_string(g.width) + ' ';
        widths.back() = ']';
    }
    file.object(cid_font,
                "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name(base) +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                    " /FontDescriptor " +
                    std::to_string(descriptor_n) + " 0 R /W " + widths + "] /CIDToGIDMap " +
                    std::to_string(cid_map) + " 0 R >>");
    file.object(descriptor_n, descriptor(base, program));
    file.stream(unicode, "", to_unicode());
    std::string map;
    // Two bytes per code, high byte first, starting at code 0: new_ids of 0, 3, 258 become 00 00
    // 00 03 01 02. Leaving out the slot for code 0 would shift every glyph by one.
    for (std::uint16_t id : new_ids) {
        map += static_cast<char>(id >> 8);
        map += static_cast<char>(id & 0xFF);
    }
    file.stream(cid_map, "", map);
    // /Length1 is the size of the font program before compression, which a reader cannot take from
    // /Length.
    if (program) file.stream(program, "/Length1 " + std::to_string(font_file.size()), font_file);
}

}  // namespace parcelo::formats::pdf
