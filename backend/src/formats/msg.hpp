// MSG: one Outlook item file per message, properties in a compound file.
#pragma once

#include <memory>

#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_msg_writer(Output& output, const WriterOptions& options);

}  // namespace parcelo::formats
