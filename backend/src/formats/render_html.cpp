/*
 * Turns a parsed mail into a self-contained HTML page, or its HTML body into plain text, and
 * supplies the small formatting helpers for dates, sizes, file names and URLs used around that.
 * Both body paths share one tokenizer, which pushes tokens to a callback: the sanitizer rebuilds
 * markup from allow-lists, while the text converter tracks blanks, lines and lists. Text tokens
 * arrive with their entities still encoded but attribute values arrive decoded, so each consumer
 * must escape or decode accordingly. The page builder escapes header values itself and lets a
 * mail's HTML in only by way of the sanitizer.
 */
#include "formats/render_html.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "formats/page_css.hpp"
#include "mime/utf8.hpp"

namespace parcelo::formats {
namespace {

// Lists nested deeper than this are indented as this deep.
constexpr std::size_t kMaxListIndent = 8;

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because std::tolower is undefined for negative values, which bytes of
    // UTF-8 above 0x7F are where char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only `s` is lowered, so `prefix` must already be lower case or it can never match. A string
// shorter than the prefix does not match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// A character reference's code point as UTF-8; U+FFFD for NUL, a surrogate or one past
// U+10FFFF, as browsers do.
void append_reference(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    mime::append_utf8(out, cp);
}

// The named entities mail actually uses; others stay as written.
std::uint32_t named_entity(std::string_view name) {
    // Names compare with their case, since "Auml" and "auml" are different letters. No entry has
    // the value 0, which leaves 0 free to mean "not found".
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

// Decodes in one pass and never reads its own output again, so "&amp;lt;" gives "&lt;" and not
// "<": the first reference ends at index 4, and "lt;" follows as plain characters.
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
        // Turns the offset within the window into an index into `s`. For "&lt;" at i = 0 the find
        // gives 2, semi becomes 3, and the name is the 2 bytes between.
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
            // Eight digits at most keep the value within 32 bits (FFFFFFFF in hex, 99999999 in
            // decimal), and the character check refuses the signs and blanks std::stoul would
            // accept. Together they mean the call below cannot throw.
            if (!digits.empty() && digits.size() <= 8 &&
                digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                    std::string::npos) {
                cp = static_cast<std::uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
                // A numeric NUL is replaced here already, because below 0 means "not a reference,
                // leave it as written".
                if (cp == 0) cp = 0xFFFD;
            }
        } else {
            cp = named_entity(name);
        }
        // Only the '&' is written and `i` stays, so what follows is read again and a reference
        // inside it still counts: "&x&lt;" gives "&x<".
        if (cp == 0) {
            out += '&';
            continue;
        }
        append_reference(out, cp);
        // Stops on the semicolon; the loop's own ++i steps over it.
        i = semi;
    }
    return out;
}

// One piece of HTML as a tolerant tokenizer sees it.
struct Token {
    enum Kind { Text, Start, End, Comment, Other } kind = Text;
    std::string name;                                        // lower case, for Start and End
    // In the order of the source, duplicates included: a consumer that wants one value has to
    // choose, as the sanitizer does for an image's src.
    std::vector<std::pair<std::string, std::string>> attrs;  // names lower case, values decoded
    std::string text;  // Text: as written (entities not decoded)
    bool raw = false;  // Text inside <script>, <style> and the like
};

// Inside these elements a '<' opens no tag: the tokenizer hands over everything up to the end tag
// as one Text token. The sanitizer relies on the same list when it counts nested elements to drop.
bool is_raw_text_element(const std::string& name) {
    return name == "script" || name == "style" || name == "title" || name == "textarea" ||
           name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
           name == "noscript" || name == "plaintext";
}

