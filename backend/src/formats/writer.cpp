#include "formats/writer.hpp"

#include <ctime>

namespace parcelo::formats {

std::unique_ptr<Writer> make_eml_writer(Output& output);
std::unique_ptr<Writer> make_mbox_writer(Output& output);

bool has_writer(const std::string& format) { return format == "eml" || format == "mbox"; }

std::unique_ptr<Writer> make_writer(const std::string& format, Output& output) {
    if (format == "eml") return make_eml_writer(output);
    if (format == "mbox") return make_mbox_writer(output);
    return nullptr;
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
