/*
 * Flattens mail HTML into plain text in one pass over the tokens, followed by a clean-up pass over
 * the lines. The token callback keeps its state in locals of html_to_text: how deep it is in <pre>
 * and in dropped elements, the open lists, and whether a blank is owed. Because these outlive a
 * single token, white space and nesting carry across tags. Line breaks are decided by looking at
 * the end of `out`, so whatever is appended there affects the next break.
 */
#include "formats/html_text.hpp"

#include <algorithm>
#include <cctype>
#include <common/ascii.hpp>
#include <set>
#include <vector>

#include "formats/html_tokenizer.hpp"

namespace parcelo::formats {
namespace {

// Lists nested deeper than this are indented as this deep.
constexpr std::size_t kMaxListIndent = 8;

}  // namespace

std::string html_to_text(std::string_view html) {
    std::string out;
    int pre = 0, skip = 0;
    std::vector<int> lists;         // 0: <ul>, else the next number of an <ol>
    bool space = false;             // a blank is owed before the next word
    // Counts the line ends already there and adds only what is missing. After "abc", newline(2)
    // adds two; a second call, as for "</p><p>", adds none. Nothing is added at the very start, so
    // the text never opens with blank lines from here.
    auto newline = [&](int want) {  // ends the line; `want` 2 asks for a blank line
        if (out.empty()) return;
        int have = 0;
        for (auto it = out.rbegin(); it != out.rend() && *it == '\n' && have < 2; ++it) ++have;
        while (have < want) {
            out += '\n';
            ++have;
        }
        space = false;
    };
    static const std::set<std::string> blocks = {
        "div",    "tr",      "table",   "ul",      "ol",     "dl",     "dt",
        "dd",     "center",  "section", "article", "header", "footer", "address",
        "figure", "caption", "li",      "form",    "main",   "nav"};
    static const std::set<std::string> paragraphs = {"p",  "h1", "h2",         "h3",  "h4",
                                                     "h5", "h6", "blockquote", "pre", "hr"};
    tokenize_html(html, [&](const HtmlToken& t) {
        const std::string& n = t.name;
        if (t.kind == HtmlToken::Start || t.kind == HtmlToken::End) {
            bool start = t.kind == HtmlToken::Start;
            // Counted rather than flagged, because <title> sits inside <head>: its end tag must
            // bring `skip` from 2 to 1, not to 0.
            if (n == "script" || n == "style" || n == "head" || n == "title" || n == "noscript") {
                if (!start && skip > 0) --skip;
                if (start) ++skip;
                return;
            }
            if (n == "pre") pre += start ? 1 : (pre > 0 ? -1 : 0);
            if (n == "br") {
                // Unlike newline(1), this adds a line end each time, so "<br><br>" leaves a blank
                // line.
                out += '\n';
                space = false;
            } else if (paragraphs.count(n)) {
                newline(2);
            } else if (blocks.count(n)) {
                // Covers <li> and <tr> too, so the bullet and first-cell steps below already find
                // themselves on a fresh line.
                newline(1);
            } else if ((n == "td" || n == "th") && start && !out.empty() && out.back() != '\n') {
                out += '\t';
                space = false;
            }
            if (n == "ul" || n == "ol") {
                if (start)
                    lists.push_back(n == "ol" ? 1 : 0);
                else if (!lists.empty())
                    lists.pop_back();
            }
            if (n == "li" && start) {
                // Lists left open nest without end; past a few levels the indent stays put,
                // or the text would grow with the square of the message.
                std::size_t level = std::min<std::size_t>(lists.size(), kMaxListIndent);
                // Two blanks for each level beyond the first: level 3 gives 4, the cap of 8 gives
                // 14. The test also covers <li> outside a list, where level 0 minus 1 would wrap
                // around.
                out.append(level > 1 ? (level - 1) * 2 : 0, ' ');
                if (!lists.empty() && lists.back() > 0) {
                    // The counter lives in the list's own entry, so an outer <ol> resumes its
                    // numbering after an inner list is popped.
                    out += std::to_string(lists.back()++) + ". ";
                } else {
                    out += "• ";
                }
            }
            if (n == "img" && start) {
                for (const auto& [an, av] : t.attrs) {
                    if (an == "alt" && !av.empty()) {
                        if (!out.empty() && out.back() != '\n' && out.back() != ' ') out += ' ';
                        out += av;
                        space = false;
                    }
                }
            }
            return;
        }
        if (t.kind != HtmlToken::Text || skip > 0) return;
        std::string s = decode_html_text(t.text);
        // Preformatted text bypasses the collapsing below; only blanks at line ends are lost
        // later.
        if (pre > 0) {
            out += s;
            return;
        }
        for (std::size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            bool nbsp =
                c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0;
            if (std::isspace(c)) {
                // A run of white space is only noted. It becomes one blank when a word follows,
                // even in a later token, so "a <b>b</b>" gives "a b".
                space = true;
                continue;
            }
            // A no-break space (C2 A0 in UTF-8) is written at once and not collapsed, so two of
            // them give two blanks; the second byte is skipped.
            if (nbsp) {
                out += ' ';
                ++i;
                space = false;
                continue;
            }
            if (space && !out.empty() && out.back() != '\n' && out.back() != '\t' &&
                out.back() != ' ') {
                out += ' ';
            }
            space = false;
            out += s[i];
        }
    });
    // Trailing blanks of each line and blank lines at the end go.
    std::string clean;
    std::size_t i = 0;
    while (i < out.size()) {
        std::size_t e = out.find('\n', i);
        if (e == std::string::npos) e = out.size();
        std::string_view line(out.data() + i, e - i);
        line = common::trim_end(line, " \t");
        clean.append(line);
        if (e < out.size()) clean += '\n';
        // When no line end was found, `e` is out.size(), so this step goes past the end and stops
        // the loop.
        i = e + 1;
    }
    while (!clean.empty() && clean.back() == '\n') clean.pop_back();
    // The result is either empty or ends in exactly one line end.
    return clean.empty() ? clean : clean + "\n";
}

std::string body_text(const mime::Document& doc) {
    // The message's own text is returned untouched, without the clean-up that converted HTML gets.
    if (!doc.text.empty()) return doc.text;
    return html_to_text(doc.html);
}

}  // namespace parcelo::formats