// Calls `each` for every token of `html`. Text that looks like a tag but is not one ("a < b")
// is text. A tag or comment left open at the end is dropped.
template <class F>
void tokenize(std::string_view html, F each) {
    // `i` is the first byte not yet handed out. Each pass of the loop must move it forward or
    // return, or the loop would not end.
    std::size_t i = 0, n = html.size();
    std::string raw_end;  // inside a raw-text element: its name
    while (i < n) {
        if (!raw_end.empty()) {
            std::size_t j = i;
            for (;;) {
                j = html.find("</", j);
                if (j == std::string_view::npos || starts_with_ci(html.substr(j + 2), raw_end))
                    break;
                j += 2;
            }
            Token t;
            t.raw = true;
            t.text = std::string(html.substr(i, j == std::string_view::npos ? n - i : j - i));
            each(t);
            // With no end tag the element takes the rest of the input and no End token follows,
            // which is why Sanitizer::take() has to close a <style> itself.
            if (j == std::string_view::npos) return;
            // The end tag is not used up here: the code below reads it like any other tag, so the
            // consumer still gets its End token.
            i = j;
            raw_end.clear();
        }
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) lt = n;
        if (lt > i) {
            Token t;
            t.text = std::string(html.substr(i, lt - i));
            each(t);
            i = lt;
            if (i >= n) return;
        }
        // At a '<'.
        std::string_view rest = html.substr(i);
        if (rest.substr(0, 4) == "<!--") {
            std::size_t e = html.find("-->", i + 4);
            if (e == std::string_view::npos) return;
            each(Token{Token::Comment, {}, {}, {}, false});
            i = e + 3;
            continue;
        }
        bool end = rest.size() > 1 && rest[1] == '/';
        std::size_t name_at = i + (end ? 2 : 1);
        if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
            std::size_t e = html.find('>', i);
            if (e == std::string_view::npos) return;
            each(Token{Token::Other, {}, {}, {}, false});
            i = e + 1;
            continue;
        }
        // A tag name must start with a letter. Otherwise only the '<' is used up and the rest is
        // read again, so "a < b" arrives as three Text tokens: "a ", "<" and " b".
        if (name_at >= n || !std::isalpha(static_cast<unsigned char>(html[name_at]))) {
            Token t;
            t.text = "<";
            each(t);
            ++i;
            continue;
        }
        std::size_t j = name_at;
        while (j < n && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '>' &&
               html[j] != '/') {
            ++j;
        }
        Token t;
        t.kind = end ? Token::End : Token::Start;
        t.name = lower(html.substr(name_at, j - name_at));
        // Attributes: name, name=value, name="value", name='value'.
        for (;;) {
            // Slashes between attributes are skipped like blanks, so "<br />" has no attribute
            // called "/".
            while (j < n && (std::isspace(static_cast<unsigned char>(html[j])) || html[j] == '/'))
                ++j;
            if (j >= n) return;
            if (html[j] == '>') break;
            std::size_t a = j;
            while (j < n && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '>' &&
                   html[j] != '=' && (j == a || html[j] != '/')) {
                ++j;
            }
            std::string aname = lower(html.substr(a, j - a));
            while (j < n && std::isspace(static_cast<unsigned char>(html[j]))) ++j;
            std::string value;
            if (j < n && html[j] == '=') {
                ++j;
                while (j < n && std::isspace(static_cast<unsigned char>(html[j]))) ++j;
                // Only the same quote ends a quoted value, so a '>' inside it does not end the
                // tag: title="x>y" stays whole.
                if (j < n && (html[j] == '"' || html[j] == '\'')) {
                    char q = html[j];
                    std::size_t e = html.find(q, j + 1);
                    if (e == std::string_view::npos) return;
                    value = std::string(html.substr(j + 1, e - j - 1));
                    j = e + 1;
                } else {
                    // An unquoted value ends at a blank or '>' but not at a slash, so href=a/b
                    // keeps its path.
                    std::size_t v = j;
                    while (j < n && !std::isspace(static_cast<unsigned char>(html[j])) &&
                           html[j] != '>')
                        ++j;
                    value = std::string(html.substr(v, j - v));
                }
            }
            // A stray '=' gives an empty name. Its value is still read, which moves the loop on,
            // and then discarded. Values are decoded here, once; consumers must not decode them
            // again.
            if (!aname.empty()) t.attrs.emplace_back(std::move(aname), decode_entities(value));
        }
        i = j + 1;
        // A closing slash in the tag makes no difference: as in HTML, <script/> still opens its
        // element, and what follows is its raw text.
        if (t.kind == Token::Start && is_raw_text_element(t.name)) raw_end = t.name;
        each(t);
    }
}

