/*
 * Writes PDF syntax directly from what Pango lays out. Text goes through a Pango renderer made for
 * this document, and the drawing methods append operators to m_content, the current page.
 * end_page() turns that into objects in m_file, and finish() adds the fonts, page tree and
 * document information before it writes everything out. A run that cannot be drawn clears
 * m_drawing for good, and the document must then be dropped instead of finished.
 */
#include "formats/pdf_document.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>

#include <cmath>

#include "formats/new_file.hpp"
#include "formats/pdf_syntax.hpp"

namespace parcelo::formats::pdf {
namespace {

double points(int pango_units) { return pango_units / double(PANGO_SCALE); }

// "2021-06-01T10:00:00+02:00" (or "...Z") as a PDF date, "D:20210601100000+02'00'"; empty
// when it is not of that form.
std::string pdf_date(const std::string& w3c) {
    // The shortest form is 19 characters of date and time plus "Z"; the check also keeps every
    // index below within the string.
    if (w3c.size() < 20 || w3c[10] != 'T') return {};
    std::string out = "D:";
    // The places of the digits, stepping over the separators at 4, 7, 10, 13 and 16.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!g_ascii_isdigit(w3c[i])) return {};
        out += w3c[i];
    }
    std::string zone = w3c.substr(19);
    if (zone == "Z") return out + "Z";
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return {};
    return out + zone.substr(0, 3) + "'" + zone.substr(4, 2) + "'";
}

// Whether fontconfig asks for the face to be drawn otherwise than it is (made bold or
// slanted): the font file alone would not show that.
bool made_up(FcPattern* pattern) {
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden) {
        return true;
    }
    // A pattern without a matrix, or with the identity matrix, leaves the face as its file draws
    // it.
    FcMatrix* m = nullptr;
    return FcPatternGetMatrix(pattern, FC_MATRIX, 0, &m) == FcResultMatch &&
           (m->xx != 1 || m->xy != 0 || m->yx != 0 || m->yy != 1);
}

}  // namespace

// These four numbers are reserved up front because objects refer to them before they are written:
// each page names its parent and the shared resources, which finish() writes last.
Document::Document(int fd)
    : m_fd(fd),
      m_catalog(m_file.reserve()),
      m_pages(m_file.reserve()),
      m_resources(m_file.reserve()),
      m_info(m_file.reserve()),
      m_renderer(new_renderer(*this)) {
    begin_page();
}

Document::~Document() {
    g_object_unref(m_renderer);
    // Gives back the references use_of() took, for refused fonts as well.
    for (auto& [font, use] : m_uses) g_object_unref(font);
}

void Document::metadata(Meta key, const std::string& value) {
    if (value.empty()) return;
    if (key == Meta::kCreated) {
        std::string date = pdf_date(value);
        if (!date.empty()) m_info_entries += " /CreationDate (" + date + ")";
        return;
    }
    m_info_entries += key == Meta::kTitle ? " /Title " : " /Author ";
    m_info_entries += text_string(value);
}

void Document::line(PangoLayoutLine* line, double x, double y) {
    pango_renderer_draw_layout_line(m_renderer, line,
                                    static_cast<int>(std::lround(x * PANGO_SCALE)),
                                    static_cast<int>(std::lround(y * PANGO_SCALE)));
}

void Document::layout(PangoLayout* layout, double x, double y) {
    pango_renderer_draw_layout(m_renderer, layout, static_cast<int>(std::lround(x * PANGO_SCALE)),
                               static_cast<int>(std::lround(y * PANGO_SCALE)));
}

void Document::rule(double x0, double x1, double y) {
    // Paths may not be drawn inside a text object, so an open one is closed first. The grey is set
    // with RG, the stroke colour, so m_fill, which tracks the fill colour, stays right.
    end_text();
    m_content += "0.7 0.7 0.7 RG 0.6 w ";
    append_number(m_content, x0);
    m_content += ' ';
    append_number(m_content, y);
    m_content += " m ";
    append_number(m_content, x1);
    m_content += ' ';
    append_number(m_content, y);
    m_content += " l S\n";
}

