#include "formats/catalogue.hpp"

#include <algorithm>

namespace parcelo::formats {

// Each writer's own file defines its factory; only this table names them all.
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
void prepare_pdf_thread();

namespace {

const Format k_catalogue[] = {
    {"pst", "PST", ".pst", make_pst_writer, nullptr},
    {"eml", "EML", ".eml", [](Output& o, const WriterOptions&) { return make_eml_writer(o); },
     nullptr},
    {"msg", "MSG", ".msg", make_msg_writer, nullptr},
    {"mbox", "MBOX", ".mbox", [](Output& o, const WriterOptions&) { return make_mbox_writer(o); },
     nullptr},
    {"mht", "MHT", ".mht", make_mht_writer, nullptr},
    {"html", "HTML", ".html", make_html_writer, nullptr},
    {"pdf", "PDF", ".pdf", make_pdf_writer, prepare_pdf_thread},
    {"docx", "DOCX", ".docx", make_docx_writer, nullptr},
    {"doc", "DOC", ".doc", make_doc_writer, nullptr},
    {"csv", "CSV", ".csv", make_csv_writer, nullptr},
};

}  // namespace

std::span<const Format> catalogue() { return k_catalogue; }

const Format* find_format(std::string_view id) {
    auto it = std::find_if(std::begin(k_catalogue), std::end(k_catalogue),
                           [&](const Format& f) { return f.id == id; });
    return it == std::end(k_catalogue) ? nullptr : &*it;
}

}  // namespace parcelo::formats
