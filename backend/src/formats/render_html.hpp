// What the document writers (HTML, MHT, CSV, PDF) share: mail HTML made safe to show, HTML
// turned into plain text, and one message rendered as a self-contained HTML page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/document.hpp"

namespace parcelo::formats {

// Text as HTML text or attribute value: & < > " ' escaped.
std::string escape_html(std::string_view text);

// A "cid:" reference of the body (the id without "cid:") to the URL that replaces it; an empty
// answer drops the image (or the link) that uses it.
using CidResolver = std::function<std::string(std::string_view content_id)>;

// The HTML of a mail body made safe to show in a browser, formatting kept, with nothing that
// runs or fetches when the page opens. Removed: scripts, <iframe>/<object>/<embed>/<applet>/
// <frame>, <video>/<audio>, <base>, <meta> (refresh too), <link>, forms, SVG/MathML, comments,
// event-handler attributes (on...), links that are not http(s), mailto, tel or a fragment, and
// CSS that fetches or runs (see safe_css). Pictures come only from the message (cid:, through
// `resolve_cid`) or from image data: URLs; a picture on the web becomes a link to it labelled
// with its alt text. Tags outside a list of formatting tags are dropped, their text kept. The
// document frame (<html>, <head>, <body>, <title>) goes; <style> stays.
std::string sanitize_html(std::string_view html, const CidResolver& resolve_cid);

// Plain text of an HTML body: block elements and <br> end lines, paragraphs and headings get a
// blank line, list items a "• " (or "1. " in <ol>), table cells a tab, <pre> keeps its white
// space, entities are decoded; script, style and head content is dropped.
std::string html_to_text(std::string_view html);

// HTML text (or an attribute value) with its character references decoded: numeric ones, and
// the named ones mail uses (others stay as written).
std::string decode_html_text(std::string_view text);

// The text body, else the HTML body as text.
std::string body_text(const mime::Document& doc);

// "Tue, 01 Jun 2021 10:00:00 +0200", in the Date header's own zone; the header as written
// when it could not be read; empty without one.
std::string display_date(const mime::Document& doc);

// "12 KB" and the like.
std::string display_size(std::uint64_t bytes);

struct PageLink {
    std::string name;  // shown
    std::string href;  // empty: shown without a link
    std::uint64_t size = 0;
};

struct PageOptions {
    CidResolver resolve_cid;            // for the HTML body's pictures
    std::vector<PageLink> attachments;  // listed under the header block
};

// One message as a complete UTF-8 HTML document: <meta charset>, a restrictive
// Content-Security-Policy (nothing that runs, nothing from the web, whatever slipped through), a
// header block (From, To, Cc, Date, Subject, attachments), then the safe HTML body or the text
// body in a wrapping <pre>.
std::string render_page(const mime::Document& doc, const PageOptions& options);

// The attachments that a page lists: every part but the inline pictures that the HTML body
// refers to by cid:.
std::vector<const mime::Part*> listed_attachments(const mime::Document& doc);

// Splits "report.final.pdf" into "report.final" and ".pdf" (an extension of at most 10 bytes,
// without blanks); "README" into "README" and "".
std::pair<std::string, std::string> split_extension(const std::string& filename);

// Helpers of the document writers that embed or link files.
// `bytes` as a data: URL of `type`.
std::string data_url(const std::string& type, std::string_view bytes);
// A file name as one segment of a relative URL ("a b.png" -> "a%20b.png").
std::string url_segment(std::string_view name);

}  // namespace parcelo::formats