void Document::new_page() {
    end_page();
    begin_page();
}

// The page's own space: the origin at its top left, y going down, as the layout draws.
void Document::begin_page() {
    // Maps y to 841.89 - y: 0 is the top edge and 100 lands at 741.89. This would also turn glyphs
    // upside down, which is why glyph_run() flips them back in its text matrix.
    m_content = "1 0 0 -1 0 ";
    append_number(m_content, kPageHeight);
    m_content += " cm\n";
    // A new page starts with PDF's default state, black and no font. Keeping the old page's values
    // would make set_fill() or set_font() leave out an operator this page needs.
    m_fill = {0, 0, 0};
    m_text_use = nullptr;
}

void Document::end_page() {
    // begin_page() does not reset m_in_text, so the text object has to be closed here, before the
    // content is stored.
    end_text();
    std::uint32_t contents = m_file.reserve(), page = m_file.reserve();
    m_file.stream(contents, "", m_content);
    std::string dict = "<< /Type /Page /Parent " + std::to_string(m_pages) + " 0 R /MediaBox [0 0 ";
    append_number(dict, kPageWidth);
    dict += ' ';
    append_number(dict, kPageHeight);
    dict += "] /Resources " + std::to_string(m_resources) + " 0 R /Contents " +
            std::to_string(contents) + " 0 R >>";
    m_file.object(page, dict);
    m_page_objects.push_back(page);
}

common::Result<std::uint64_t> Document::finish() {
    end_page();
    std::string fonts;
    // Fonts wait until the last page is done, since glyph_run() hands out their codes as it draws.
    // The index is the name: /F0 is m_fonts[0], as set_font() wrote it in the pages.
    for (std::size_t i = 0; i < m_fonts.size(); ++i) {
        std::uint32_t n = m_file.reserve();
        m_fonts[i]->write(m_file, n);
        fonts += " /F" + std::to_string(i) + " " + std::to_string(n) + " 0 R";
    }
    m_file.object(m_resources, "<< /Font <<" + fonts + " >> >>");
    std::string kids;
    for (std::uint32_t p : m_page_objects) kids += std::to_string(p) + " 0 R ";
    m_file.object(m_pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                               std::to_string(m_page_objects.size()) + " >>");
    m_file.object(m_catalog, "<< /Type /Catalog /Pages " + std::to_string(m_pages) + " 0 R >>");
    m_file.object(m_info, "<<" + m_info_entries + " >>");
    const std::string& bytes = m_file.finish(m_catalog, m_info);
    // The only write to the descriptor; until here the document is held in memory.
    if (!write_all(m_fd, bytes)) {
        return common::make_error("cannot write the PDF: error while writing to output stream");
    }
    return bytes.size();
}

// Null means the font cannot be embedded; that answer is kept too, so each font is examined once.
const Document::Use* Document::use_of(PangoFont* font) {
    auto found = m_uses.find(font);
    if (found != m_uses.end()) return found->second.get();
    std::unique_ptr<Use> use;
    FcPattern* pattern =
        PANGO_IS_FC_FONT(font) ? pango_fc_font_get_pattern(PANGO_FC_FONT(font)) : nullptr;
    double size = 0;
    FcChar8* file = nullptr;
    int index = 0;
    hb_font_t* shaping = pango_font_get_hb_font(font);
    hb_face_t* face = shaping ? hb_font_get_face(shaping) : nullptr;
    if (pattern && face && !made_up(pattern) &&
        FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &size) == FcResultMatch &&
        FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch &&
        EmbeddedFont::embeddable(face)) {
        // Fonts of one face share one embedded font, whatever their size: the same face at 10 and
        // 15 gives two uses with the same index. The size passed here is the index the new font
        // gets when it is pushed.
        auto [it, added] = m_font_of_face.try_emplace(face, m_fonts.size());
        if (added) {
            m_fonts.push_back(std::make_unique<EmbeddedFont>(
                face, reinterpret_cast<const char*>(file), static_cast<unsigned>(index)));
        }
        use = std::make_unique<Use>(Use{it->second, size});
    }
    // The map is keyed by pointer. Without this reference a font could be freed and its address
    // reused by another one, which would then find the wrong use.
    g_object_ref(font);
    return m_uses.emplace(font, std::move(use)).first->second.get();
}

