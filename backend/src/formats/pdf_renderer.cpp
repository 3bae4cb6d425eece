#include "formats/pdf_renderer.hpp"

namespace parcelo::formats::pdf {
namespace {

struct TargetRenderer {
    PangoRenderer parent;
    RenderTarget* target;
};

struct TargetRendererClass {
    PangoRendererClass parent_class;
};

G_DEFINE_TYPE(TargetRenderer, target_renderer, PANGO_TYPE_RENDERER)

TargetRenderer* self(PangoRenderer* r) { return reinterpret_cast<TargetRenderer*>(r); }

void draw_glyph_item(PangoRenderer* r, const char* text, PangoGlyphItem* run, int x, int y) {
    self(r)->target->glyph_run(text, run, x, y,
                               pango_renderer_get_color(r, PANGO_RENDER_PART_FOREGROUND));
}

void draw_rectangle(PangoRenderer* r, PangoRenderPart part, int x, int y, int width, int height) {
    const PangoColor* color = pango_renderer_get_color(r, part);
    if (!color) color = pango_renderer_get_color(r, PANGO_RENDER_PART_FOREGROUND);
    self(r)->target->rectangle(x, y, width, height, color);
}

// The layouts drawn here ask for no wavy error lines and no shapes; should one come, it is
// left out rather than drawn wrongly.
void draw_error_underline(PangoRenderer*, int, int, int, int) {}
void draw_trapezoid(PangoRenderer*, PangoRenderPart, double, double, double, double, double,
                    double) {}

void target_renderer_class_init(TargetRendererClass* klass) {
    PangoRendererClass* renderer = PANGO_RENDERER_CLASS(klass);
    renderer->draw_glyph_item = draw_glyph_item;
    renderer->draw_rectangle = draw_rectangle;
    renderer->draw_error_underline = draw_error_underline;
    renderer->draw_trapezoid = draw_trapezoid;
}

void target_renderer_init(TargetRenderer* r) { r->target = nullptr; }

}  // namespace

PangoRenderer* new_renderer(RenderTarget& target) {
    auto* r = static_cast<TargetRenderer*>(g_object_new(target_renderer_get_type(), nullptr));
    r->target = &target;
    return PANGO_RENDERER(r);
}

}  // namespace parcelo::formats::pdf
