#include "formats/writer.hpp"

#include "formats/catalogue.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_writer(const std::string& format, Output& output,
                                    const WriterOptions& options) {
    const Format* f = find_format(format);
    return f ? f->make(output, options) : nullptr;
}

}  // namespace parcelo::formats
