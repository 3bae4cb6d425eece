// The office writers' way in from the backup job: the message parsed with GMime (mime/document),
// then saved by PerMessageWriter::save_document. Apart from office.cpp, which needs no GMime and
// builds for Windows too (windows/CMakeLists.txt).
#include "formats/office.hpp"

namespace parcelo::formats::office {

common::Result<void> PerMessageWriter::add_message(const MessageInfo& info, mime::Spool& body) {
    mime::ParseOptions parse;
    parse.attachment_data = m_attachment_data;
    auto doc = mime::parse_document(body, parse);
    if (!doc) {
        // Bytes GMime makes no message of (a bare digest body, a header line starting with a
        // blank) are still what the server holds: keep them as the text of an empty message.
        std::string raw;
        auto read = body.for_each_chunk([&](std::string_view chunk) -> common::Result<void> {
            raw.append(chunk);
            return {};
        });
        if (!read) return common::make_error("cannot read the message: " + read.error().message);
        mime::Document plain;
        plain.text = mime::to_utf8(raw, "");
        doc = std::move(plain);
    }
    return save_document(info, *doc, body);
}

}  // namespace parcelo::formats::office
