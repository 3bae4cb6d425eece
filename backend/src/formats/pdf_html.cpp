#include "formats/pdf_html.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "formats/render_html.hpp"

namespace parcelo::formats::pdf {
namespace {

// Deeper nesting than this is read as flat, so that no construct repeated a million times
// makes the work grow faster than the HTML.
constexpr std::size_t kMaxInlineDepth = 256;
constexpr std::size_t kMaxTableDepth = 8;
constexpr std::size_t kStyleBits = 10, kLinkBit = 9;
static_assert(kLink == 1u << kLinkBit && kLink < 1u << kStyleBits);

// Points of space before a block of each kind.
constexpr double kParagraphGap = 6, kHeadingGap = 10;

struct Tag {
    std::string name;  // lower case
    bool end = false;
    std::vector<std::pair<std::string, std::string>> attrs;  // names lower case, values decoded

    std::string attr(std::string_view n) const {
        for (const auto& [k, v] : attrs) {
            if (k == n) return v;
        }
        return {};
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// `inner` is what stands between '<' and '>': "/name", or "name a=\"v\" b='w' c=x d".
Tag parse_tag(std::string_view inner) {
    Tag t;
    std::size_t i = 0, n = inner.size();
    if (i < n && inner[i] == '/') {
        t.end = true;
        ++i;
    }
    std::size_t b = i;
    while (i < n && std::isalnum(static_cast<unsigned char>(inner[i]))) ++i;
    t.name = lower(inner.substr(b, i - b));
    while (i < n) {
        while (i < n && (blank(inner[i]) || inner[i] == '/')) ++i;
        std::size_t a = i;
        while (i < n && !blank(inner[i]) && inner[i] != '=' && inner[i] != '/') ++i;
        std::string name = lower(inner.substr(a, i - a));
        std::string value;
        if (i < n && inner[i] == '=') {
            ++i;
            char q = i < n && (inner[i] == '"' || inner[i] == '\'') ? inner[i++] : ' ';
            std::size_t v = i;
            while (i < n && inner[i] != q && (q != ' ' || !blank(inner[i]))) ++i;
            value = decode_html_text(inner.substr(v, i - v));
            if (i < n) ++i;
        }
        if (!name.empty()) t.attrs.emplace_back(std::move(name), std::move(value));
    }
    return t;
}

// Calls on_text with each run of text (entities not decoded) and on_tag with each tag of
// `html`; the content of <style> is skipped, a tag left open at the end is dropped.
template <class OnText, class OnTag>
void scan(std::string_view html, OnText on_text, OnTag on_tag) {
    std::size_t i = 0, n = html.size();
    while (i < n) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) lt = n;
        if (lt > i) on_text(html.substr(i, lt - i));
        if (lt == n) return;
        std::size_t j = lt + 1;
        for (char q = 0; j < n && (q || html[j] != '>'); ++j) {
            if (q && html[j] == q) {
                q = 0;
            } else if (!q && (html[j] == '"' || html[j] == '\'')) {
                q = html[j];
            }
        }
        if (j >= n) return;
        Tag t = parse_tag(html.substr(lt + 1, j - lt - 1));
        i = j + 1;
        if (t.name == "style" && !t.end) {
            std::size_t e = html.find("</style", i);
            i = e == std::string_view::npos ? n : e;
            continue;
        }
        if (!t.name.empty()) on_tag(t);
    }
}

unsigned inline_style(const std::string& name) {
    static const std::pair<const char*, unsigned> table[] = {
        {"b", kBold},        {"strong", kBold}, {"i", kItalic},      {"em", kItalic},
        {"cite", kItalic},   {"dfn", kItalic},  {"var", kItalic},    {"u", kUnderline},
        {"ins", kUnderline}, {"s", kStrike},    {"strike", kStrike}, {"del", kStrike},
        {"code", kMono},     {"tt", kMono},     {"kbd", kMono},      {"samp", kMono},
        {"sup", kSuper},     {"sub", kSub},     {"small", kSmall},   {"big", kBig},
        {"a", kLink},
    };
    for (const auto& [n, s] : table) {
        if (name == n) return s;
    }
    return kPlain;
}

// Elements that only end the paragraph before them and start a new one.
bool plain_block(const std::string& n) {
    static const char* names[] = {"div",        "section", "article", "header",  "footer",
                                  "main",       "nav",     "aside",   "center",  "figure",
                                  "figcaption", "details", "summary", "address", "caption",
                                  "dt",         "dl"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* b) { return n == b; });
}

// `p`'s text with its runs appended to `out`, `extra` added to every style.
void append_paragraph(Paragraph& out, const Paragraph& p, unsigned extra) {
    unsigned base = p.style | extra | (p.scale > 1.05 ? kBold : kPlain);
    std::size_t at = 0;
    std::string_view text = p.text;
    for (const Run& r : p.runs) {
        out.append(text.substr(at, r.begin - at), base);
        out.append(text.substr(r.begin, r.end - r.begin), base | r.style);
        at = r.end;
    }
    out.append(text.substr(at), base);
}

// A table cell's blocks as the one paragraph that a grid cell shows: paragraphs one per line,
// the rows of a table inside it one per line with the cells side by side.
Paragraph flatten(const std::vector<Block>& blocks) {
    Paragraph out;
    auto line = [&] {
        if (!out.text.empty()) out.append("\n", kPlain);
    };
    for (const Block& b : blocks) {
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            line();
            append_paragraph(out, *p, kPlain);
        } else if (const auto* g = std::get_if<Grid>(&b)) {
            for (const auto& row : g->rows) {
                line();
                for (std::size_t c = 0; c < row.size(); ++c) {
                    if (c > 0) out.append("    ", kPlain);
                    append_paragraph(out, row[c], kPlain);
                }
            }
        }
    }
    return out;
}

