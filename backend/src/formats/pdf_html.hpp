// The blocks that the PDF shows for an HTML body: headings, paragraphs, lists, quotes, <pre>
// and tables (a table whose rows have one cell each is only a frame, and its content flows on),
// with bold, italic, code and the like as styles, and links as their text followed by their
// address. Pictures show as their alternative text: nothing is loaded.
#pragma once

#include <string_view>
#include <vector>

#include "formats/pdf_blocks.hpp"

namespace parcelo::formats::pdf {

// `safe_html` is the output of sanitize_html: no scripts, and style sheets only inside
// <style>, which is skipped. Malformed nesting is taken as browsers mostly do; the work is
// linear in the size of the HTML (nesting beyond a fixed depth counts as flat).
std::vector<Block> html_blocks(std::string_view safe_html);

}  // namespace parcelo::formats::pdf
