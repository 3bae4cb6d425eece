// A Pango renderer that draws nothing itself: it hands each run of glyphs (with the text it
// shows) and each filled rectangle (underlines, strike-through lines) to a target, in Pango
// units of the page, y going down. Pango's own line drawing places the runs and the lines.
#pragma once

#include <pango/pango.h>

namespace parcelo::formats::pdf {

class RenderTarget {
public:
    virtual ~RenderTarget() = default;
    // The glyphs of `run`, the left end of their baseline at (x, y); `text` is the layout's
    // text that run->item indexes; `color` null for the default (black).
    virtual void glyph_run(const char* text, PangoGlyphItem* run, int x, int y,
                           const PangoColor* color) = 0;
    virtual void rectangle(int x, int y, int width, int height, const PangoColor* color) = 0;
};

// A new renderer drawing onto `target`, which outlives it; free it with g_object_unref.
PangoRenderer* new_renderer(RenderTarget& target);

}  // namespace parcelo::formats::pdf
