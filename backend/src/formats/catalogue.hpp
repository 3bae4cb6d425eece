// The output formats a backup can be made in, each with the writer that makes it. The request
// parser (an unknown /api/<id>/backup is a 404), the writers' factory and the service read this
// one table; the pages keep the same ids, labels and order in web/src/features/backup/formats.js.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"

namespace parcelo::formats {

using WriterFactory = std::unique_ptr<Writer> (*)(Output& output, const WriterOptions& options);

struct Format {
    std::string_view id;         // in /api/<id>/backup and the request's "format"
    std::string_view label;      // as the pages and the service's sentences show it
    std::string_view extension;  // of the files the writer makes
    WriterFactory make;
};

// Every format, in the order the pages show them.
std::span<const Format> catalogue();

// nullptr for an id that names no format.
const Format* find_format(std::string_view id);

}  // namespace parcelo::formats
