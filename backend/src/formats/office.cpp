// What the office writers (DOC, DOCX, MSG) share: a message laid out as a document (header
// rows, body paragraphs, attachment names), text as UTF-16 holds it, and the frame that writes
// one file per message.
#include "formats/office.hpp"

#include <algorithm>
#include <common/ascii.hpp>
#include <common/date_text.hpp>
#include <cstdio>

#include "formats/render_html.hpp"
#include "mime/utf8.hpp"

namespace parcelo::formats::office {
namespace {

// Whole KB are rounded to the nearest: 1536 bytes give (1536 + 512) / 1024 = 2 KB. Just under 1 MB
// this reads "1024 KB", since the unit is chosen before rounding.
std::string human_size(std::uint64_t n) {
    if (n < 1024) return std::to_string(n) + " bytes";
    if (n < 1024 * 1024) return std::to_string((n + 512) / 1024) + " KB";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
    return buf;
}

}  // namespace

// UTF-8 as UTF-16 units handed to `unit`; ASCII, most of mail, takes the short way.
template <class Unit>
void each_utf16_unit(std::string_view s, Unit unit) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            unit(c);
            ++i;
            continue;
        }
        // next_utf8 moves `i` on, also past malformed bytes; nothing else on this path does, so
        // the loop relies on it to end.
        const std::int32_t cp = mime::next_utf8(s, i);
        if (cp == mime::kBadUtf8) continue;
        if (cp >= 0x10000) {
            // Beyond U+FFFF a character takes a surrogate pair, high half first. U+1F600 less
            // 0x10000 is 0xF600: its top bits 0x3D give D83D, its low ten bits 0x200 give DE00.
            unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
}

std::u16string utf16(std::string_view s) {
    // A UTF-8 byte gives at most one unit: the room is made once, then trimmed.
    std::u16string out(s.size(), u'\0');
    std::size_t n = 0;
    each_utf16_unit(s, [&](char16_t u) { out[n++] = u; });
    out.resize(n);
    return out;
}

std::string utf16le(std::string_view s) {
    // Two bytes of room for each UTF-8 byte is the upper bound, reached by ASCII; the callback
    // writes without checking, so the room must be there first.
    std::string out(2 * s.size(), '\0');
    std::size_t n = 0;
    each_utf16_unit(s, [&](char16_t u) {
        // Low byte first whatever the machine's own order: U+20AC is stored as AC 20.
        out[n++] = static_cast<char>(u & 0xFF);
        out[n++] = static_cast<char>(u >> 8);
    });
    out.resize(n);
    return out;
}

std::vector<Paragraph> text_paragraphs(std::string_view text) {
    std::vector<Paragraph> out;
    std::size_t start = 0;
    // `<=` lets a text ending in a line break give one last empty line, and an empty text one
    // empty line. The loop at the end drops these: "a\n\nb\n" becomes "a", "" and "b", an empty
    // text no paragraphs.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        // On the last line `nl` is npos, which as a length takes all that is left.
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string clean(line);
        std::replace(clean.begin(), clean.end(), '\t', ' ');
        out.push_back({std::move(clean), false});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!out.empty() && common::trim(out.back().text).empty()) out.pop_back();
    return out;
}

std::vector<Paragraph> html_paragraphs(std::string_view html) {
    // One rule for HTML as text across the formats (render_html); its lines become
    // paragraphs and its "• " items bullets.
    std::vector<Paragraph> out;
    for (auto& p : text_paragraphs(html_to_text(html))) {
        std::string t(common::trim(p.text));
        // Unlike in a text body, blank lines are dropped here, between paragraphs too.
        if (t.empty()) continue;
        const std::string dot = "\xE2\x80\xA2 ";
        // The mark counts only with its blank and some text after it: trimming has already cut a
        // lone "• " to "•", which stays a plain paragraph.
        bool bullet = t.compare(0, dot.size(), dot) == 0;
        out.push_back({bullet ? std::string(common::trim(std::string_view(t).substr(dot.size())))
                              : std::move(t),
                       bullet});
    }
    return out;
}

MessageLayout layout_message(const mime::Document& doc, std::int64_t internal_date) {
    MessageLayout l;
    l.title = doc.subject.empty() ? "(no subject)" : doc.subject;
    l.header.emplace_back("From", mime::format_mailboxes(doc.from));
    l.header.emplace_back("To", mime::format_mailboxes(doc.to));
    if (!doc.cc.empty()) l.header.emplace_back("Cc", mime::format_mailboxes(doc.cc));
    if (!doc.bcc.empty()) l.header.emplace_back("Bcc", mime::format_mailboxes(doc.bcc));
    // Without a date of its own the message shows the caller's internal_date, at offset 0 because
    // no sender's offset is known.
    l.header.emplace_back("Date", doc.date ? common::mail_date(*doc.date, doc.date_offset_minutes)
                                           : common::mail_date(internal_date, 0));
    l.header.emplace_back("Subject", doc.subject);
    l.body = !doc.html.empty() ? html_paragraphs(doc.html) : text_paragraphs(doc.text);
    for (const auto& a : doc.attachments) {
        // Inline parts are not listed; the others appear by name and size only, as in "a.pdf (2
        // KB)".
        if (a.is_inline) continue;
        l.attachments.push_back(a.filename + " (" + human_size(a.size) + ")");
    }
    return l;
}

PerMessageWriter::PerMessageWriter(Output& out, WriterOptions options, std::string extension,
                                   bool attachment_data)
    : MessageFileWriter(out),
      m_options(std::move(options)),
      m_extension(std::move(extension)),
      m_attachment_data(attachment_data) {}

common::Result<void> PerMessageWriter::save_document(const MessageInfo& info, mime::Document& doc,
                                                     const mime::Spool& body) {
    // write_file may move parts out of `doc`, so the caller must not save or lay out the same
    // document again afterwards.
    auto w = save(info, m_extension, [&](int fd) { return write_file(fd, info, doc, body); });
    if (!w) {
        return common::make_error("cannot write " + m_extension + " file: " + w.error().message);
    }
    return {};
}

}  // namespace parcelo::formats::office
