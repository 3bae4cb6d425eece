#include "formats/writer.hpp"

#include <common/date_text.hpp>

#include "formats/catalogue.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_writer(const std::string& format, Output& output,
                                    const WriterOptions& options) {
    const Format* f = find_format(format);
    return f ? f->make(output, options) : nullptr;
}

std::string message_stem(const MessageInfo& info) {
    std::string subject = info.header.subject.empty() ? "(no subject)" : info.header.subject;
    return common::file_name_date(info.header.date.value_or(info.internal_date)) + " " + subject;
}

}  // namespace parcelo::formats
