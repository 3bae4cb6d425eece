/*
 * Draws pages with cairo and streams the PDF to a file descriptor. cairo passes its output to
 * write(), which gathers it in m_buffer until flush() sends it on. finish() has to come last: it
 * makes cairo hand over the rest and then empties the buffer.
 */
#include "formats/pdf_cairo_canvas.hpp"

#include <pango/pangocairo.h>

#include "formats/new_file.hpp"

namespace parcelo::formats::pdf {
namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;  // bytes gathered before one write

cairo_pdf_metadata_t cairo_key(Meta key) {
    switch (key) {
        case Meta::kTitle:
            return CAIRO_PDF_METADATA_TITLE;
        case Meta::kAuthor:
            return CAIRO_PDF_METADATA_AUTHOR;
        case Meta::kCreated:
            break;
    }
    return CAIRO_PDF_METADATA_CREATE_DATE;
}

}  // namespace

// The surface keeps `this` for its calls to write(), so the object must stay where it is.
CairoCanvas::CairoCanvas(int fd, PangoContext* context)
    : m_fd(fd),
      m_surface(
          cairo_pdf_surface_create_for_stream(&CairoCanvas::write, this, kPageWidth, kPageHeight)),
      m_cr(cairo_create(m_surface)) {
    m_buffer.reserve(kWriteBuffer);
    pango_cairo_update_context(m_cr, context);
}

CairoCanvas::~CairoCanvas() {
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
}

void CairoCanvas::metadata(Meta key, const std::string& value) {
    if (!value.empty()) cairo_pdf_surface_set_metadata(m_surface, cairo_key(key), value.c_str());
}

void CairoCanvas::line(PangoLayoutLine* line, double x, double y) {
    cairo_move_to(m_cr, x, y);
    pango_cairo_show_layout_line(m_cr, line);
}

void CairoCanvas::layout(PangoLayout* layout, double x, double y) {
    cairo_move_to(m_cr, x, y);
    pango_cairo_show_layout(m_cr, layout);
}

void CairoCanvas::rule(double x0, double x1, double y) {
    cairo_set_source_rgb(m_cr, 0.7, 0.7, 0.7);
    cairo_set_line_width(m_cr, 0.6);
    cairo_move_to(m_cr, x0, y);
    cairo_line_to(m_cr, x1, y);
    cairo_stroke(m_cr);
    // Back to black, or the text drawn after the rule would be grey too.
    cairo_set_source_rgb(m_cr, 0, 0, 0);
}

void CairoCanvas::new_page() { cairo_show_page(m_cr); }

common::Result<std::uint64_t> CairoCanvas::finish() {
    cairo_show_page(m_cr);
    cairo_surface_finish(m_surface);
    cairo_status_t st = cairo_surface_status(m_surface);
    // Flushed only after the surface is finished, as finishing it still calls write().
    if (st == CAIRO_STATUS_SUCCESS && !flush()) st = CAIRO_STATUS_WRITE_ERROR;
    if (st != CAIRO_STATUS_SUCCESS) {
        return common::make_error(std::string("cannot write the PDF: ") +
                                  cairo_status_to_string(st));
    }
    return m_written;
}

cairo_status_t CairoCanvas::write(void* self, const unsigned char* data, unsigned int length) {
    auto* me = static_cast<CairoCanvas*>(self);
    // Makes room first: with 262,000 bytes held, 200 more would pass 262,144, so the held ones are
    // written before the new ones are added.
    if (me->m_buffer.size() + length > kWriteBuffer && !me->flush()) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
    me->m_buffer.append(reinterpret_cast<const char*>(data), length);
    // Counts bytes taken in, not yet written; it is the file's size once the last flush has
    // succeeded.
    me->m_written += length;
    return CAIRO_STATUS_SUCCESS;
}

bool CairoCanvas::flush() {
    bool ok = write_all(m_fd, m_buffer);
    m_buffer.clear();
    return ok;
}

}  // namespace parcelo::formats::pdf