// Formatting tags kept as they are (attributes filtered).
const std::set<std::string>& kept_tags() {
    // A tag missing from this list loses only its markup; its content still reaches the output,
    // unless dropped_with_content() names it. <style> can be here because the sanitizer passes its
    // content through safe_css.
    static const std::set<std::string> tags = {
        "a",        "abbr",       "address", "article", "aside",  "b",     "bdi",    "bdo",
        "big",      "blockquote", "br",      "caption", "center", "cite",  "code",   "col",
        "colgroup", "dd",         "del",     "details", "dfn",    "div",   "dl",     "dt",
        "em",       "figcaption", "figure",  "font",    "footer", "h1",    "h2",     "h3",
        "h4",       "h5",         "h6",      "header",  "hr",     "i",     "img",    "ins",
        "kbd",      "li",         "main",    "mark",    "nav",    "ol",    "p",      "pre",
        "q",        "s",          "samp",    "section", "small",  "span",  "strike", "strong",
        "style",    "sub",        "summary", "sup",     "table",  "tbody", "td",     "tfoot",
        "th",       "thead",      "tr",      "tt",      "u",      "ul",    "var",    "wbr",
        "label"};
    return tags;
}

// Elements dropped with everything inside them.
bool dropped_with_content(const std::string& name) {
    // (<embed> and <frame> are void: dropped as tags, they have no content.)
    return name == "script" || name == "iframe" || name == "object" || name == "applet" ||
           name == "frameset" || name == "noscript" || name == "noembed" || name == "noframes" ||
           name == "svg" || name == "math" || name == "template" || name == "title" ||
           name == "xmp" || name == "plaintext" || name == "textarea" || name == "select" ||
           name == "audio" || name == "video";
}

const std::set<std::string>& kept_attributes() {
    // The values of these go out with HTML escaping alone. Attributes that hold a URL (href, src,
    // background) are left to the checks in attribute(); one added here would skip them.
    static const std::set<std::string> attrs = {
        "align", "alt",   "bgcolor",  "border", "cellpadding", "cellspacing", "class",
        "color", "cols",  "colspan",  "dir",    "face",        "height",      "hspace",
        "lang",  "name",  "nowrap",   "rows",   "rowspan",     "size",        "span",
        "start", "style", "summary",  "title",  "type",        "valign",      "vspace",
        "width", "id",    "reversed", "scope",  "headers",     "abbr"};
    return attrs;
}

// A URL with its blanks and controls gone (browsers ignore them: "java\tscript:").
std::string squeeze_url(std::string_view url) {
    std::string s;
    for (char c : url) {
        // Without the cast, bytes of UTF-8 above 0x7F would compare as negative where char is
        // signed, and be lost.
        if (static_cast<unsigned char>(c) > 0x20) s += c;
    }
    return s;
}

// Expects a URL already through squeeze_url(), since a leading blank would hide the scheme. The
// colon is part of the match, so a relative name that merely begins with "http" does not pass.
bool web_url(std::string_view url) {
    return starts_with_ci(url, "http:") || starts_with_ci(url, "https:");
}

// An allow-list of schemes plus fragments within the page. Everything else fails, relative links
// and the empty string included.
bool safe_link(std::string_view url) {
    return web_url(url) || starts_with_ci(url, "mailto:") || starts_with_ci(url, "tel:") ||
           (!url.empty() && url[0] == '#');
}

// A picture written into the page itself, in a format that runs nothing (no SVG).
bool embedded_image(std::string_view url) {
    for (const char* t : {"data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif",
                          "data:image/webp", "data:image/bmp"}) {
        if (starts_with_ci(url, t)) return true;
    }
    return false;
}

// Keeps what a browser may show of a mail body without fetching anything: an allow-list of
// tags and attributes; pictures only from the message's own parts (cid:, as the writer
// resolves them) or written into the page (data:); CSS through safe_css. A picture from the
// web becomes a link the reader can follow.
class Sanitizer {
public:
    explicit Sanitizer(const CidResolver& cid) : m_cid(cid) {}

