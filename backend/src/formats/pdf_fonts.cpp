#include "formats/pdf_fonts.hpp"

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <mutex>

namespace parcelo::formats::pdf {
namespace {

// Fontconfig's configuration is process-wide; loading it once before any thread makes a font
// map spares them racing to load it each on its own.
void init_fontconfig() {
    static std::once_flag once;
    std::call_once(once, [] { FcInit(); });
}

class ThreadFonts {
public:
    ThreadFonts() : m_map((init_fontconfig(), pango_cairo_font_map_new())) {
        m_context = pango_font_map_create_context(m_map);
        pango_cairo_context_set_resolution(m_context, 72.0);
        // The font options of a PDF page (no hinting, positions as laid out), whichever
        // canvas draws: layouts come out the same on both.
        cairo_surface_t* page = cairo_pdf_surface_create_for_stream(nullptr, nullptr, 1, 1);
        cairo_t* cr = cairo_create(page);
        pango_cairo_update_context(cr, m_context);
        cairo_destroy(cr);
        cairo_surface_destroy(page);
    }
    ~ThreadFonts() {
        g_object_unref(m_context);
        g_object_unref(m_map);
    }
    ThreadFonts(const ThreadFonts&) = delete;
    ThreadFonts& operator=(const ThreadFonts&) = delete;

    PangoContext* context() const { return m_context; }

private:
    PangoFontMap* m_map;
    PangoContext* m_context;
};

}  // namespace

PangoContext* thread_context() {
    thread_local ThreadFonts fonts;
    return fonts.context();
}

}  // namespace parcelo::formats::pdf
