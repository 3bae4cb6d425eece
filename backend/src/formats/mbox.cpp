// MBOX (mboxrd): one file per mail folder. Each message starts with a "From " line (the
// envelope sender and the INTERNALDATE), its lines end in LF, and every line that matches
// ">*From " gets one more ">" so readers can undo it exactly. A blank line ends each message.
//
// A message that came from an mbox file may hold its old envelope line: servers hand it out in
// front of the header (Dovecot keeps it on APPEND and on doveadm save), and mail programs that
// keep one file per message leave it among the header fields they add. Quoted, that line would
// end the header for the readers that do not undo the quoting (Python's mailbox module, mail
// programs), so "From " lines within the header are dropped: ours takes their place, and the
// server's INTERNALDATE usually holds the date they carried. Every other byte stays (".eml"
// backups keep those lines too).
#include <common/date_text.hpp>

#include "formats/folder_file.hpp"
#include "formats/writer.hpp"

namespace parcelo::formats {
namespace {

// Quotes one message's bytes, chunk by chunk, into `out`; drops the "From " lines of its header.
class Quoter {
public:
    explicit Quoter(std::string& out) : m_out(out) {}
    void feed(std::string_view s) {
        for (char c : s) {
            if (m_cr) {
                m_cr = false;
                if (c != '\n') put('\r');  // a lone CR stays
            }
            if (c == '\r') {
                m_cr = true;
                continue;
            }
            put(c);
        }
    }
    void finish() {
        if (m_cr) put('\r');
        flush_start();
        if (!m_at_line_start && !m_dropping) m_out += '\n';
    }

private:
    // The start of each line is held back until it is clear whether it reads ">*From ".
    void put(char c) {
        if (!m_holding && m_at_line_start) {
            m_holding = true;
            m_at_line_start = false;
            m_start.clear();
        }
        if (!m_holding) {
            if (!m_dropping) m_out += c;
            if (c == '\n') m_at_line_start = true;
            return;
        }
        m_start += c;
        std::size_t k = m_start.find_first_not_of('>');
        if (k == std::string::npos) return;
        std::string_view rest = std::string_view(m_start).substr(k);
        constexpr std::string_view from = "From ";
        if (rest.size() < from.size() && from.substr(0, rest.size()) == rest) return;
        if (k == 0 && rest == "\n") m_in_header = false;
        m_dropping = m_in_header && k == 0 && rest == from;
        if (m_dropping) {
            m_holding = false;
            m_start.clear();
            return;
        }
        if (rest == from) m_out += '>';
        flush_start();
    }
    void flush_start() {
        if (!m_holding) return;
        m_holding = false;
        m_dropping = false;
        m_out += m_start;
        m_at_line_start = !m_start.empty() && m_start.back() == '\n';
        m_start.clear();
    }
    std::string& m_out;
    std::string m_start;
    bool m_holding = false;
    bool m_at_line_start = true;
    bool m_in_header = true;  // no blank line yet
    bool m_dropping = false;  // inside an envelope line of the header
    bool m_cr = false;
};

class MboxWriter : public FolderFileWriter {
public:
    explicit MboxWriter(Output& out) : FolderFileWriter(out) {}

    common::Result<void> begin_folder(const FolderInfo& folder) override {
        return file().open(folder, ".mbox");
    }

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        std::string& buf = file().buffer();
        std::size_t mark = buf.size();
        // Readers decode the envelope line as ASCII (Python's mailbox module fails on the
        // file otherwise) and split it at blanks: anything else in the sender becomes "_".
        std::string sender = info.header.sender.empty() ? "MAILER-DAEMON" : info.header.sender;
        for (auto& c : sender) {
            auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7F) c = '_';
        }
        buf += "From " + sender + " " + common::envelope_date(info.internal_date) + "\n";
        Quoter q(buf);
        auto fed = body.for_each_chunk([&](std::string_view chunk) -> common::Result<void> {
            q.feed(chunk);
            if (buf.size() > (4u << 20)) {
                if (auto f = file().flush(); !f) return f;
            }
            return {};
        });
        if (!fed) {
            // Only what was still in the buffer can be taken back; a partly flushed message
            // leaves the file in need of its end, which the next message's blank line gives.
            if (buf.size() >= mark) buf.resize(mark);
            return fed.error();
        }
        q.finish();
        buf += '\n';
        if (buf.size() > (1u << 20)) return file().flush();
        return {};
    }
};

}  // namespace

std::unique_ptr<Writer> make_mbox_writer(Output& output) {
    return std::make_unique<MboxWriter>(output);
}

}  // namespace parcelo::formats