    void feed(const Token& t) {
        // While an element is being dropped nothing reaches the output; only tags of the same name
        // move the depth. For <svg><svg></svg>x</svg> it goes 1, 2, 1, the "x" is dropped, and the
        // last tag brings it to 0. An element never closed drops everything to the end.
        if (m_drop_depth > 0) {
            if (t.kind == Token::Start && t.name == m_drop && !is_raw_text_element(t.name)) {
                ++m_drop_depth;
            }
            if (t.kind == Token::End && t.name == m_drop) --m_drop_depth;
            return;
        }
        switch (t.kind) {
            case Token::Text:
                if (m_in_style) {
                    // The tokenizer delivers the content of a <style> as one token, so safe_css
                    // sees the sheet whole and not in pieces.
                    m_out += safe_css(t.text);
                } else {
                    text(t.text);
                }
                break;
            case Token::Start:
                start(t);
                break;
            case Token::End:
                end(t.name);
                break;
            default:
                break;  // comments, doctype, processing instructions
        }
    }
    // A <style> left open would swallow the rest of the page as CSS.
    std::string take() {
        if (m_in_style) m_out += "</style>";
        // Moves the result out, so take() is called once, after the last token.
        return std::move(m_out);
    }

private:
    // Text as written, but no stray '<' or '>' that a browser could read as markup.
    void text(const std::string& s) {
        // An '&' passes unchanged because the token's entities are still encoded; escaping it
        // again would make "&amp;" show up as "&amp;" on the page instead of "&".
        for (char c : s) {
            if (c == '<') {
                m_out += "&lt;";
            } else if (c == '>') {
                m_out += "&gt;";
            } else {
                m_out += c;
            }
        }
    }

    void start(const Token& t) {
        // Must come before the allow-list: a tag merely missing from that list would let its
        // content through as text.
        if (dropped_with_content(t.name)) {
            // Raw-text elements end at their own end tag (the tokenizer saw to that).
            m_drop = t.name;
            m_drop_depth = 1;
            return;
        }
        if (!kept_tags().count(t.name)) return;
        // image() writes the whole tag itself, or a link or label in its place, or nothing.
        if (t.name == "img") return image(t);
        std::string attrs;
        for (const auto& [name, value] : t.attrs) attrs += attribute(t.name, name, value);
        if (t.name == "a") {
            // Neither rel nor target is in kept_attributes(), so the message's own are already
            // gone and these cannot appear twice. "noopener" keeps the opened page from reaching
            // back through window.opener.
            attrs += " rel=\"noopener noreferrer\" target=\"_blank\"";
            ++m_open_links;
        }
        if (t.name == "style") m_in_style = true;
        m_out += "<" + t.name + attrs + ">";
    }

    void end(const std::string& name) {
        if (name == "style") m_in_style = false;
        // A stray end tag must not push the count below zero: at -1 the next link would bring it
        // only to 0, and a remote picture inside it would be written as a link within a link.
        if (name == "a" && m_open_links > 0) --m_open_links;
        // The elements named here are void and take no end tag; browsers would even read a "</br>"
        // as another line break.
        if (kept_tags().count(name) && name != "br" && name != "img" && name != "hr" &&
            name != "wbr" && name != "col") {
            m_out += "</" + name + ">";
        }
    }

    // One attribute as the page keeps it (` name="value"`), or nothing.
    std::string attribute(const std::string& tag, const std::string& name,
                          const std::string& value) const {
        std::string kept;
        // Event handlers go first, whatever the allow-list may come to hold. The tokenizer has
        // lowered the name, so "ONCLICK" is caught too.
        if (name.rfind("on", 0) == 0) return {};
        if (name == "href" && tag == "a") {
            // The value came decoded, so a scheme spelled with character references is compared as
            // a browser would see it.
            kept = squeeze_url(value);
            // A cid: link becomes what the writer says (its own data: URL or file name).
            if (starts_with_ci(kept, "cid:")) {
                // The resolver gets the id without "cid:" and its answer is not put through
                // safe_link(), so a data: URL or a relative file name can stand. With no resolver
                // the link loses its href but the tag and its text stay.
                kept = m_cid ? m_cid(kept.substr(4)) : "";
            } else if (!safe_link(kept)) {
                kept.clear();
            }
            if (kept.empty()) return {};
        } else if (name == "background" || (name == "src" && tag == "img")) {
            // A background from the web is simply dropped; only an <img> gets a link in its place.
            kept = local_picture(value);
            if (kept.empty()) return {};
        } else if (name == "style") {
            kept = safe_css(value);
            // Style text of which only blanks are left gives no attribute at all.
            if (kept.find_first_not_of(" \t\r\n\f") == std::string::npos) return {};
        } else if (kept_attributes().count(name)) {
            kept = value;
        } else {
            return {};
        }
        // The value was decoded and must be escaped again, or a quote in it would end the
        // attribute. The name needs no escaping, as only names from the fixed set above get this
        // far.
        return " " + name + "=\"" + escape_html(kept) + "\"";
    }

