#include "formats/pdf_html.hpp"

#include <gtest/gtest.h>

#include "formats/render_html.hpp"

namespace parcelo::formats::pdf {
namespace {

std::string flags(unsigned style) {
    static const std::pair<unsigned, char> letters[] = {
        {kBold, 'b'},  {kItalic, 'i'}, {kUnderline, 'u'}, {kStrike, 's'}, {kMono, 'm'},
        {kSuper, '^'}, {kSub, '_'},    {kSmall, '-'},     {kBig, '+'},    {kLink, 'k'}};
    std::string out;
    for (auto [flag, letter] : letters) {
        if (style & flag) out += letter;
    }
    return out;
}

// "text [b:bold] more": each run as [its style letters:its text].
std::string runs(const Paragraph& p) {
    std::string out;
    std::size_t at = 0;
    for (const Run& r : p.runs) {
        out += p.text.substr(at, r.begin - at) + "[" + flags(r.style) + ":" +
               p.text.substr(r.begin, r.end - r.begin) + "]";
        at = r.end;
    }
    return out + p.text.substr(at);
}

// The blocks in short: P(...) a paragraph (">" per level of indent, then the letters of its
// own style), G{a|b / c|d} a grid by rows, R a rule; joined with " ; ".
std::string describe(const std::vector<Block>& blocks) {
    std::string out;
    for (const Block& b : blocks) {
        if (!out.empty()) out += " ; ";
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            out += "P" + std::string(p->indent, '>') + flags(p->style) + "(" + runs(*p) + ")";
        } else if (const auto* g = std::get_if<Grid>(&b)) {
            out += "G{";
            for (std::size_t r = 0; r < g->rows.size(); ++r) {
                for (std::size_t c = 0; c < g->rows[r].size(); ++c) {
                    out += (c > 0 ? "|" : r > 0 ? " / " : "") + runs(g->rows[r][c]);
                }
            }
            out += "}";
        } else {
            out += "R";
        }
    }
    return out;
}

// As the PDF writer reads a body: cleaned first, cid: pictures kept.
std::string blocks_of(const std::string& html) {
    return describe(html_blocks(
        sanitize_html(html, [](std::string_view id) { return "cid:" + std::string(id); })));
}

TEST(HtmlBlocks, KeepStructureAndStyles) {
    struct Case {
        std::string html, want;
    } cases[] = {
        {"<p>a  b\n c</p>\n<p>d</p>", "P(a b c) ; P(d)"},
        {"<p>&lt;x&gt; &amp; &eacute;&#233;&#x41;</p>", "P(<x> & ééA)"},
        {"<p>x <b>bold <i>both</i></b> <code>c</code> H<sub>2</sub>O</p>",
         "P(x [b:bold ][bi:both] [m:c] H[_:2]O)"},
        {"<h1>Title</h1>text", "Pb(Title) ; P(text)"},
        {"<p>a<br>b<br><br></p>", "P(a\nb)"},
        {"<p>a</p><hr><p>b</p>", "P(a) ; R ; P(b)"},
        {"<p>see<img src=\"cid:c@x\" alt=\"chart\">now</p>", "P(see chart now)"},
        {"<style>p { color: red }</style><p>t</p>", "P(t)"},
        {"<pre>\n  x\n\ty</pre>", "Pm(  x\n\ty)"},
        // Links: the address after the text unless the text says it; a link the cleaning
        // disarmed is plain text.
        {"<p><a href=\"https://x.example/\">site</a> <a href=\"mailto:me@x.example\">"
         "me@x.example</a> <a href=\"#top\">top</a> <a href=\"javascript:x()\">bad</a></p>",
         "P([k:site] (https://x.example/) [k:me@x.example] [k:top] bad)"},
        {"<ul><li><a href=\"https://x.example/\">https://x.example/</a></ul>",
         "P>(• [k:https://x.example/])"},
        // Lists: the marker goes to the item's first text, wherever that is.
        {"<ul><li>one<li><p>two</p></ul><ol start=\"3\"><li>three<li>four</ol>",
         "P>(• one) ; P>(• two) ; P>(3. three) ; P>(4. four)"},
        {"<ul><li>a<ul><li>b</li></ul></li></ul>", "P>(• a) ; P>>(• b)"},
        {"<blockquote>q<blockquote>qq</blockquote></blockquote>", "P>(q) ; P>>(qq)"},
        // Tables: one cell a row is a frame whose content flows on; two or more make a grid.
        {"<table><tr><td><h2>T</h2><p>x</p></td></tr></table>", "Pb(T) ; P(x)"},
        {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td></td></tr></table>",
         "G{[b:A]|[b:B] / 1|}"},
        {"<table><tr><td>x</td><td><table><tr><td>a</td><td>b</td></tr></table></td></tr>"
         "</table>",
         "G{x|a    b}"},
        {"<table><tr><td>solo</td></tr><tr><td>l</td><td>r</td></tr><tr><td>end</td></tr>"
         "</table>",
         "P(solo) ; G{l|r} ; P(end)"},
        // Broken nesting: a cell outside a table, cells and rows never closed.
        {"<td>a<table><tr><td>b<td>c</table>d", "P(a) ; G{b|c} ; P(d)"},
        {"<b>x</i>y</b>z", "P([b:xy]z)"},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks_of(c.html), c.want) << c.html;
}

TEST(HtmlBlocks, DeepNestingStaysFlat) {
    // Far deeper than any mail: the text survives.
    std::string html;
    for (int i = 0; i < 5000; ++i) html += "<table><tr><td><b><ul><li>";
    html += "deep";
    std::string got = blocks_of(html);
    EXPECT_NE(got.find("deep"), std::string::npos) << got.substr(0, 200);
}

}  // namespace
}  // namespace parcelo::formats::pdf
