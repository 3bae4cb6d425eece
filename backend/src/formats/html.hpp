// HTML: one self-contained .html page per message; attachments (when included) in a folder
// "<page name>_files" beside it, linked from the page.
#pragma once

#include <memory>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_html_writer(Output& output, const WriterOptions& options);

}  // namespace parcelo::formats
