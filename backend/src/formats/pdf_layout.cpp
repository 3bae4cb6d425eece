#include "formats/pdf_layout.hpp"

#include <algorithm>
#include <numeric>

namespace parcelo::formats::pdf {
namespace {

// 2 cm margins.
constexpr double kMargin = 56.7;
constexpr double kBottom = kPageHeight - kMargin;
constexpr const char* kBodyFamily = "Noto Sans";
// Code and preformatted text; Debian's fonts-dejavu-core has it.
constexpr const char* kMonoFamily = "DejaVu Sans Mono,monospace";
constexpr double kBodySize = 10, kMonoScale = 0.9;
constexpr double kIndentStep = 18;  // points per level of lists and quotes
constexpr int kMaxIndent = 8;       // deeper levels stay at this one
// Bytes of a paragraph laid out at once: small enough that Pango's cost per piece stays
// small (it grows faster than the piece: a text laid out 512 bytes at a time takes less than
// 4 KB at a time), large enough to hold several lines. The pages are the same whatever the
// size: each piece but the last leaves its last line to the next.
constexpr std::size_t kChunk = 512;
// A table cell of more text than this is drawn as paragraphs of its own, not in its row.
constexpr std::size_t kCellText = 4096;
constexpr double kCellPad = 8, kRowGap = 3, kMinColumn = 40;
// Bytes of a grid's cell text whose measured layouts stay alive until drawn: a huge table's
// further cells are laid out a second time rather than held all at once.
constexpr std::size_t kKeptText = 256 * 1024;
// Widths in ems of a byte of text, a little above what a line of prose takes: a line this
// long at most is tried unwrapped first.
constexpr double kEmsPerByte = 0.55, kMonoEmsPerByte = 0.61;

double indent_of(int level) { return std::min(level, kMaxIndent) * kIndentStep; }

// The end of the piece of `text` laid out from `pos`: after a line feed, else after a blank,
// in the second half of kChunk bytes; else on a character boundary.
std::size_t chunk_end(std::string_view text, std::size_t pos) {
    if (text.size() - pos <= kChunk) return text.size();
    std::string_view window = text.substr(pos + kChunk / 2, kChunk / 2);
    for (char sep : {'\n', ' '}) {
        std::size_t at = window.rfind(sep);
        if (at != std::string_view::npos) return pos + kChunk / 2 + at + 1;
    }
    std::size_t end = pos + kChunk;
    while (end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// The bytes of the longest line of text[begin, end).
std::size_t longest_line(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t longest = 0;
    while (begin < end) {
        std::size_t nl = text.find('\n', begin);
        std::size_t stop = nl == std::string_view::npos || nl > end ? end : nl;
        longest = std::max(longest, stop - begin);
        begin = stop + 1;
    }
    return longest;
}

// Whether every line of `layout`, laid out without a width, fits `width` (Pango units) and
// runs left to right, so that wrapping at `width` would give the same lines in the same
// places (a right-to-left line is aligned to the width, and unwrapped there is none).
bool fits_unwrapped(PangoLayout* layout, int width) {
    int w = 0;
    pango_layout_get_size(layout, &w, nullptr);
    if (w > width) return false;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        if (static_cast<PangoLayoutLine*>(l->data)->resolved_dir == PANGO_DIRECTION_RTL) {
            return false;
        }
    }
    return true;
}

void add(PangoAttrList* list, PangoAttribute* a, std::size_t begin, std::size_t end) {
    a->start_index = static_cast<guint>(begin);
    a->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, a);
}

// The attributes of one run of `style` over [begin, end) of a layout's text.
void add_style(PangoAttrList* list, unsigned style, std::size_t begin, std::size_t end) {
    if (style & kBold) add(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), begin, end);
    if (style & kItalic) add(list, pango_attr_style_new(PANGO_STYLE_ITALIC), begin, end);
    if (style & (kUnderline | kLink)) {
        add(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), begin, end);
    }
    if (style & kLink) add(list, pango_attr_foreground_new(0x1A00, 0x4D00, 0xB300), begin, end);
    if (style & kStrike) add(list, pango_attr_strikethrough_new(TRUE), begin, end);
    if (style & kMono) add(list, pango_attr_family_new(kMonoFamily), begin, end);
    double scale = (style & kMono ? kMonoScale : 1) * (style & (kSuper | kSub) ? 0.75 : 1) *
                   (style & kSmall ? 0.85 : 1) * (style & kBig ? 1.2 : 1);
    if (scale != 1) add(list, pango_attr_scale_new(scale), begin, end);
    if (style & (kSuper | kSub)) {
        int rise = static_cast<int>((style & kSuper ? 3 : -2) * PANGO_SCALE);
        add(list, pango_attr_rise_new(rise), begin, end);
    }
}

}  // namespace

