// CSV: one "<folder>.csv" per mail folder, UTF-8 with a BOM, RFC 4180 quoting, one row per
// message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

// One quoted field, with the formula guard (a leading apostrophe before = + - @ TAB CR).
std::string csv_field(std::string_view value);

std::unique_ptr<Writer> make_csv_writer(Output& output, const WriterOptions& options);

}  // namespace parcelo::formats
