#include "formats/csv.hpp"

#include <common/date_text.hpp>
#include <cstring>

#include "formats/folder_file.hpp"
#include "formats/render_html.hpp"

namespace parcelo::formats {
namespace {

// Spreadsheets refuse cells longer than 32,767 characters; a long body is cut below that.
constexpr std::size_t kMaxCellChars = 32000;

// The first cell of every file, and the order of the cells of every row.
constexpr const char* kColumns[] = {"Date",    "From", "To",          "Cc",     "Bcc",
                                    "Subject", "Body", "Attachments", "Folder", "Message-ID"};
// Where the folder's cell goes: the one cell that comes from the writer, not the message.
constexpr std::size_t kFolderColumn = [] {
    std::size_t i = 0;
    while (std::string_view(kColumns[i]) != "Folder") ++i;
    return i;
}();

// `s` cut to at most `max` characters (not bytes) of UTF-8, with "…" when cut.
std::string cut_chars(const std::string& s, std::size_t max) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (++chars > max) return s.substr(0, i) + "…";
    }
    return s;
}

// "2021-06-01 10:00:00" in the Date header's own zone, which spreadsheets read as a date.
std::string cell_date(const mime::Document& doc) {
    if (!doc.date) return doc.date_text;
    return common::date_time(common::clock_fields(*doc.date, doc.date_offset_minutes));
}

}  // namespace

// One RFC 4180 field: always quoted, quotes doubled. A value that a spreadsheet would take for
// a formula (=, +, -, @, or a tab or CR first) gets a leading apostrophe, so that opening the
// file cannot run one (formula injection through a subject or an address).
std::string csv_field(std::string_view value) {
    std::string out = "\"";
    if (!value.empty() && std::strchr("=+-@\t\r", value[0]) != nullptr) out += '\'';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

class CsvWriter : public FolderFileWriter {
public:
    CsvWriter(Output& out, const WriterOptions& options)
        : FolderFileWriter(out), m_options(options) {}

    common::Result<void> begin_folder(const FolderInfo& folder) override {
        m_folder = folder.full_name;
        if (auto f = file().open(folder, ".csv"); !f) return f;
        file().buffer() = "\xEF\xBB\xBF";  // the BOM tells spreadsheets the file is UTF-8
        std::vector<std::string> header(std::begin(kColumns), std::end(kColumns));
        append_row(header);
        return {};
    }

    // The row's cells but the folder's come from the message alone: they are read on the
    // conversion threads.
    struct Row : Prepared {
        explicit Row(common::Result<std::vector<std::string>> c) : cells(std::move(c)) {}
        common::Result<std::vector<std::string>> cells;
    };
    bool prepares() const override { return true; }
    std::unique_ptr<Prepared> prepare(const MessageInfo& info,
                                      const mime::Spool& body) const override {
        return std::make_unique<Row>(cells_of(info, body));
    }

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        return add_prepared(info, body, nullptr);
    }

    common::Result<void> add_prepared(const MessageInfo& info, mime::Spool& body,
                                      std::unique_ptr<Prepared> prepared) override {
        auto cells =
            prepared ? std::move(static_cast<Row&>(*prepared).cells) : cells_of(info, body);
        if (!cells) return cells.error();
        cells->insert(cells->begin() + kFolderColumn, m_folder);
        append_row(*cells);
        if (file().buffer().size() > (1u << 20)) return file().flush();
        return {};
    }

private:
    // Every cell of the message's row but the folder's.
    static common::Result<std::vector<std::string>> cells_of(const MessageInfo& info,
                                                             const mime::Spool& body) {
        auto doc = mime::parse_document(body, mime::ParseOptions{.attachment_data = false});
        if (!doc) return doc.error();
        std::string names;
        for (const mime::Part* p : listed_attachments(*doc)) {
            if (!names.empty()) names += "; ";
            names += p->filename;
        }
        std::string message_id = doc->message_id.empty() ? info.header.message_id : doc->message_id;
        return std::vector<std::string>{cell_date(*doc),
                                        mime::format_mailboxes(doc->from),
                                        mime::format_mailboxes(doc->to),
                                        mime::format_mailboxes(doc->cc),
                                        mime::format_mailboxes(doc->bcc),
                                        doc->subject,
                                        cut_chars(body_text(*doc), kMaxCellChars),
                                        names,
                                        message_id};
    }

    void append_row(const std::vector<std::string>& cells) {
        std::string& buf = file().buffer();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) buf += ',';
            buf += csv_field(cells[i]);
        }
        buf += "\r\n";
    }

    WriterOptions m_options;
    std::string m_folder;
};

}  // namespace

std::unique_ptr<Writer> make_csv_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<CsvWriter>(output, options);
}

}  // namespace parcelo::formats
