// Mail HTML turned into plain text, for the writers that show a body as text.
#pragma once

#include <string>
#include <string_view>

#include "mime/document.hpp"

namespace parcelo::formats {

// Plain text of an HTML body: block elements and <br> end lines, paragraphs and headings get a
// blank line, list items a "• " (or "1. " in <ol>), table cells a tab, <pre> keeps its white
// space, entities are decoded; script, style and head content is dropped.
std::string html_to_text(std::string_view html);

// The text body, else the HTML body as text.
std::string body_text(const mime::Document& doc);

}  // namespace parcelo::formats
