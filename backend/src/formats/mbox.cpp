// MBOX (mboxrd): one file per mail folder. Each message starts with a "From " line (the
// envelope sender and the INTERNALDATE), its lines end in LF, and every line that matches
// ">*From " gets one more ">" so readers can undo it exactly. A blank line ends each message.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "formats/writer.hpp"

namespace parcelo::formats {
namespace {

// Quotes one message's bytes, chunk by chunk, into `out`.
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
        if (!m_at_line_start) m_out += '\n';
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
            m_out += c;
            if (c == '\n') m_at_line_start = true;
            return;
        }
        m_start += c;
        std::size_t k = m_start.find_first_not_of('>');
        if (k == std::string::npos) return;
        std::string_view rest = std::string_view(m_start).substr(k);
        constexpr std::string_view from = "From ";
        if (rest.size() < from.size() && from.substr(0, rest.size()) == rest) return;
        if (rest == from) m_out += '>';
        flush_start();
    }
    void flush_start() {
        if (!m_holding) return;
        m_holding = false;
        m_out += m_start;
        m_at_line_start = !m_start.empty() && m_start.back() == '\n';
        m_start.clear();
    }
    std::string& m_out;
    std::string m_start;
    bool m_holding = false;
    bool m_at_line_start = true;
    bool m_cr = false;
};

class MboxWriter : public Writer {
public:
    explicit MboxWriter(Output& out) : m_out(out) {}
    ~MboxWriter() override {
        if (m_fd >= 0) ::close(m_fd);
    }

    common::Result<void> begin_folder(const FolderInfo& folder) override {
        std::vector<std::string> parents(folder.segments.begin(), folder.segments.end() - 1);
        auto dir = m_out.folder(parents);
        if (!dir) return dir.error();
        m_final = m_out.reserve(*dir, folder.segments.back(), ".mbox");
        m_tmp = m_out.temp_name(*dir);
        m_fd = ::open(m_tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0) return fail("create", m_tmp);
        return {};
    }

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        std::size_t mark = m_buf.size();
        std::string sender = info.header.sender.empty() ? "MAILER-DAEMON" : info.header.sender;
        for (auto& c : sender) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
        }
        std::time_t t = static_cast<std::time_t>(info.internal_date);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char date[64];
        std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
        m_buf += "From " + sender + " " + date + "\n";
        Quoter q(m_buf);
        auto fed = body.for_each_chunk([&](std::string_view chunk) -> common::Result<void> {
            q.feed(chunk);
            if (m_buf.size() > (4u << 20)) {
                if (auto f = flush(); !f) return f;
            }
            return {};
        });
        if (!fed) {
            // Only what was still in the buffer can be taken back; a partly flushed message
            // leaves the file in need of its end, which the next message's blank line gives.
            if (m_buf.size() >= mark) m_buf.resize(mark);
            return fed.error();
        }
        q.finish();
        m_buf += '\n';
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
    static common::Error fail(const char* what, const std::filesystem::path& p) {
        return common::make_error(std::string("cannot ") + what + " " + p.string() + ": " +
                                  std::strerror(errno));
    }
    Output& m_out;
    int m_fd = -1;
    std::filesystem::path m_tmp, m_final;
    std::string m_buf;
};

}  // namespace

std::unique_ptr<Writer> make_mbox_writer(Output& output) {
    return std::make_unique<MboxWriter>(output);
}

}  // namespace parcelo::formats
