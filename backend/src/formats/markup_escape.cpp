// The escaping rules for text put into HTML and XML.
#include "formats/markup_escape.hpp"

#include <cstdint>

#include "mime/utf8.hpp"

namespace parcelo::formats {
namespace {

bool xml_char(std::int32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The entity for a character that element text and attribute values must not hold as is;
// `apostrophe` is the form of '.
const char* entity(char c, const char* apostrophe) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return apostrophe;
        default:
            return nullptr;
    }
}

// Appends what XML can hold of `s`, with entities when `escape`. Mail text is mostly plain
// ASCII: runs of it are copied whole, and only other bytes are decoded one by one.
void append_xml(std::string& out, std::string_view s, bool escape) {
    out.reserve(out.size() + s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (run < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[run]);
            if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) break;
            if (escape && entity(s[run], "&apos;")) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        if (const char* e = escape ? entity(s[i], "&apos;") : nullptr) {
            out += e;
            ++i;
            continue;
        }
        const std::int32_t cp = mime::next_utf8(s, i);
        if (xml_char(cp)) mime::append_utf8(out, static_cast<std::uint32_t>(cp));
    }
}

}  // namespace

std::string xml_safe(std::string_view s) {
    std::string out;
    append_xml(out, s, false);
    return out;
}

std::string xml_escape(std::string_view s) {
    std::string out;
    append_xml(out, s, true);
    return out;
}

void append_xml_escaped(std::string& out, std::string_view s) { append_xml(out, s, true); }

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (const char* e = entity(c, "&#39;")) {
            out += e;
        } else {
            out += c;
        }
    }
    return out;
}

void append_brackets_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '<' || c == '>') {
            out += entity(c, nullptr);
        } else {
            out += c;
        }
    }
}

}  // namespace parcelo::formats