// Fills m_clusters, and m_cluster_of with each glyph's index into it, for the run glyph_run() is
// about to draw; both are overwritten by the next run.
void Document::find_clusters(const char* text, PangoGlyphItem* run) {
    m_clusters.clear();
    m_cluster_of.assign(static_cast<std::size_t>(run->glyphs->num_glyphs), 0);
    PangoGlyphItemIter it;
    for (bool more = pango_glyph_item_iter_init_start(&it, run, text); more;
         more = pango_glyph_item_iter_next_cluster(&it)) {
        // Right to left, a cluster's glyphs run from start_glyph down to after end_glyph.
        bool ltr = it.start_glyph < it.end_glyph;
        // Left to right, start 2 and end 5 mean glyphs 2 to 4. Right to left, start 5 and end 2
        // mean glyphs 5, 4 and 3, so first is 3 and last is 5. The text belongs to start_glyph
        // either way.
        Cluster c{static_cast<std::size_t>(ltr ? it.start_glyph : it.end_glyph + 1),
                  static_cast<std::size_t>(ltr ? it.end_glyph - 1 : it.start_glyph),
                  static_cast<std::size_t>(it.start_glyph),
                  std::string_view(text + it.start_index, it.end_index - it.start_index)};
        for (std::size_t g = c.first; g <= c.last && g < m_cluster_of.size(); ++g) {
            m_cluster_of[g] = m_clusters.size();
        }
        m_clusters.push_back(c);
    }
}

