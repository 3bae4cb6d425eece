#include "formats/csv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "formats/render_html.hpp"

namespace parcelo::formats {
namespace {

namespace fs = std::filesystem;

// Spreadsheets refuse cells longer than 32,767 characters; a long body is cut below that.
constexpr std::size_t kMaxCellChars = 32000;

// The first cell of every file, and the order of the cells of every row.
constexpr const char* kColumns[] = {"Date",    "From", "To",          "Cc",     "Bcc",
                                    "Subject", "Body", "Attachments", "Folder", "Message-ID"};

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
    std::time_t t = static_cast<std::time_t>(*doc.date + doc.date_offset_minutes * 60);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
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

class CsvWriter : public Writer {
public:
    CsvWriter(Output& out, const WriterOptions& options) : m_out(out), m_options(options) {}
    ~CsvWriter() override {
        if (m_fd >= 0) ::close(m_fd);
    }

    common::Result<void> begin_folder(const FolderInfo& folder) override {
        std::vector<std::string> parents(folder.segments.begin(), folder.segments.end() - 1);
        auto dir = m_out.folder(parents);
        if (!dir) return dir.error();
        m_folder = folder.full_name;
        m_final = m_out.reserve(*dir, folder.segments.back(), ".csv");
        m_tmp = m_out.temp_name(*dir);
        m_fd = ::open(m_tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0) return fail("create", m_tmp);
        m_buf = "\xEF\xBB\xBF";  // the BOM tells spreadsheets the file is UTF-8
        std::vector<std::string> header(std::begin(kColumns), std::end(kColumns));
        append_row(header);
        return {};
    }

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        auto doc = mime::parse_document(body, mime::ParseOptions{.attachment_data = false});
        if (!doc) return doc.error();
        std::string names;
        for (const mime::Part* p : listed_attachments(*doc)) {
            if (!names.empty()) names += "; ";
            names += p->filename;
        }
        std::string message_id = doc->message_id.empty() ? info.header.message_id : doc->message_id;
        append_row({cell_date(*doc), mime::format_mailboxes(doc->from),
                    mime::format_mailboxes(doc->to), mime::format_mailboxes(doc->cc),
                    mime::format_mailboxes(doc->bcc), doc->subject,
                    cut_chars(body_text(*doc), kMaxCellChars), names, m_folder, message_id});
        if (m_buf.size() > (1u << 20)) return flush();
        return {};
    }

    common::Result<void> end_folder() override {
        if (m_fd < 0) return {};
        auto f = flush();
        ::close(m_fd);
        m_fd = -1;
        if (!f) return f;
        m_out.rename_later(m_tmp, m_final);
        return {};
    }

    common::Result<void> finish() override { return end_folder(); }

    common::Result<void> sync() override {
        if (auto f = flush(); !f) return f;
        return m_out.sync();
    }

private:
    void append_row(const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) m_buf += ',';
            m_buf += csv_field(cells[i]);
        }
        m_buf += "\r\n";
    }
    common::Result<void> flush() {
        std::size_t done = 0;
        while (done < m_buf.size()) {
            ssize_t w = ::write(m_fd, m_buf.data() + done, m_buf.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail("write", m_tmp);
            done += static_cast<std::size_t>(w);
        }
        m_buf.clear();
        return {};
    }
    static common::Error fail(const char* what, const fs::path& p) {
        return common::make_error(std::string("cannot ") + what + " " + p.string() + ": " +
                                  std::strerror(errno));
    }

    Output& m_out;
    WriterOptions m_options;
    int m_fd = -1;
    fs::path m_tmp, m_final;
    std::string m_folder;
    std::string m_buf;
};

}  // namespace

std::unique_ptr<Writer> make_csv_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<CsvWriter>(output, options);
}

}  // namespace parcelo::formats
