/*
 * Turns one parsed message into a complete HTML page, next to the small formatting helpers that go
 * with such a page. render_page appends to a single string in document order: head with policy and
 * styles, header table, then body. Plain values go through escape_html on the way in, while an
 * HTML body goes through sanitize_html, whose result is already markup and is inserted as it is.
 * The attachment list comes ready-made in the options: render_page does not call
 * listed_attachments, data_url or url_segment itself. Nothing is kept between calls.
 */
#include "formats/html_page.hpp"

#include <glib.h>

#include <cctype>
#include <common/date_text.hpp>
#include <cstdio>

#include "formats/markup_escape.hpp"

namespace parcelo::formats {
namespace {}  // namespace

std::string display_date(const mime::Document& doc) {
    // With no header text either, the result is empty and row() in render_page leaves out the Date
    // line.
    if (!doc.date) return doc.date_text;
    return common::mail_date(*doc.date, doc.date_offset_minutes);
}

std::string display_size(std::uint64_t bytes) {
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        // Rounds up, so 1025 bytes show as "2 KB" and a small file never reads as 0 KB.
        std::snprintf(buf, sizeof buf, "%llu KB",
                      static_cast<unsigned long long>((bytes + 1023) / 1024));
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return buf;
}

// The pointers refer to elements of doc.attachments, so they are good only while `doc` lives and
// that list is unchanged.
std::vector<const mime::Part*> listed_attachments(const mime::Document& doc) {
    std::vector<const mime::Part*> out;
    for (const auto& p : doc.attachments) {
        // A part is left out only when all four conditions hold. An inline picture that the HTML
        // never mentions is still listed, since the reader would otherwise not learn of it. The
        // search is for the literal, case-sensitive text "cid:" plus the id.
        bool shown = p.is_inline && !p.content_id.empty() && !doc.html.empty() &&
                     doc.html.find("cid:" + p.content_id) != std::string::npos;
        if (!shown) out.push_back(&p);
    }
    return out;
}

std::pair<std::string, std::string> split_extension(const std::string& filename) {
    auto dot = filename.rfind('.');
    // The 10 bytes include the dot. A leading dot starts a name, not an extension, so ".profile"
    // stays whole, and "Dr. Smith" is not split because a blank follows its dot.
    if (dot == std::string::npos || dot == 0 || filename.size() - dot > 10 ||
        filename.find(' ', dot) != std::string::npos) {
        return {filename, ""};
    }
    return {filename.substr(0, dot), filename.substr(dot)};
}

std::string render_page(const mime::Document& doc, const PageOptions& options) {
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
    // Appends one header line, or nothing for an empty value. Only `value` is escaped; `label` and
    // `cls` go in verbatim and must stay literals from this code.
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
    // Passes the subject itself, not `title`: a message without one gets "(no subject)" in the
    // title bar but no Subject line.
    row("Subject:", doc.subject, "parcelo-subject");
    if (!options.attachments.empty()) {
        page += "<tr><th>Attachments:</th><td>";
        bool first = true;
        for (const auto& a : options.attachments) {
            if (!first) page += ", ";
            first = false;
            std::string label =
                escape_html(a.name) + " (" + escape_html(display_size(a.size)) + ")";
            if (a.href.empty()) {
                page += label;
            } else {
                // Escaping here only protects the attribute's quotes; any percent-encoding must
                // already be in `href`.
                page += "<a href=\"" + escape_html(a.href) + "\">" + label + "</a>";
            }
        }
        page += "</td></tr>\n";
    }
    page += "</table>\n</div>\n<div class=\"parcelo-body\">\n";
    // HTML wins when a message has both bodies, the reverse of body_text in html_text.cpp.
    if (!doc.html.empty()) {
        page += sanitize_html(doc.html, options.resolve_cid);
    } else {
        page += "<pre class=\"parcelo-text\">" + escape_html(doc.text) + "</pre>";
    }
    page += "\n</div>\n</body>\n</html>\n";
    return page;
}

std::string data_url(const std::string& type, std::string_view bytes) {
    // GLib allocates the encoded string, so it is copied into `out` and then released with g_free.
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = "data:" + type + ";base64," + b64;
    g_free(b64);
    return out;
}

std::string url_segment(std::string_view name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char would be invalid for isalnum and would index
    // `hex` out of range. UTF-8 is encoded byte by byte, so "é" (C3 A9) becomes "%C3%A9", and '/'
    // becomes "%2F", which keeps the name a single segment.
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