class Builder {
public:
    void text(std::string_view raw);
    void tag(const Tag& t);
    std::vector<Block> finish() {
        flush();
        while (!m_tables.empty()) end_table();
        return std::move(m_doc);
    }

private:
    struct Table {
        std::vector<std::vector<Block>> cells;  // of the open row
        bool in_cell = false;
        bool header_cell = false;  // the open cell is a <th>
        Grid grid;                 // rows with columns, not yet handed on
    };
    struct List {
        bool ordered = false;
        long next = 1;
    };

    // Where blocks go while the first `tables` tables are open: the open cell of the innermost
    // one that has a cell open, else the document.
    std::vector<Block>& target(std::size_t tables) {
        for (std::size_t k = tables; k-- > 0;) {
            if (m_tables[k].in_cell) return m_tables[k].cells.back();
        }
        return m_doc;
    }
    std::vector<Block>& target() { return target(m_tables.size()); }

    unsigned style() const {
        unsigned s = kPlain;
        for (std::size_t bit = 0; bit < m_counts.size(); ++bit) {
            if (m_counts[bit] > 0) s |= 1u << bit;
        }
        return s;
    }
    void gap(double points) { m_gap = std::max(m_gap, points); }
    void begin_text();
    void append(std::string_view s) {
        begin_text();
        m_para.append(s, style());
    }
    void flush();
    void block_tag(const Tag& t);
    void list_tag(const Tag& t);
    void table_tag(const Tag& t);
    void start_inline(const std::string& name, unsigned s);
    void end_inline(const std::string& name);
    void end_link();
    void end_cell();
    void end_row();
    void end_table();

    std::vector<Block> m_doc;
    std::vector<Table> m_tables;
    std::size_t m_deep_tables = 0;  // open beyond kMaxTableDepth, read as plain blocks
    std::vector<List> m_lists;
    std::vector<std::pair<std::string, unsigned>> m_inline;  // open inline elements
    std::array<int, kStyleBits> m_counts{};                  // open elements per style bit
    Paragraph m_para;
    std::size_t m_para_serial = 0;  // counts flushed paragraphs
    std::string m_marker;           // for the next paragraph that gets text
    int m_indent = 0, m_heading = 0, m_pre = 0;
    bool m_pre_start = false;         // no text yet since <pre> (whose first line feed is no line)
    bool m_space = false;             // a blank is owed before the next word
    unsigned m_space_style = kPlain;  // the style it was written in
    double m_gap = 0;
    // The open link: its address, and where its text starts in which paragraph.
    std::string m_href;
    std::size_t m_href_at = 0, m_href_serial = 0;
};

void Builder::begin_text() {
    if (!m_para.text.empty()) return;
    static const double heading_scale[] = {1, 1.6, 1.4, 1.2, 1.1, 1.0, 0.9};
    m_para.indent = m_indent;
    m_para.space_before = m_gap;
    m_para.scale = heading_scale[m_heading];
    m_para.style = (m_heading > 0 ? kBold : kPlain) | (m_pre > 0 ? kMono : kPlain);
    if (!m_marker.empty()) {
        m_para.append(m_marker, kPlain);
        m_para.marker_bytes = m_marker.size();
        m_marker.clear();
    }
}

