// MHT: one .mht web archive per message (multipart/related, RFC 2557): the rendered page as
// the root part, inline pictures and attachments as parts of their own.
#pragma once

#include <memory>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_mht_writer(Output& output, const WriterOptions& options);

}  // namespace parcelo::formats
