#include "formats/writer.hpp"

#include <ctime>
#include <string_view>

namespace parcelo::formats {

std::unique_ptr<Writer> make_eml_writer(Output& output);
std::unique_ptr<Writer> make_mbox_writer(Output& output);
std::unique_ptr<Writer> make_html_writer(Output& output, const WriterOptions& options);
std::unique_ptr<Writer> make_mht_writer(Output& output, const WriterOptions& options);
std::unique_ptr<Writer> make_csv_writer(Output& output, const WriterOptions& options);
std::unique_ptr<Writer> make_pdf_writer(Output& output, const WriterOptions& options);
std::unique_ptr<Writer> make_msg_writer(Output& output, const WriterOptions& options);
std::unique_ptr<Writer> make_docx_writer(Output& output, const WriterOptions& options);
std::unique_ptr<Writer> make_doc_writer(Output& output, const WriterOptions& options);
std::unique_ptr<Writer> make_pst_writer(Output& output, const WriterOptions& options);

namespace {

using Factory = std::unique_ptr<Writer> (*)(Output&, const WriterOptions&);

struct Entry {
    std::string_view format;
    Factory make;
};

const Entry kWriters[] = {
    {"eml", [](Output& o, const WriterOptions&) { return make_eml_writer(o); }},
    {"mbox", [](Output& o, const WriterOptions&) { return make_mbox_writer(o); }},
    {"html", make_html_writer},
    {"mht", make_mht_writer},
    {"csv", make_csv_writer},
    {"pdf", make_pdf_writer},
    {"msg", make_msg_writer},
    {"docx", make_docx_writer},
    {"doc", make_doc_writer},
    {"pst", make_pst_writer},
};

const Entry* find(const std::string& format) {
    for (const auto& e : kWriters)
        if (e.format == format) return &e;
    return nullptr;
}

}  // namespace

bool has_writer(const std::string& format) { return find(format) != nullptr; }

std::unique_ptr<Writer> make_writer(const std::string& format, Output& output,
                                    const WriterOptions& options) {
    const Entry* e = find(format);
    return e ? e->make(output, options) : nullptr;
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