    // The URL a picture of the page may load, or empty.
    std::string local_picture(const std::string& value) const {
        std::string url = squeeze_url(value);
        if (starts_with_ci(url, "cid:")) return m_cid ? m_cid(url.substr(4)) : "";
        return embedded_image(url) ? url : "";
    }

    void image(const Token& t) {
        const std::string* src = nullptr;  // the first one counts, as in browsers
        std::string alt;
        for (const auto& [name, value] : t.attrs) {
            // `src` points into the token's attributes, which outlive this call.
            if (name == "src" && !src) src = &value;
            if (name == "alt" && alt.empty()) alt = value;
        }
        std::string url = src ? local_picture(*src) : "";
        if (url.empty()) {
            // A web picture becomes a link or a label. Any other source that cannot be shown, such
            // as a relative path, vanishes together with its alt text.
            if (src && web_url(squeeze_url(*src))) remote_image(squeeze_url(*src), alt);
            return;  // a picture we cannot show
        }
        std::string attrs = " src=\"" + escape_html(url) + "\"";
        // The src was written from the checked URL above; passing it through again would write it
        // twice. The other attributes go through the usual filter.
        for (const auto& [name, value] : t.attrs) {
            if (name != "src") attrs += attribute("img", name, value);
        }
        m_out += "<img" + attrs + ">";
    }

    // A link inside a link would break the outer one: there the picture is only its label.
    void remote_image(const std::string& url, const std::string& alt) {
        // The alt text is decoded, so it is escaped here. An empty or absent one gives "[image]".
        std::string label = escape_html("[" + (alt.empty() ? std::string("image") : alt) + "]");
        if (m_open_links > 0) {
            m_out += label;
            return;
        }
        m_out += "<a href=\"" + escape_html(url) +
                 "\" class=\"parcelo-remote-image\" rel=\"noopener noreferrer\" "
                 "target=\"_blank\">" +
                 label + "</a>";
    }

    // Held by reference: the resolver must outlive the sanitizer. sanitize_html() keeps the
    // sanitizer within one call, so its argument does.
    const CidResolver& m_cid;
    std::string m_out;
    // The element being dropped; it means something only while m_drop_depth is above 0.
    std::string m_drop;
    int m_drop_depth = 0;
    int m_open_links = 0;
    bool m_in_style = false;
};

