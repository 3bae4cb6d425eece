/*
 * Draws each message as an A4 PDF. PdfWriter parses the message and hands a render callback to the
 * base class's save, which supplies the descriptor to draw into. render then builds a PdfDocument
 * and stacks header fields, a rule and the body from top to bottom; the blocks share m_y, the
 * height where the next one starts. Cairo sends the finished bytes back through a write callback
 * to that descriptor. finish must come last, because it completes the file and is the only place
 * where a drawing or write error is reported.
 */
#include "formats/pdf.hpp"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <ctime>

#include "formats/message_file_writer.hpp"
#include "formats/render_html.hpp"

namespace parcelo::formats {
namespace {

// A4 in PDF points, 2 cm margins.
constexpr double kPageWidth = 595.276, kPageHeight = 841.89, kMargin = 56.7;
// Paragraphs are laid out this many lines at a time, so a huge body never makes one huge layout.
constexpr std::size_t kLinesPerLayout = 80;

// Characters that no font draws and that would show as boxes: C0 and C1 controls (tabs and
// line feeds stay), and the carriage return of CRLF.
std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
        // U+0080 to U+009F are two bytes in UTF-8, C2 80 to C2 9F, so both are skipped together.
        // C2 A0, the no-break space, is outside the range and stays.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

// Mail text must pass through here before it is joined with tags: a bare "&" or "<" would make
// Pango reject the whole markup string. GLib allocates the result, so it is copied and freed with
// g_free.
std::string markup_escape(std::string_view s) {
    gchar* e = g_markup_escape_text(s.data(), static_cast<gssize>(s.size()));
    std::string out(e);
    g_free(e);
    return out;
}

// Owns one PDF file being drawn: lays out blocks of text down the page and starts a new page
// when the next line does not fit.
class PdfDocument {
public:
    // `fd` is the new file the PDF goes to; the caller closes it.
    PdfDocument(PangoFontMap* fonts, int fd)
        : m_fd(fd),
          m_surface(cairo_pdf_surface_create_for_stream(&PdfDocument::write, this, kPageWidth,
                                                        kPageHeight)),
          m_cr(cairo_create(m_surface)),
          m_context(pango_font_map_create_context(fonts)) {
        // The context comes from the font map, not from m_cr, so it has to be given the surface's
        // font options and transformation before any layout uses it.
        pango_cairo_update_context(m_cr, m_context);
        // One Pango point is one PDF point.
        pango_cairo_context_set_resolution(m_context, 72.0);
        m_y = kMargin;
    }
    // Destroying a surface that finish() never reached makes cairo finish it here, which can still
    // call write() with this object. The descriptor must therefore stay open until the destructor
    // has run.
    ~PdfDocument() {
        g_object_unref(m_context);
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    // The surface keeps `this` as its stream argument, so the object must stay at one address; a
    // copy would also release the same cairo and Pango objects twice.
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    void metadata(cairo_pdf_metadata_t key, const std::string& value) {
        if (!value.empty()) cairo_pdf_surface_set_metadata(m_surface, key, value.c_str());
    }

    // `text` is Pango markup when `markup`, else plain text.
    void block(const std::string& text, bool markup, const char* font, double space_after) {
        PangoLayout* layout = pango_layout_new(m_context);
        PangoFontDescription* desc = pango_font_description_from_string(font);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        // Pango measures in 1/PANGO_SCALE of a point: 595.276 - 2 * 56.7 = 481.876 points, times
        // 1024, gives 493441 units.
        pango_layout_set_width(layout, static_cast<int>((kPageWidth - 2 * kMargin) * PANGO_SCALE));
        // Breaks between words, and inside a word only when it is wider than the line, as a long
        // web address can be.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (markup) {
            pango_layout_set_markup(layout, text.c_str(), -1);
        } else {
            pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        }
        place(layout);
        g_object_unref(layout);
        // This may move m_y below the bottom margin; the next block or rule then starts a new page
        // by its own check.
        m_y += space_after;
    }

    // A thin rule across the text width.
    void rule(double space_after) {
        if (m_y + 1 > kPageHeight - kMargin) new_page();
        cairo_set_source_rgb(m_cr, 0.7, 0.7, 0.7);
        cairo_set_line_width(m_cr, 0.6);
        cairo_move_to(m_cr, kMargin, m_y);
        cairo_line_to(m_cr, kPageWidth - kMargin, m_y);
        cairo_stroke(m_cr);
        // Text is drawn in the current colour, so black is restored after the grey line.
        cairo_set_source_rgb(m_cr, 0, 0, 0);
        m_y += space_after;
    }

    common::Result<void> finish() {
        cairo_show_page(m_cr);
        cairo_surface_finish(m_surface);
        // The status is read only after the surface is finished, since cairo may hold back output
        // until then. An earlier failure is still seen, because a surface keeps its first error.
        cairo_status_t st = cairo_surface_status(m_surface);
        if (st != CAIRO_STATUS_SUCCESS) {
            return common::make_error(std::string("cannot write the PDF: ") +
                                      cairo_status_to_string(st));
        }
        return {};
    }

private:
    static cairo_status_t write(void* self, const unsigned char* data, unsigned int length) {
        std::string_view bytes(reinterpret_cast<const char*>(data), length);
        return write_all(static_cast<PdfDocument*>(self)->m_fd, bytes) ? CAIRO_STATUS_SUCCESS
                                                                       : CAIRO_STATUS_WRITE_ERROR;
    }

