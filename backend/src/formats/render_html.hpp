// What the document writers (HTML, MHT, CSV, PDF) share: mail HTML made safe to show, HTML
// turned into plain text, and one message rendered as a self-contained HTML page. Each part has
// a header of its own; this one brings them all.
#pragma once

#include "formats/html_page.hpp"
#include "formats/html_sanitize.hpp"
#include "formats/html_text.hpp"
#include "formats/html_tokenizer.hpp"