Layout::Layout(Canvas& canvas, PangoContext* context)
    : m_canvas(canvas), m_context(context), m_y(kMargin) {}

void Layout::blocks(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) {
        if (!m_canvas.drawing()) return;
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            paragraph(*p);
        } else if (const auto* g = std::get_if<Grid>(&b)) {
            grid(*g);
        } else {
            space(4);
            rule(4);
        }
    }
}

Layout::LayoutPtr Layout::make_layout(const Paragraph& p, std::size_t begin, std::size_t end,
                                      std::size_t& run, double width) {
    PangoLayout* layout = pango_layout_new(m_context);
    PangoFontDescription* desc = pango_font_description_new();
    bool mono = p.style & kMono;
    pango_font_description_set_family(desc, mono ? kMonoFamily : kBodyFamily);
    pango_font_description_set_size(
        desc, static_cast<gint>(kBodySize * p.scale * (mono ? kMonoScale : 1) * PANGO_SCALE));
    if (p.style & kBold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    if (p.style & kItalic) pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (width > 0) pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, p.text.data() + begin, static_cast<int>(end - begin));
    // Runs are in order: those that ended before this piece are behind `run` for good.
    while (run < p.runs.size() && p.runs[run].end <= begin) ++run;
    PangoAttrList* attrs = pango_attr_list_new();
    // A word longer than the line (a link, a long number) is broken between two characters and
    // left as it is: no hyphen goes into what the message says. With hyphens, Pango's choice of
    // where to break such a word also varied with the other threads laying out text at the time.
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    for (std::size_t r = run; r < p.runs.size() && p.runs[r].begin < end; ++r) {
        std::size_t b = std::max(p.runs[r].begin, begin), e = std::min(p.runs[r].end, end);
        add_style(attrs, p.runs[r].style & ~p.style, b - begin, e - begin);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    return LayoutPtr(layout);
}

// Pango shapes each item of a wrapped layout twice even when it fits its line (once to measure,
// once more for the line); unwrapped, once. A piece whose lines look short enough is laid out
// unwrapped first and kept when every line fits.
Layout::LayoutPtr Layout::wrapped_layout(const Paragraph& p, std::size_t begin, std::size_t end,
                                         std::size_t& run, double width) {
    bool mono = p.style & kMono;
    double em = kBodySize * p.scale * (mono ? kMonoScale : 1);
    int pango_width = static_cast<int>(width * PANGO_SCALE);
    if (longest_line(p.text, begin, end) * em * (mono ? kMonoEmsPerByte : kEmsPerByte) <= width) {
        std::size_t first_run = run;
        LayoutPtr layout = make_layout(p, begin, end, run, -1);
        if (fits_unwrapped(layout.get(), pango_width)) return layout;
        run = first_run;
    }
    return make_layout(p, begin, end, run, width);
}

Layout::Measured Layout::measure(const Paragraph& p, std::size_t end) {
    std::size_t run = 0;
    Measured m{make_layout(p, 0, end, run, -1)};
    int w = 0;
    pango_layout_get_size(m.layout.get(), &w, nullptr);
    m.width = w / double(PANGO_SCALE);
    return m;
}

void Layout::paragraph(const Paragraph& p) {
    if (p.text.empty()) return;
    m_y += p.space_before;
    double x = kMargin + indent_of(p.indent), width = kPageWidth - kMargin - x;
    // The marker hangs left of the lines: every line starts where the text after it starts.
    double hang = 0;
    if (p.marker_bytes > 0) hang = measure(p, p.marker_bytes).width;
    width = std::max(width - hang, kMinColumn);
    std::size_t pos = 0, run = 0;
    bool first = true;
    while (pos < p.text.size()) {
        std::size_t end = chunk_end(p.text, pos);
        LayoutPtr layout = wrapped_layout(p, pos, end, run, width);
        int lines = pango_layout_get_line_count(layout.get());
        std::size_t next = end, placed = std::string::npos;
        // The last line of a piece may end early where the piece was cut: it starts the next.
        // A piece cut after a line break ends in an empty line, which the next piece's first
        // line takes the place of.
        if (end < p.text.size() && lines > 1) {
            next = pos + pango_layout_get_line_readonly(layout.get(), lines - 1)->start_index;
            placed = static_cast<std::size_t>(lines - 1);
        }
        place(layout.get(), x + hang, first ? hang : 0, placed);
        pos = next;
        first = false;
    }
}

void Layout::place(PangoLayout* layout, double x, double first_shift, std::size_t lines) {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    double shift = 0;  // layout units already placed on earlier pages
    double origin = m_y;
    for (std::size_t n = 0; n < lines; ++n) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        double top = logical.y / double(PANGO_SCALE) - shift;
        double bottom = (logical.y + logical.height) / double(PANGO_SCALE) - shift;
        if (origin + bottom > kBottom && origin + top > kMargin) {
            new_page();
            shift = logical.y / double(PANGO_SCALE);
            origin = kMargin;
            bottom = logical.height / double(PANGO_SCALE);
        }
        double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE) - shift;
        double left = x + logical.x / double(PANGO_SCALE) - (n == 0 ? first_shift : 0);
        m_canvas.line(pango_layout_iter_get_line_readonly(it), left, origin + baseline);
        m_y = origin + bottom;
        if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
}