void Builder::flush() {
    std::string& t = m_para.text;
    std::size_t keep = t.size();
    while (keep > m_para.marker_bytes && (t[keep - 1] == ' ' || t[keep - 1] == '\n')) --keep;
    if (keep > m_para.marker_bytes) {
        t.resize(keep);
        auto& runs = m_para.runs;
        while (!runs.empty() && runs.back().begin >= keep) runs.pop_back();
        if (!runs.empty()) runs.back().end = std::min(runs.back().end, keep);
        target().emplace_back(std::move(m_para));
        m_gap = 0;
        ++m_para_serial;
    } else if (m_para.marker_bytes > 0) {
        m_marker = t.substr(0, m_para.marker_bytes);  // still owed to the item's text
    }
    m_para = Paragraph{};
    m_space = false;
}

void Builder::text(std::string_view raw) {
    std::string s = printable(decode_html_text(raw));
    if (m_pre > 0) {
        if (m_pre_start && !s.empty() && s[0] == '\n') s.erase(0, 1);
        m_pre_start = false;
        if (!s.empty()) append(s);
        return;
    }
    std::string words;
    words.reserve(s.size());
    for (char c : s) {
        if (blank(c)) {
            if (!m_space) m_space_style = style();
            m_space = true;
            continue;
        }
        const std::string& t = m_para.text;
        if (m_space && words.empty() && t.size() > m_para.marker_bytes && t.back() != '\n' &&
            t.back() != ' ') {
            // The blank belongs where it was written: "and <a>link</a>" underlines no blank.
            m_para.append(" ", m_space_style);
        } else if (m_space && !words.empty()) {
            words += ' ';
        }
        m_space = false;
        words += c;
    }
    if (!words.empty()) append(words);
}

void Builder::tag(const Tag& t) {
    const std::string& n = t.name;
    if (unsigned s = inline_style(n); s != kPlain) {
        if (t.end) {
            if (n == "a") end_link();
            end_inline(n);
        } else {
            if (n == "a") {
                m_href = t.attr("href");
                m_href_at = m_para.text.size();
                m_href_serial = m_para_serial;
                // The cleaning took the address of a link that could run code: plain text.
                if (m_href.empty()) s = kPlain;
            }
            start_inline(n, s);
        }
    } else if (n == "br") {
        append("\n");
        m_space = false;
    } else if (n == "img" && !t.end) {
        if (std::string alt = printable(t.attr("alt")); !alt.empty()) {
            const std::string& text = m_para.text;
            if (!text.empty() && !blank(text.back())) append(" ");
            append(alt);
            m_space = true;  // the picture stood apart from the words after it
            m_space_style = style();
        }
    } else if (n == "table" || n == "tr" || n == "td" || n == "th") {
        table_tag(t);
    } else if (n == "ul" || n == "ol" || n == "li") {
        list_tag(t);
    } else {
        block_tag(t);
    }
}

void Builder::block_tag(const Tag& t) {
    const std::string& n = t.name;
    bool start = !t.end;
    if (n == "p") {
        flush();
        gap(kParagraphGap);
    } else if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') {
        flush();
        gap(start ? kHeadingGap : kParagraphGap);
        m_heading = start ? n[1] - '0' : 0;
    } else if (n == "blockquote" || n == "dd") {
        flush();
        if (n == "blockquote") gap(kParagraphGap);
        m_indent = std::max(0, m_indent + (start ? 1 : -1));
    } else if (n == "pre") {
        flush();
        gap(kParagraphGap);
        m_pre = std::max(0, m_pre + (start ? 1 : -1));
        m_pre_start = start;
    } else if (n == "hr" && start) {
        flush();
        target().emplace_back(Rule{});
    } else if (plain_block(n)) {
        flush();
    }
}

void Builder::list_tag(const Tag& t) {
    flush();
    if (t.name == "li") {
        if (t.end) return;
        List* l = m_lists.empty() ? nullptr : &m_lists.back();
        m_marker = l && l->ordered ? std::to_string(l->next++) + ". " : "• ";
        return;
    }
    if (m_lists.empty()) gap(kParagraphGap);
    if (t.end) {
        if (!m_lists.empty()) {
            m_lists.pop_back();
            m_indent = std::max(0, m_indent - 1);
        }
        m_marker.clear();
        return;
    }
    List l{t.name == "ol", 1};
    if (std::string start = t.attr("start"); !start.empty()) {
        l.next = std::strtol(start.c_str(), nullptr, 10);
    }
    m_lists.push_back(l);
    ++m_indent;
}