    void new_page() {
        cairo_show_page(m_cr);
        m_y = kMargin;
    }

    // Draws a layout line by line from m_y. Line positions count from the top of the layout;
    // `shift` is the part left on earlier pages and `origin` is where the rest begins on this
    // page. For example, with origin 56.7 a line at 728 to 742 would end at 798.7, past the limit
    // of 785.19, so shift becomes 728 and the line lands at 56.7 on a new page; the next one
    // starts at 70.7.
    void place(PangoLayout* layout) {
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        double shift = 0;  // layout units already placed on earlier pages
        double origin = m_y;
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            double top = logical.y / double(PANGO_SCALE) - shift;
            double bottom = (logical.y + logical.height) / double(PANGO_SCALE) - shift;
            // The second test keeps a line that is already at the top of a page where it is;
            // without it, a line taller than the page would leave a blank page before it.
            if (origin + bottom > kPageHeight - kMargin && origin + top > kMargin) {
                new_page();
                shift = logical.y / double(PANGO_SCALE);
                origin = kMargin;
                top = 0;
                bottom = logical.height / double(PANGO_SCALE);
            }
            // Cairo places a line by its baseline, not by its top edge.
            double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE) - shift;
            cairo_move_to(m_cr, kMargin + logical.x / double(PANGO_SCALE), origin + baseline);
            pango_cairo_show_layout_line(m_cr, pango_layout_iter_get_line_readonly(it));
            m_y = origin + bottom;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    }

    int m_fd;
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
    PangoContext* m_context;
    double m_y;
};

// The date in UTC in the ISO 8601 form cairo takes, such as "1970-01-01T00:00:00Z" for 0. Without
// a date the result is empty and metadata() sets nothing.
std::string pdf_date(const mime::Document& doc) {
    if (!doc.date) return {};
    std::time_t t = static_cast<std::time_t>(*doc.date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

class PdfWriter : public MessageFileWriter {
public:
    PdfWriter(Output& out, const WriterOptions& options)
        : MessageFileWriter(out), m_options(options), m_fonts(pango_cairo_font_map_new()) {}
    ~PdfWriter() override { g_object_unref(m_fonts); }

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        // Only the names and sizes of attachments are printed, so their contents are not asked
        // for.
        auto doc = mime::parse_document(body, mime::ParseOptions{.attachment_data = false});
        if (!doc) return doc.error();
        return save(info, ".pdf", [&](int fd) { return render(*doc, fd); });
    }

private:
    common::Result<void> render(const mime::Document& doc, int fd) {
        PdfDocument pdf(m_fonts, fd);
        pdf.metadata(CAIRO_PDF_METADATA_TITLE, printable(doc.subject));
        pdf.metadata(CAIRO_PDF_METADATA_AUTHOR, printable(mime::format_mailboxes(doc.from)));
        pdf.metadata(CAIRO_PDF_METADATA_CREATE_DATE, pdf_date(doc));
        const char* font = "Noto Sans 10";
        // The placeholder appears on the page only; the title metadata above stays unset for an
        // empty subject.
        std::string subject = doc.subject.empty() ? "(no subject)" : doc.subject;
        pdf.block("<b>" + markup_escape(printable(subject)) + "</b>", true, "Noto Sans 15", 8);
        auto field = [&](const char* label, const std::string& value) {
            if (value.empty()) return;
            pdf.block(std::string("<b>") + label + "</b>  " + markup_escape(printable(value)), true,
                      font, 2);
        };
        field("From:", mime::format_mailboxes(doc.from));
        field("To:", mime::format_mailboxes(doc.to));
        field("Cc:", mime::format_mailboxes(doc.cc));
        field("Bcc:", mime::format_mailboxes(doc.bcc));
        field("Date:", display_date(doc));
        auto listed = listed_attachments(doc);
        if (!listed.empty()) {
            std::string names;
            for (const mime::Part* p : listed) {
                if (!names.empty()) names += ", ";
                names += p->filename + " (" + display_size(p->size) + ")";
            }
            field("Attachments:", names);
        }
        pdf.rule(12);
        // The body a few lines at a time; each piece breaks across pages line by line.
        std::string text = printable(body_text(doc));
        std::size_t start = 0, lines = 0;
        // i runs one past the last character so that the end of the text closes the last piece:
        // 200 lines give pieces of 80, 80 and 40. The line feed at a cut is dropped, because the
        // next block starts on a new line anyway.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '\n') continue;
            if (++lines < kLinesPerLayout && i < text.size()) continue;
            std::string piece = text.substr(start, i - start);
            if (!piece.empty()) pdf.block(piece, false, font, 0);
            start = i + 1;
            lines = 0;
        }
        return pdf.finish();
    }

    WriterOptions m_options;
    PangoFontMap* m_fonts;  // one per writer: Pango's default font map belongs to its thread
};

}  // namespace

std::unique_ptr<Writer> make_pdf_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<PdfWriter>(output, options);
}

}  // namespace parcelo::formats
