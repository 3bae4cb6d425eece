// One message rendered as a self-contained HTML page, and the helpers of the document writers
// that show a message's header, list its attachments, or embed or link files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/html_sanitize.hpp"
#include "mime/document.hpp"

namespace parcelo::formats {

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
