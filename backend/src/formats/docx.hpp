// DOCX: one WordprocessingML document per message: a header table, the body as paragraphs,
// the names of the attachments.
#pragma once

#include <memory>

#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_docx_writer(Output& output, const WriterOptions& options);

}  // namespace parcelo::formats
