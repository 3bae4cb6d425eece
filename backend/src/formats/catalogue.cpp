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

namespace {

const Format k_catalogue[] = {
    {"pst", "PST", ".pst", make_pst_writer},
    {"eml", "EML", ".eml", [](Output& o, const WriterOptions&) { return make_eml_writer(o); }},
    {"msg", "MSG", ".msg", make_msg_writer},
    {"mbox", "MBOX", ".mbox", [](Output& o, const WriterOptions&) { return make_mbox_writer(o); }},
    {"mht", "MHT", ".mht", make_mht_writer},
    {"html", "HTML", ".html", make_html_writer},
    {"pdf", "PDF", ".pdf", make_pdf_writer},
    {"docx", "DOCX", ".docx", make_docx_writer},
    {"doc", "DOC", ".doc", make_doc_writer},
    {"csv", "CSV", ".csv", make_csv_writer},
};

}  // namespace

std::span<const Format> catalogue() { return k_catalogue; }

const Format* find_format(std::string_view id) {
    auto it = std::find_if(std::begin(k_catalogue), std::end(k_catalogue),
                           [&](const Format& f) { return f.id == id; });
    return it == std::end(k_catalogue) ? nullptr : &*it;
}

}  // namespace parcelo::formats
