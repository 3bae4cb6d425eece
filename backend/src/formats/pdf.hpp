// PDF: one A4 .pdf per message, laid out with Pango and written by our own PDF writer (cairo's
// PDF surface for a message in fonts that one cannot embed): the header block
// (the attachments' names among it), then the HTML body (made safe, its structure kept) or
// the text body. With attachments included, every attached file (and inline picture) is
// embedded in the PDF, for readers to list and save.
#pragma once

#include <memory>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_pdf_writer(Output& output, const WriterOptions& options);

}  // namespace parcelo::formats
