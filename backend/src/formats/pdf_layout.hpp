// Draws blocks (pdf_blocks) down A4 pages of a canvas (pdf_canvas) with Pango, starting a new
// page when the next line or table row does not fit. A long paragraph is laid out a few
// kilobytes at a time, each piece's last line carried into the next, so its cost stays linear
// in its length (Pango's line breaking of one huge paragraph is not).
#pragma once

#include <pango/pango.h>

#include <memory>
#include <vector>

#include "formats/pdf_blocks.hpp"
#include "formats/pdf_canvas.hpp"

namespace parcelo::formats::pdf {

class Layout {
public:
    // Lays out with the fonts of `context` (the thread's: pdf_fonts) onto `canvas`.
    Layout(Canvas& canvas, PangoContext* context);
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    void blocks(const std::vector<Block>& blocks);
    void paragraph(const Paragraph& p);
    void grid(const Grid& g);
    // A thin line across the text width, then `space_after` points.
    void rule(double space_after);
    void space(double points) { m_y += points; }

private:
    void new_page();
    struct Unref {
        void operator()(PangoLayout* l) const { g_object_unref(l); }
    };
    using LayoutPtr = std::unique_ptr<PangoLayout, Unref>;
    // A grid cell laid out on one line to find its column's width; drawn as it is when the
    // column is as wide (null when not kept).
    struct Measured {
        LayoutPtr layout;
        double width = 0;
    };

    LayoutPtr make_layout(const Paragraph& p, std::size_t begin, std::size_t end, std::size_t& run,
                          double width);
    // p.text[begin, end) wrapped at `width`.
    LayoutPtr wrapped_layout(const Paragraph& p, std::size_t begin, std::size_t end,
                             std::size_t& run, double width);
    // p.text up to `end` on one line.
    Measured measure(const Paragraph& p, std::size_t end);
    // Draws the first `lines` lines of `layout` (all when npos) with its left edge at `x`, the
    // very first line `first_shift` points further left.
    void place(PangoLayout* layout, double x, double first_shift, std::size_t lines);
    // Fills `measured` with the grid's cells as they were measured, row by row.
    std::vector<double> column_widths(const Grid& g, double avail,
                                      std::vector<std::vector<Measured>>& measured);
    bool row(const std::vector<Paragraph>& cells, std::vector<Measured>& measured,
             const std::vector<double>& widths, double x);

    Canvas& m_canvas;
    PangoContext* m_context;
    double m_y;
};

}  // namespace parcelo::formats::pdf
