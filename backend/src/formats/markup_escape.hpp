// Text put into markup, one function per rule: HTML text and attribute values (the HTML, MHT
// and PDF pages), text kept as written but with no stray tag bracket (sanitized mail HTML),
// and XML, which also drops what XML 1.0 cannot hold (the office formats' XML parts).
#pragma once

#include <string>
#include <string_view>

namespace parcelo::formats {

// Text as HTML text or attribute value: & < > " ' escaped (' as &#39;). Bytes are not decoded.
std::string escape_html(std::string_view text);

// `text` appended to `out` as written, but for '<' and '>', which a browser could read as
// markup, escaped.
void append_brackets_escaped(std::string& out, std::string_view text);

// UTF-8 with every character XML 1.0 cannot hold (most controls, lone surrogates, U+FFFE/F)
// and every malformed byte removed.
std::string xml_safe(std::string_view s);
// xml_safe, then escaped for element text and attribute values (' as &apos;).
std::string xml_escape(std::string_view s);
// xml_escape(s) appended to `out`.
void append_xml_escaped(std::string& out, std::string_view s);

}  // namespace parcelo::formats
