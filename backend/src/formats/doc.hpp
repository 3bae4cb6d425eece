// The word-processor writer (DOC): one Word 97-2003 file per message, laid out as the office
// writers share it (formats/office.hpp).
#pragma once

#include <memory>

#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_doc_writer(Output& output, const WriterOptions& options);

}  // namespace parcelo::formats
