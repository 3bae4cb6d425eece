/*
 * Splits HTML into text, start tag, end tag, comment and other tokens, handing each to a callback
 * as soon as it is complete. It scans forward once, builds no tree and does not match tags, so
 * nesting is the callback's business. Attribute values arrive with their entities decoded, but
 * text arrives as written, and a consumer that wants characters calls decode_html_text on it.
 * Names arrive in lower case. A comment, declaration or tag that the input breaks off yields no
 * token and ends the scan.
 */
#include "formats/html_tokenizer.hpp"

#include <cctype>
#include <common/ascii.hpp>
#include <cstdint>

#include "mime/utf8.hpp"

namespace parcelo::formats {
namespace {

// A character reference's code point as UTF-8; U+FFFD for NUL, a surrogate or one past
// U+10FFFF, as browsers do.
void append_reference(std::string& out, std::uint32_t cp) {
    // Zero, surrogates and values past the Unicode range have no valid UTF-8 form. "&#xD800;"
    // therefore yields U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    mime::append_utf8(out, cp);
}

// The named entities mail actually uses; others stay as written.
std::uint32_t named_entity(std::string_view name) {
    // Names are case-sensitive, as "auml" and "Auml" differ. No entry maps to 0, which is what
    // lets 0 mean "unknown" to decode_entities.
    static const std::pair<const char*, std::uint32_t> table[] = {
        {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
        {"apos", '\''},    {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
        {"trade", 0x2122}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
        {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
        {"bull", 0x2022},  {"middot", 0xB7},   {"euro", 0x20AC},  {"pound", 0xA3},
        {"yen", 0xA5},     {"cent", 0xA2},     {"sect", 0xA7},    {"deg", 0xB0},
        {"laquo", 0xAB},   {"raquo", 0xBB},    {"times", 0xD7},   {"divide", 0xF7},
        {"shy", 0xAD},     {"zwnj", 0x200C},   {"zwj", 0x200D},   {"ensp", 0x2002},
        {"emsp", 0x2003},  {"thinsp", 0x2009}, {"auml", 0xE4},    {"ouml", 0xF6},
        {"uuml", 0xFC},    {"Auml", 0xC4},     {"Ouml", 0xD6},    {"Uuml", 0xDC},
        {"szlig", 0xDF},   {"eacute", 0xE9},   {"egrave", 0xE8},  {"agrave", 0xE0},
        {"aacute", 0xE1},  {"ccedil", 0xE7},   {"iacute", 0xED},  {"oacute", 0xF3},
        {"uacute", 0xFA},  {"ntilde", 0xF1},   {"Eacute", 0xC9},  {"iexcl", 0xA1},
        {"iquest", 0xBF},  {"para", 0xB6},     {"plusmn", 0xB1},  {"frac12", 0xBD},
    };
    for (auto& [n, cp] : table) {
        if (name == n) return cp;
    }
    return 0;
}

// Replaces references in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. A
// reference needs its ';'; one that is unterminated or unknown stays as written.
std::string decode_entities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        // The longest reference we read is 12 bytes: looking further would make a run of
        // '&' without ';' cost the square of its length.
        std::size_t semi = s.substr(i + 1, 12).find(';');
        // find() counted from the start of the substring; this turns the result into an index into
        // `s`.
        if (semi != std::string_view::npos) semi += i + 1;
        if (semi == std::string_view::npos) {
            out += '&';
            continue;
        }
        std::string_view name = s.substr(i + 1, semi - i - 1);
        std::uint32_t cp = 0;
        if (!name.empty() && name[0] == '#') {
            bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            std::string digits(name.substr(hex ? 2 : 1));
            // At most 8 checked digits means stoul cannot throw, and even FFFFFFFF fits in 32
            // bits. Values too large for Unicode are left to append_reference.
            if (!digits.empty() && digits.size() <= 8 &&
                digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                    std::string::npos) {
                cp = static_cast<std::uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
                // Below, 0 means "not a reference", so "&#0;" has to be turned into the
                // replacement character here.
                if (cp == 0) cp = 0xFFFD;
            }
        } else {
            cp = named_entity(name);
        }
        // Only the '&' is written and the scan goes on right after it, so in "&&lt;" the second
        // '&' still gets its turn and the result is "&<".
        if (cp == 0) {
            out += '&';
            continue;
        }
        append_reference(out, cp);
        i = semi;
    }
    return out;
}

}  // namespace

// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && common::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// Elements whose content is not parsed for tags. The tokenizer uses this to pick its mode, and the
// sanitizer to know that the same start tag cannot appear nested inside. Expects a lower-case
// name.
bool is_raw_text_element(const std::string& name) {
    return name == "script" || name == "style" || name == "title" || name == "textarea" ||
           name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
           name == "noscript" || name == "plaintext";
}

void tokenize_html(std::string_view html, const std::function<void(const HtmlToken&)>& each) {
    std::size_t i = 0, n = html.size();
    std::string raw_end;  // inside a raw-text element: its name
    while (i < n) {
        // Everything up to the matching end tag is one text token, so a '<' in a script or style
        // sheet opens no tag. The token is sent even when empty. Without an end tag, the rest of
        // the input is the content.
        if (!raw_end.empty()) {
            std::size_t j = i;
            for (;;) {
                j = html.find("</", j);
                if (j == std::string_view::npos || starts_with_ci(html.substr(j + 2), raw_end))
                    break;
                j += 2;
            }
            HtmlToken t;
            t.raw = true;
            t.text = std::string(html.substr(i, j == std::string_view::npos ? n - i : j - i));
            each(t);
            if (j == std::string_view::npos) return;
            // Stops at the "</" itself, so the code below reads the end tag like any other and the
            // callback sees a normal End token.
            i = j;
            raw_end.clear();
        }
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) lt = n;
        if (lt > i) {
            HtmlToken t;
            t.text = std::string(html.substr(i, lt - i));
            each(t);
            i = lt;
            if (i >= n) return;
        }
        // At a '<'.
        std::string_view rest = html.substr(i);
        // Must come before the test for '!', which would end a comment at its first '>', even one
        // inside the commented text.
        if (rest.substr(0, 4) == "<!--") {
            std::size_t e = html.find("-->", i + 4);
            if (e == std::string_view::npos) return;
            each(HtmlToken{HtmlToken::Comment, {}, {}, {}, false});
            i = e + 3;
            continue;
        }
        bool end = rest.size() > 1 && rest[1] == '/';
        std::size_t name_at = i + (end ? 2 : 1);
        if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
            std::size_t e = html.find('>', i);
            if (e == std::string_view::npos) return;
            each(HtmlToken{HtmlToken::Other, {}, {}, {}, false});
            i = e + 1;
            continue;
        }
        // A '<' with no letter after it is plain text: "a < b" arrives as three text tokens, "a ",
        // "<" and " b". Moving on by one byte keeps the loop from stalling.
        if (name_at >= n || !std::isalpha(static_cast<unsigned char>(html[name_at]))) {
            HtmlToken t;
            t.text = "<";
            each(t);
            ++i;
            continue;
        }
        // The name also ends at '/', so "<br/>" is named "br".
        std::size_t j = name_at;
        while (j < n && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '>' &&
               html[j] != '/') {
            ++j;
        }
        HtmlToken t;
        t.kind = end ? HtmlToken::End : HtmlToken::Start;
        t.name = common::ascii_lower(html.substr(name_at, j - name_at));
        // Attributes: name, name=value, name="value", name='value'.
        for (;;) {
            // Slashes between attributes count as blanks, so a self-closing tag looks the same as
            // an open one to the callback.
            while (j < n && (std::isspace(static_cast<unsigned char>(html[j])) || html[j] == '/'))
                ++j;
            // The input ended inside the tag, which is dropped rather than sent half read.
            if (j >= n) return;
            if (html[j] == '>') break;
            std::size_t a = j;
            while (j < n && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '>' &&
                   html[j] != '=' && (j == a || html[j] != '/')) {
                ++j;
            }
            std::string aname = common::ascii_lower(html.substr(a, j - a));
            while (j < n && std::isspace(static_cast<unsigned char>(html[j]))) ++j;
            std::string value;
            // An attribute that starts with '=' has an empty name; taking the '=' and its value
            // here still moves `j` forward, and the nameless pair is then discarded.
            if (j < n && html[j] == '=') {
                ++j;
                while (j < n && std::isspace(static_cast<unsigned char>(html[j]))) ++j;
                if (j < n && (html[j] == '"' || html[j] == '\'')) {
                    char q = html[j];
                    // Looks only for the same quote, so a '>' or the other kind of quote may stand
                    // inside the value.
                    std::size_t e = html.find(q, j + 1);
                    if (e == std::string_view::npos) return;
                    value = std::string(html.substr(j + 1, e - j - 1));
                    j = e + 1;
                } else {
                    // An unquoted value runs to a blank or '>', and '/' belongs to it, as a URL
                    // needs.
                    std::size_t v = j;
                    while (j < n && !std::isspace(static_cast<unsigned char>(html[j])) &&
                           html[j] != '>')
                        ++j;
                    value = std::string(html.substr(v, j - v));
                }
            }
            // Decoding comes after the value has been cut out, so a "&quot;" inside it cannot end
            // it early. Repeated names are all kept, in source order.
            if (!aname.empty()) t.attrs.emplace_back(std::move(aname), decode_entities(value));
        }
        i = j + 1;
        // Set for start tags only; a stray "</script>" must not switch the text after it to raw
        // mode.
        if (t.kind == HtmlToken::Start && is_raw_text_element(t.name)) raw_end = t.name;
        each(t);
    }
}

// Gives consumers of text tokens the same decoding that attribute values have already had.
std::string decode_html_text(std::string_view text) { return decode_entities(text); }

}  // namespace parcelo::formats