// Shifts the time by the offset and then formats it as if it were UTC, which gives the clock at
// that offset whatever the machine's own time zone. For t = 0 and an offset of 90 the clock reads
// 01:30 and the zone " +0130".
std::string format_time(std::int64_t t, int offset_minutes, const char* fmt, bool zone) {
    std::time_t local = static_cast<std::time_t>(t + offset_minutes * 60);
    std::tm tm{};
    gmtime_r(&local, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    std::string out = buf;
    if (zone) {
        char z[16];
        // The sign is split off first, since division and remainder of a negative number would
        // each carry a minus: -330 gives 330, hence "-" with 05 and 30.
        int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        std::snprintf(z, sizeof z, " %c%02d%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
        out += z;
    }
    return out;
}

}  // namespace

// Escapes both kinds of quote as well, so the result fits an attribute value as much as running
// text. Not idempotent: escaping twice shows the entities to the reader.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Returns a fragment and not a document: html, head and body are not among the kept tags, so the
// result can stand inside another page's body.
std::string sanitize_html(std::string_view html, const CidResolver& resolve_cid) {
    Sanitizer s(resolve_cid);
    tokenize(html, [&](const Token& t) { s.feed(t); });
    return s.take();
}

std::string html_to_text(std::string_view html) {
    std::string out;
    int pre = 0, skip = 0;
    std::vector<int> lists;         // 0: <ul>, else the next number of an <ol>
    bool space = false;             // a blank is owed before the next word
    // Counts the line ends already there and adds only the missing ones, so neighbouring block
    // tags do not pile up: after "a\n" a `want` of 2 adds one, a `want` of 1 none. It adds nothing
    // to empty output, so block tags at the start leave no blank lines.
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
    tokenize(html, [&](const Token& t) {
        const std::string& n = t.name;
        if (t.kind == Token::Start || t.kind == Token::End) {
            bool start = t.kind == Token::Start;
            // These can nest, as <title> does in <head>, so the depth is counted; a stray end tag
            // leaves it at 0.
            if (n == "script" || n == "style" || n == "head" || n == "title" || n == "noscript") {
                if (!start && skip > 0) --skip;
                if (start) ++skip;
                return;
            }
            if (n == "pre") pre += start ? 1 : (pre > 0 ? -1 : 0);
            // Unlike newline() this adds a line end each time, so two in a row make a blank line.
            if (n == "br") {
                out += '\n';
                space = false;
            } else if (paragraphs.count(n)) {
                newline(2);
            } else if (blocks.count(n)) {
                // A tab goes before a cell only if its line already has something, so a row with
                // cells "a" and "b" gives "a\tb" with no tab at the front.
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
                // Two blanks for each level below the first: a third-level item gets 4, and the
                // cap of 8 levels holds it at 14. The line itself was already ended, as "li" is
                // among the blocks.
                out.append(level > 1 ? (level - 1) * 2 : 0, ' ');
                if (!lists.empty() && lists.back() > 0) {
                    // Takes the number and moves the list on to the next. Only the innermost list
                    // counts, so an outer list resumes where it was once the inner one closes.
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
        if (t.kind != Token::Text || skip > 0) return;
        // Decoding only now, after the tags are split off, keeps "&lt;b&gt;" as visible characters
        // and not a tag.
        std::string s = decode_entities(t.text);
        if (pre > 0) {
            out += s;
            return;
        }
        for (std::size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            bool nbsp =
                c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0;
            if (std::isspace(c)) {
                // The blank is only noted, not written, so runs shrink to one and the debt carries
                // over into the next token: "a " followed by a bold "b" gives "a b".
                space = true;
                continue;
            }
            // A non-breaking space is two bytes in UTF-8 and comes out as an ordinary blank. It is
            // written at once, so several in a row all stay, and it settles any blank still owed.
            if (nbsp) {
                out += ' ';
                ++i;
                space = false;
                continue;
            }
            // An owed blank is not written at the start of the text or of a line, nor after a tab
            // or another blank.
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
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        clean.append(line);
        // The last piece may have no line end of its own; adding one only where it was found keeps
        // the count of lines.
        if (e < out.size()) clean += '\n';
        i = e + 1;
    }
    while (!clean.empty() && clean.back() == '\n') clean.pop_back();
    // Text that is not empty ends in exactly one line end; empty text stays empty, so callers can
    // test for it.
    return clean.empty() ? clean : clean + "\n";
}

std::string decode_html_text(std::string_view text) { return decode_entities(text); }

std::string body_text(const mime::Document& doc) {
    // Prefers the plain text, where render_page() prefers the HTML. The conversion runs only when
    // there is no plain text.
    if (!doc.text.empty()) return doc.text;
    return html_to_text(doc.html);
}

std::string display_date(const mime::Document& doc) {
    // A date that could not be read as a time is shown as the mail wrote it.
    if (!doc.date) return doc.date_text;
    return format_time(*doc.date, doc.date_offset_minutes, "%a, %d %b %Y %H:%M:%S", true);
}

std::string display_size(std::uint64_t bytes) {
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        // Kilobytes round up, so 1025 bytes show as "2 KB", while megabytes are rounded to one
        // decimal: 1572864 bytes show as "1.5 MB".
        std::snprintf(buf, sizeof buf, "%llu KB",
                      static_cast<unsigned long long>((bytes + 1023) / 1024));
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return buf;
}

// The pointers lead into doc.attachments, so they hold only while `doc` lives and that list is not
// changed.
std::vector<const mime::Part*> listed_attachments(const mime::Document& doc) {
    std::vector<const mime::Part*> out;
    for (const auto& p : doc.attachments) {
        // An attachment is left out only if the HTML names its content id. The search is literal
        // and on the raw HTML, so an id written there in another form keeps the attachment listed:
        // it may be shown twice, but is not lost. The test for an empty id matters, since a bare
        // "cid:" would match any such reference.
        bool shown = p.is_inline && !p.content_id.empty() && !doc.html.empty() &&
                     doc.html.find("cid:" + p.content_id) != std::string::npos;
        if (!shown) out.push_back(&p);
    }
    return out;
}

std::pair<std::string, std::string> split_extension(const std::string& filename) {
    auto dot = filename.rfind('.');
    // The extension keeps its dot and may be 10 characters long with it. "a.tar.gz" splits into
    // "a.tar" and ".gz"; ".profile" and "Mr. Smith" have none. The two parts joined always give
    // the name back.
    if (dot == std::string::npos || dot == 0 || filename.size() - dot > 10 ||
        filename.find(' ', dot) != std::string::npos) {
        return {filename, ""};
    }
    return {filename.substr(0, dot), filename.substr(dot)};
}

std::string render_page(const mime::Document& doc, const PageOptions& options) {
    // The placeholder serves the page title only; the Subject row below is left out when there is
    // no subject.
    std::string title = doc.subject.empty() ? "(no subject)" : doc.subject;
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        // Whatever the cleaning missed can neither run nor fetch: no scripts, frames,
        // plug-ins, forms, fonts or base URL; pictures of the page's own and inline styles.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "img-src 'self' data: cid:; style-src 'unsafe-inline'; "
        "script-src 'none'; object-src 'none'; frame-src 'none'; form-action 'none'; "
        "base-uri 'none'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>" +
        escape_html(title) +
        "</title>\n"
        "<style>\n"
        ".parcelo-header{font-family:system-ui,-apple-system,'Segoe UI',Roboto,'Noto Sans',"
        "sans-serif;font-size:14px;border-bottom:1px solid #ccc;margin:0 0 16px 0;"
        "padding:8px 0 12px 0}\n"
        ".parcelo-header table{border-collapse:collapse}\n"
        ".parcelo-header th{text-align:left;vertical-align:top;padding:2px 12px 2px 0;"
        "color:#555;font-weight:600;white-space:nowrap}\n"
        ".parcelo-header td{padding:2px 0;word-break:break-word}\n"
        ".parcelo-subject{font-size:18px;font-weight:600}\n"
        ".parcelo-text{white-space:pre-wrap;word-wrap:break-word;font-family:inherit;margin:0}\n"
        "</style>\n</head>\n<body>\n<div class=\"parcelo-header\">\n<table>\n";
    // Leaves out a row with an empty value. Only the value is escaped: `label` and `cls` go in as
    // they are and must be literals.
    auto row = [&](const char* label, const std::string& value, const char* cls = nullptr) {
        if (value.empty()) return;
        page += std::string("<tr><th>") + label + "</th><td" +
                (cls ? std::string(" class=\"") + cls + "\"" : std::string()) + ">" +
                escape_html(value) + "</td></tr>\n";
    };
    row("From:", mime::format_mailboxes(doc.from));
    row("To:", mime::format_mailboxes(doc.to));
    row("Cc:", mime::format_mailboxes(doc.cc));
    row("Bcc:", mime::format_mailboxes(doc.bcc));
    row("Date:", display_date(doc));
    row("Subject:", doc.subject, "parcelo-subject");
    if (!options.attachments.empty()) {
        page += "<tr><th>Attachments:</th><td>";
        bool first = true;
        for (const auto& a : options.attachments) {
            if (!first) page += ", ";
            first = false;
            std::string label =
                escape_html(a.name) + " (" + escape_html(display_size(a.size)) + ")";
            // Without an href the attachment is only named. The href is escaped for HTML but not
            // percent-encoded; url_segment() does that for a file name.
            if (a.href.empty()) {
                page += label;
            } else {
                page += "<a href=\"" + escape_html(a.href) + "\">" + label + "</a>";
            }
        }
        page += "</td></tr>\n";
    }
    page += "</table>\n</div>\n<div class=\"parcelo-body\">\n";
    if (!doc.html.empty()) {
        page += sanitize_html(doc.html, options.resolve_cid);
    } else {
        // The text is escaped, and the pre-wrap rule of its class keeps its line breaks while
        // letting long lines wrap. A mail with neither body gives an empty block.
        page += "<pre class=\"parcelo-text\">" + escape_html(doc.text) + "</pre>";
    }
    page += "\n</div>\n</body>\n</html>\n";
    return page;
}

std::string data_url(const std::string& type, std::string_view bytes) {
    // GLib allocates the result: it is copied into `out` first and must then go back through
    // g_free, not free or delete. The length is passed along, so zero bytes in the data do no
    // harm.
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = "data:" + type + ";base64," + b64;
    g_free(b64);
    return out;
}

// Encodes everything but the unreserved characters of a URL, the slash included, so a name stays a
// single path segment: "a b/c" gives "a%20b%2Fc".
std::string url_segment(std::string_view name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps the shift within the table: byte 0xE4 gives indexes 14 and 4, hence
    // "%E4", where a negative char would index before its start.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace parcelo::formats
