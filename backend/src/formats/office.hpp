// What the office writers (DOC, DOCX, MSG) share: their per-message writer frame, the layout
// of a message as a document (header rows, body paragraphs, attachment names), and text as
// UTF-16 holds it. Their XML text: formats/markup_escape.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/message_file_writer.hpp"
#include "formats/writer_options.hpp"
#include "mime/document.hpp"

namespace parcelo::formats::office {

struct Paragraph {
    std::string text;     // UTF-8, no line breaks
    bool bullet = false;  // an item of a list
};

struct MessageLayout {
    std::string title;  // the subject, or "(no subject)"
    std::vector<std::pair<std::string, std::string>>
        header;  // label, value: From, To, Cc, Date, Subject
    std::vector<Paragraph> body;
    std::vector<std::string> attachments;  // "name (12 KB)"
};

MessageLayout layout_message(const mime::Document& doc, std::int64_t internal_date);

// Paragraphs of an HTML body: blocks and line breaks start paragraphs, list items become
// bullets, scripts and styles are dropped, entities decoded.
std::vector<Paragraph> html_paragraphs(std::string_view html);
// Paragraphs of a text body: one per line; empty lines kept as empty paragraphs.
std::vector<Paragraph> text_paragraphs(std::string_view text);

// UTF-8 to UTF-16 (malformed input is dropped).
std::u16string utf16(std::string_view s);
// UTF-8 to UTF-16LE bytes, as the binary formats store text (malformed input is dropped).
std::string utf16le(std::string_view s);

// The office writers' frame: the message parsed (bytes it cannot parse kept as text), then
// one file per message that subclasses write to an open descriptor. add_message is in
// office_parse.cpp (GMime); the rest needs no GMime.
class PerMessageWriter : public MessageFileWriter {
public:
    // `attachment_data`: the writer needs the attachments' bytes, not only their names.
    PerMessageWriter(Output& out, WriterOptions options, std::string extension,
                     bool attachment_data);

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override;
    // The file of a message parsed already as `doc` (used up as write_file says); `body` holds
    // the message's bytes. add_message parses, then comes here.
    common::Result<void> save_document(const MessageInfo& info, mime::Document& doc,
                                       const mime::Spool& body);

protected:
    // `doc` is the writer's to use up: it may move parts (an attachment's bytes) out of it.
    virtual common::Result<void> write_file(int fd, const MessageInfo& info, mime::Document& doc,
                                            const mime::Spool& body) = 0;
    const WriterOptions& options() const { return m_options; }

private:
    WriterOptions m_options;
    std::string m_extension;
    bool m_attachment_data;
};

}  // namespace parcelo::formats::office
