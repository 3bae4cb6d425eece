#include "formats/writer.hpp"

#include <ctime>

#include "formats/catalogue.hpp"

namespace parcelo::formats {

std::unique_ptr<Writer> make_writer(const std::string& format, Output& output,
                                    const WriterOptions& options) {
    const Format* f = find_format(format);
    return f ? f->make(output, options) : nullptr;
}

std::string message_stem(const MessageInfo& info) {
    std::time_t t = static_cast<std::time_t>(info.header.date.value_or(info.internal_date));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &tm);
    std::string subject = info.header.subject.empty() ? "(no subject)" : info.header.subject;
    return std::string(stamp) + " " + subject;
}

}  // namespace parcelo::formats
