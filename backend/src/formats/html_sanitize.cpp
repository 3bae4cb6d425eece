#include "formats/html_sanitize.hpp"

#include <set>

#include "formats/html_tokenizer.hpp"
#include "formats/markup_escape.hpp"
#include "formats/page_css.hpp"

namespace parcelo::formats {
namespace {

// Formatting tags kept as they are (attributes filtered).
const std::set<std::string>& kept_tags() {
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
        if (static_cast<unsigned char>(c) > 0x20) s += c;
    }
    return s;
}

bool web_url(std::string_view url) {
    return starts_with_ci(url, "http:") || starts_with_ci(url, "https:");
}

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

    void feed(const HtmlToken& t) {
        if (m_drop_depth > 0) {
            if (t.kind == HtmlToken::Start && t.name == m_drop && !is_raw_text_element(t.name)) {
                ++m_drop_depth;
            }
            if (t.kind == HtmlToken::End && t.name == m_drop) --m_drop_depth;
            return;
        }
        switch (t.kind) {
            case HtmlToken::Text:
                if (m_in_style) {
                    m_out += safe_css(t.text);
                } else {
                    text(t.text);
                }
                break;
            case HtmlToken::Start:
                start(t);
                break;
            case HtmlToken::End:
                end(t.name);
                break;
            default:
                break;  // comments, doctype, processing instructions
        }
    }
    // A <style> left open would swallow the rest of the page as CSS.
    std::string take() {
        if (m_in_style) m_out += "</style>";
        return std::move(m_out);
    }

private:
    // Text as written, but no stray '<' or '>' that a browser could read as markup.
    void text(const std::string& s) { append_brackets_escaped(m_out, s); }

    void start(const HtmlToken& t) {
        if (dropped_with_content(t.name)) {
            // Raw-text elements end at their own end tag (the tokenizer saw to that).
            m_drop = t.name;
            m_drop_depth = 1;
            return;
        }
        if (!kept_tags().count(t.name)) return;
        if (t.name == "img") return image(t);
        std::string attrs;
        for (const auto& [name, value] : t.attrs) attrs += attribute(t.name, name, value);
        if (t.name == "a") {
            attrs += " rel=\"noopener noreferrer\" target=\"_blank\"";
            ++m_open_links;
        }
        if (t.name == "style") m_in_style = true;
        m_out += "<" + t.name + attrs + ">";
    }

    void end(const std::string& name) {
        if (name == "style") m_in_style = false;
        if (name == "a" && m_open_links > 0) --m_open_links;
        if (kept_tags().count(name) && name != "br" && name != "img" && name != "hr" &&
            name != "wbr" && name != "col") {
            m_out += "</" + name + ">";
        }
    }

    // One attribute as the page keeps it (` name="value"`), or nothing.
    std::string attribute(const std::string& tag, const std::string& name,
                          const std::string& value) const {
        std::string kept;
        if (name.rfind("on", 0) == 0) return {};
        if (name == "href" && tag == "a") {
            kept = squeeze_url(value);
            // A cid: link becomes what the writer says (its own data: URL or file name).
            if (starts_with_ci(kept, "cid:")) {
                kept = m_cid ? m_cid(kept.substr(4)) : "";
            } else if (!safe_link(kept)) {
                kept.clear();
            }
            if (kept.empty()) return {};
        } else if (name == "background" || (name == "src" && tag == "img")) {
            kept = local_picture(value);
            if (kept.empty()) return {};
        } else if (name == "style") {
            kept = safe_css(value);
            if (kept.find_first_not_of(" \t\r\n\f") == std::string::npos) return {};
        } else if (kept_attributes().count(name)) {
            kept = value;
        } else {
            return {};
        }
        return " " + name + "=\"" + escape_html(kept) + "\"";
    }

    // The URL a picture of the page may load, or empty.
    std::string local_picture(const std::string& value) const {
        std::string url = squeeze_url(value);
        if (starts_with_ci(url, "cid:")) return m_cid ? m_cid(url.substr(4)) : "";
        return embedded_image(url) ? url : "";
    }

    void image(const HtmlToken& t) {
        const std::string* src = nullptr;  // the first one counts, as in browsers
        std::string alt;
        for (const auto& [name, value] : t.attrs) {
            if (name == "src" && !src) src = &value;
            if (name == "alt" && alt.empty()) alt = value;
        }
        std::string url = src ? local_picture(*src) : "";
        if (url.empty()) {
            if (src && web_url(squeeze_url(*src))) remote_image(squeeze_url(*src), alt);
            return;  // a picture we cannot show
        }
        std::string attrs = " src=\"" + escape_html(url) + "\"";
        for (const auto& [name, value] : t.attrs) {
            if (name != "src") attrs += attribute("img", name, value);
        }
        m_out += "<img" + attrs + ">";
    }

    // A link inside a link would break the outer one: there the picture is only its label.
    void remote_image(const std::string& url, const std::string& alt) {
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

    const CidResolver& m_cid;
    std::string m_out;
    std::string m_drop;
    int m_drop_depth = 0;
    int m_open_links = 0;
    bool m_in_style = false;
};

}  // namespace

std::string sanitize_html(std::string_view html, const CidResolver& resolve_cid) {
    Sanitizer s(resolve_cid);
    tokenize_html(html, [&](const HtmlToken& t) { s.feed(t); });
    return s.take();
}

}  // namespace parcelo::formats
