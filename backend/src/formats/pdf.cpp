/*
 * Writes each message as one PDF. add_message parses the body, fills a temporary file and queues
 * it for its final name only when that worked. In between, render builds the blocks once and draws
 * them on the program's own canvas, or on cairo's when the first gives up; both go through the
 * same draw. Embedding comes after the drawing, because it needs the size of the finished PDF.
 */
#include "formats/pdf.hpp"

#include <common/date_text.hpp>

#include "formats/message_file_writer.hpp"
#include "formats/new_file.hpp"
#include "formats/pdf_cairo_canvas.hpp"
#include "formats/pdf_document.hpp"
#include "formats/pdf_embed.hpp"
#include "formats/pdf_fonts.hpp"
#include "formats/pdf_html.hpp"
#include "formats/pdf_layout.hpp"
#include "formats/render_html.hpp"
#include "formats/safe_name.hpp"

namespace parcelo::formats {
namespace {

// Empty without a date; both canvases skip an empty metadata value, so the PDF then has no
// creation date.
std::string pdf_date(const mime::Document& doc) {
    if (!doc.date) return {};
    return common::w3c_date(*doc.date);
}

// The header block: the subject large, then one "Label:  value" paragraph per field.
std::vector<pdf::Block> header_blocks(const mime::Document& doc) {
    std::vector<pdf::Block> out;
    pdf::Paragraph subject;
    // The placeholder is for the page alone: the title metadata takes the subject itself and is
    // left out when that is empty.
    subject.text = pdf::printable(doc.subject.empty() ? "(no subject)" : doc.subject);
    subject.style = pdf::kBold;
    subject.scale = 1.5;
    out.emplace_back(std::move(subject));
    auto field = [&](const char* label, const std::string& value) {
        if (value.empty()) return;
        pdf::Paragraph p;
        // Only the subject is in `out` when the first shown field arrives, so that field gets the
        // wide gap of 8 points, be it "From:" or, in a message with no addresses, "Date:"; the
        // later ones get 2.
        p.space_before = out.size() == 1 ? 8 : 2;
        p.append(label, pdf::kBold);
        p.append("  " + pdf::printable(value), pdf::kPlain);
        out.emplace_back(std::move(p));
    };
    field("From:", mime::format_mailboxes(doc.from));
    field("To:", mime::format_mailboxes(doc.to));
    field("Cc:", mime::format_mailboxes(doc.cc));
    field("Bcc:", mime::format_mailboxes(doc.bcc));
    field("Date:", display_date(doc));
    std::string names;
    for (const mime::Part* p : listed_attachments(doc)) {
        if (!names.empty()) names += ", ";
        names += p->filename + " (" + display_size(p->size) + ")";
    }
    field("Attachments:", names);
    return out;
}

// The HTML body when there is one and it shows something, else the text body.
std::vector<pdf::Block> body_blocks(const mime::Document& doc) {
    if (!doc.html.empty()) {
        // The PDF shows no pictures: a cid: picture keeps its place (and its alternative text).
        auto keep_cid = [](std::string_view id) { return "cid:" + std::string(id); };
        auto blocks = pdf::html_blocks(sanitize_html(doc.html, keep_cid));
        if (!blocks.empty()) return blocks;
    }
    return pdf::text_blocks(body_text(doc));
}

class PdfWriter : public MessageFileWriter {
public:
    PdfWriter(Output& out, const WriterOptions& options)
        : MessageFileWriter(out), m_options(options) {}

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        bool embed = m_options.include_attachments;
        // The attachments' bytes are asked for only when they will be embedded; the header block
        // needs just names and sizes.
        auto doc = mime::parse_document(body, mime::ParseOptions{.attachment_data = embed});
        if (!doc) return doc.error();
        std::filesystem::path tmp = output().temp_name(dir());
        auto filled = fill_new_file(tmp, [&](int fd) -> common::Result<void> {
            auto size = render(*doc, fd);
            if (!size) return size.error();
            if (!embed) return {};
            return pdf::embed_files(fd, tmp, *size, embedded(*doc));
        });
        // Leaves before name_later, so a PDF that failed is not queued for a final name.
        if (!filled) return filled;
        name_later(tmp, info, ".pdf");
        return {};
    }

private:
    // Our own writer draws the message unless it meets a font it cannot embed; then cairo
    // draws it all again.
    common::Result<std::uint64_t> render(const mime::Document& doc, int fd) {
        PangoContext* context = pdf::thread_context();
        // Built once, outside both canvases, and passed on as const, so a second drawing starts
        // from the same blocks.
        auto header = header_blocks(doc), body = body_blocks(doc);
        {
            // Its own canvas writes to `fd` only in finish(), so giving it up leaves nothing in
            // the file for cairo to collide with.
            pdf::Document own(fd);
            draw(own, context, doc, header, body);
            // Asked after the whole drawing, since any run of text may be the one that cannot be
            // embedded; finish() must not be called once this is false.
            if (own.drawing()) return own.finish();
        }
        pdf::CairoCanvas cairo(fd, context);
        draw(cairo, context, doc, header, body);
        return cairo.finish();
    }

    static void draw(pdf::Canvas& canvas, PangoContext* context, const mime::Document& doc,
                     const std::vector<pdf::Block>& header, const std::vector<pdf::Block>& body) {
        canvas.metadata(pdf::Meta::kTitle, pdf::printable(doc.subject));
        canvas.metadata(pdf::Meta::kAuthor, pdf::printable(mime::format_mailboxes(doc.from)));
        canvas.metadata(pdf::Meta::kCreated, pdf_date(doc));
        pdf::Layout pdf(canvas, context);
        pdf.blocks(header);
        pdf.space(4);
        pdf.rule(12);
        pdf.blocks(body);
    }

    // Every part the message carries, the inline pictures too: the pages do not show them.
    static std::vector<pdf::EmbeddedFile> embedded(const mime::Document& doc) {
        std::vector<pdf::EmbeddedFile> files;
        for (const auto& part : doc.attachments) {
            files.push_back({safe_component(part.filename), part.content_type, part.data});
        }
        return files;
    }

    // A copy, so the writer does not depend on how long the caller keeps its options.
    WriterOptions m_options;
};

}  // namespace

std::unique_ptr<Writer> make_pdf_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<PdfWriter>(output, options);
}

}  // namespace parcelo::formats