// Each column as wide as its widest cell when they all fit; else the narrow ones keep their
// width and the others share the rest in proportion to theirs.
// The measured layouts are kept for drawing while the text they hold stays under kKeptText.
std::vector<double> Layout::column_widths(const Grid& g, double avail,
                                          std::vector<std::vector<Measured>>& measured) {
    std::vector<double> natural(g.columns, 0);
    std::size_t kept = 0;
    for (const auto& cells : g.rows) {
        auto& row = measured.emplace_back(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const Paragraph& cell = cells[c];
            double w = avail;
            if (cell.text.size() <= kCellText) {
                row[c] = measure(cell, cell.text.size());
                w = row[c].width;
                kept += cell.text.size();
                if (kept > kKeptText) row[c].layout.reset();
            }
            natural[c] = std::max(natural[c], std::min(w, avail) + kCellPad);
        }
    }
    if (std::accumulate(natural.begin(), natural.end(), 0.0) <= avail) return natural;
    double fair = avail / g.columns, fixed = 0, flexible = 0;
    for (double w : natural) (w <= fair ? fixed : flexible) += w;
    std::vector<double> widths(natural);
    for (double& w : widths) {
        if (w > fair) w = (avail - fixed) * w / flexible;
    }
    return widths;
}

void Layout::grid(const Grid& g) {
    if (g.columns == 0) return;
    m_y += g.space_before;
    double x = kMargin + indent_of(g.indent), avail = kPageWidth - kMargin - x;
    bool columns_fit = g.columns * kMinColumn <= avail;
    std::vector<double> widths;
    std::vector<std::vector<Measured>> measured;
    if (columns_fit) widths = column_widths(g, avail, measured);
    for (std::size_t r = 0; r < g.rows.size(); ++r) {
        const auto& cells = g.rows[r];
        if (columns_fit && row(cells, measured[r], widths, x)) continue;
        // Too many columns, or a row too tall for a page: its cells one below the other.
        for (const Paragraph& cell : cells) {
            Paragraph p = cell;
            p.indent = g.indent;
            paragraph(p);
        }
        m_y += kRowGap;
    }
}

// Draws one row of a grid; false (nothing drawn) when it would not fit on one page.
// A cell whose measured line fits its column is drawn from that layout: its text wraps nowhere.
bool Layout::row(const std::vector<Paragraph>& cells, std::vector<Measured>& measured,
                 const std::vector<double>& widths, double x) {
    for (const Paragraph& c : cells) {
        if (c.text.size() > kCellText) return false;
    }
    std::vector<LayoutPtr> layouts;
    double height = 0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        double width = std::max(widths[c] - kCellPad, 1.0);
        std::size_t run = 0;
        layouts.push_back(measured[c].layout && measured[c].width <= width
                              ? std::move(measured[c].layout)
                              : make_layout(cells[c], 0, cells[c].text.size(), run, width));
        int h = 0;
        pango_layout_get_size(layouts.back().get(), nullptr, &h);
        height = std::max(height, h / double(PANGO_SCALE));
    }
    bool fits = height <= kBottom - kMargin;
    if (fits) {
        if (m_y + height > kBottom && m_y > kMargin) new_page();
        double left = x;
        for (std::size_t c = 0; c < layouts.size(); ++c) {
            m_canvas.layout(layouts[c].get(), left, m_y);
            left += widths[c];
        }
        m_y += height + kRowGap;
    }
    return fits;
}

void Layout::rule(double space_after) {
    if (m_y + 1 > kBottom) new_page();
    m_canvas.rule(kMargin, kPageWidth - kMargin, m_y);
    m_y += space_after;
}

void Layout::new_page() {
    m_canvas.new_page();
    m_y = kMargin;
}

}  // namespace parcelo::formats::pdf