void Builder::start_inline(const std::string& name, unsigned s) {
    if (m_inline.size() >= kMaxInlineDepth) return;
    m_inline.emplace_back(name, s);
    for (std::size_t bit = 0; bit < m_counts.size(); ++bit) {
        if (s & (1u << bit)) ++m_counts[bit];
    }
}

void Builder::end_inline(const std::string& name) {
    for (std::size_t k = m_inline.size(); k-- > 0;) {
        if (m_inline[k].first != name) continue;
        for (std::size_t bit = 0; bit < m_counts.size(); ++bit) {
            if (m_inline[k].second & (1u << bit)) --m_counts[bit];
        }
        m_inline.erase(m_inline.begin() + static_cast<std::ptrdiff_t>(k));
        return;
    }
}

// After the text of a link, its address when the text does not already say it.
void Builder::end_link() {
    std::string href = std::move(m_href);
    m_href.clear();
    std::size_t at = std::max(m_href_at, m_para.marker_bytes);
    if (m_href_serial != m_para_serial || at > m_para.text.size()) return;
    std::string shown = href;
    for (const char* scheme : {"mailto:", "tel:"}) {
        if (shown.rfind(scheme, 0) == 0) shown = shown.substr(std::string_view(scheme).size());
    }
    bool addressable =
        href.rfind("http:", 0) == 0 || href.rfind("https:", 0) == 0 || shown.size() != href.size();
    std::string_view text = std::string_view(m_para.text).substr(at);
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!addressable || text.empty() || text == shown || text == href) return;
    --m_counts[kLinkBit];  // the address itself is no link text
    append(" (" + printable(shown) + ")");
    ++m_counts[kLinkBit];
}

void Builder::table_tag(const Tag& t) {
    flush();
    const std::string& n = t.name;
    if (n == "table") {
        if (!t.end) {
            gap(kParagraphGap);
            if (m_tables.size() < kMaxTableDepth) {
                m_tables.emplace_back();
                m_tables.back().grid.indent = m_indent;
                m_tables.back().grid.space_before = kParagraphGap;
            } else {
                ++m_deep_tables;
            }
        } else if (m_deep_tables > 0) {
            --m_deep_tables;
        } else if (!m_tables.empty()) {
            end_table();
            gap(kParagraphGap);
        }
        return;
    }
    if (m_deep_tables > 0 || m_tables.empty()) return;
    if (n == "tr") {
        end_row();
    } else if (t.end) {
        end_cell();
    } else {
        end_cell();
        m_tables.back().cells.emplace_back();
        m_tables.back().in_cell = true;
        m_tables.back().header_cell = n == "th";
        if (n == "th") start_inline("th", kBold);
    }
}

void Builder::end_cell() {
    Table& table = m_tables.back();
    if (!table.in_cell) return;
    table.in_cell = false;
    if (table.header_cell) end_inline("th");
    table.header_cell = false;
}

// A row with two cells or more that hold something joins the table's grid, and so does one
// with empty cells beside it once the grid has begun; a row with one cell is a frame around
// its content, which flows on in the blocks around the table.
void Builder::end_row() {
    end_cell();
    Table& table = m_tables.back();
    std::size_t filled = std::count_if(table.cells.begin(), table.cells.end(),
                                       [](const auto& c) { return !c.empty(); });
    auto& around = target(m_tables.size() - 1);
    if (filled >= 2 || (filled == 1 && table.cells.size() >= 2 && !table.grid.rows.empty())) {
        std::vector<Paragraph> row;
        for (const auto& cell : table.cells) row.push_back(flatten(cell));
        table.grid.columns = std::max(table.grid.columns, row.size());
        table.grid.rows.push_back(std::move(row));
    } else if (filled == 1) {
        if (!table.grid.rows.empty()) around.emplace_back(std::exchange(table.grid, Grid{}));
        table.grid.indent = m_indent;
        table.grid.space_before = kParagraphGap;
        for (auto& cell : table.cells) {
            std::move(cell.begin(), cell.end(), std::back_inserter(around));
        }
    }
    table.cells.clear();
}

void Builder::end_table() {
    end_row();
    Table table = std::move(m_tables.back());
    m_tables.pop_back();
    if (!table.grid.rows.empty()) target().emplace_back(std::move(table.grid));
}

}  // namespace

std::vector<Block> html_blocks(std::string_view safe_html) {
    Builder b;
    scan(
        safe_html, [&](std::string_view text) { b.text(text); }, [&](const Tag& t) { b.tag(t); });
    return b.finish();
}

}  // namespace parcelo::formats::pdf