// Each run starts at its first glyph's place (Tm); the glyphs after it follow by the widths
// the font declares, moved by the difference to where Pango put them (TJ's numbers). A
// cluster whose text its glyphs do not give back one for one (several glyphs, or a glyph
// first shown for other text) is marked with its text for readers that copy or search.
void Document::glyph_run(const char* text, PangoGlyphItem* run, int x, int y,
                         const PangoColor* color) {
    // After one failure every later run stops here, with no further font lookups.
    const Use* use = m_drawing ? use_of(run->item->analysis.font) : nullptr;
    if (!use) {
        m_drawing = false;
        return;
    }
    EmbeddedFont& font = *m_fonts[use->font];
    find_clusters(text, run);
    set_fill(color);
    begin_text();
    // Has to follow begin_text(), which clears m_text_use when it opens a text object.
    set_font(*use);
    const PangoGlyphString* glyphs = run->glyphs;
    // `array` is an open "[", `hex` an open "<" inside it, `placed` says this run has its Tm, and
    // `marked` is an open BDC. `pen` is where a reader would put the next glyph, in points, and
    // `line_y` the height of the last Tm.
    bool array = false, hex = false, placed = false, marked = false;
    double pen = 0, line_y = 0;
    auto open_array = [&] {
        m_content += '[';
        array = true;
        hex = false;
    };
    auto close_array = [&] {
        if (!array) return;
        m_content += hex ? ">] TJ\n" : "] TJ\n";
        array = false;
    };
    for (std::size_t i = 0; i < static_cast<std::size_t>(glyphs->num_glyphs); ++i) {
        const PangoGlyphInfo& g = glyphs->glyphs[i];
        int at = x;
        // Moves on before anything is skipped, so an empty glyph still takes up its width.
        x += g.geometry.width;
        const Cluster& cluster = m_clusters.empty() ? Cluster{} : m_clusters[m_cluster_of[i]];
        std::uint16_t code = 0;
        if (g.glyph != PANGO_GLYPH_EMPTY) {
            // Stops in the middle of a run and may leave operators open in m_content, one more
            // reason why the document cannot be finished after this.
            if ((g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || font.full()) {
                m_drawing = false;
                return;
            }
            code = font.code(g.glyph, i == cluster.text_glyph ? cluster.text : std::string_view());
        }
        // A ligature whose code already stands for "fi" needs no mark, while a letter and accent
        // drawn as two glyphs do. The array is closed first because BDC is an operator and cannot
        // stand inside it.
        if (i == cluster.first && !cluster.text.empty() &&
            (cluster.first != cluster.last || (code && font.text(code) != cluster.text))) {
            close_array();
            m_content += "/Span << /ActualText " + text_string(cluster.text) + " >> BDC\n";
            marked = true;
        }
        if (code) {
            double gx = points(at + g.geometry.x_offset), gy = points(y + g.geometry.y_offset);
            // TJ moves only along the line, so a glyph raised or lowered by its offset needs a new
            // Tm.
            if (!placed || gy != line_y) {
                close_array();
                // Pango's places are in 1/1024 points: five decimals keep them apart.
                m_content += "1 0 0 -1 ";
                append_number(m_content, gx, 5);
                m_content += ' ';
                append_number(m_content, gy, 5);
                m_content += " Tm ";
                placed = true;
                pen = gx;
                line_y = gy;
            }
            if (!array) open_array();
            // In thousandths of the font size, to one decimal, and subtracted by the reader: with
            // pen 100, gx 100.5 and size 10 it is -50, which moves the pen right by 0.5. The pen
            // takes the rounded shift, so the remainder is carried to the next glyph and errors do
            // not add up.
            double shift = std::round((pen - gx) * 10000 / use->size) / 10;
            if (shift != 0) {
                if (hex) m_content += '>';
                hex = false;
                append_number(m_content, shift, 1);
                pen -= shift * use->size / 1000;
            }
            if (!hex) m_content += '<';
            hex = true;
            append_hex4(m_content, code);
            // The font's declared width, as a reader advances, not Pango's: 600 at size 10 is 6
            // points.
            pen += font.width(code) * use->size / 1000;
        }
        if (marked && i == cluster.last) {
            close_array();
            m_content += "EMC\n";
            marked = false;
        }
    }
    close_array();
    // Keeps BDC and EMC paired should the loop end before the cluster's last glyph.
    if (marked) m_content += "EMC\n";
}

void Document::rectangle(int x, int y, int width, int height, const PangoColor* color) {
    // As in rule(), a path has to stand outside the text object.
    end_text();
    set_fill(color);
    for (int v : {x, y, width, height}) {
        append_number(m_content, points(v));
        m_content += ' ';
    }
    m_content += "re f\n";
}

void Document::begin_text() {
    // Text objects cannot nest; runs that follow each other share one.
    if (m_in_text) return;
    m_content += "BT\n";
    m_in_text = true;
    m_text_use = nullptr;
}

void Document::end_text() {
    if (!m_in_text) return;
    m_content += "ET\n";
    m_in_text = false;
}

void Document::set_font(const Use& use) {
    // Compares values, not pointers, so two Pango fonts with the same face and size need one Tf
    // between them. m_text_use may be kept because each Use has its own allocation, which stays
    // put as m_uses grows.
    if (m_text_use && m_text_use->font == use.font && m_text_use->size == use.size) return;
    m_content += "/F" + std::to_string(use.font) + " ";
    append_number(m_content, use.size);
    m_content += " Tf\n";
    m_text_use = &use;
}

void Document::set_fill(const PangoColor* color) {
    // No colour means black. Pango's channels go to 65535, so 65535 becomes 1 and 0 stays 0.
    std::array<unsigned, 3> rgb{0, 0, 0};
    if (color) rgb = {color->red, color->green, color->blue};
    if (rgb == m_fill) return;
    m_fill = rgb;
    for (unsigned c : rgb) {
        append_number(m_content, c / 65535.0);
        m_content += ' ';
    }
    m_content += "rg\n";
}

}  // namespace parcelo::formats::pdf
