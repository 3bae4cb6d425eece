// Draws blocks (pdf_blocks) down A4 pages with Pango on cairo's PDF surface, starting a new
// page when the next line or table row does not fit. A long paragraph is laid out a few
// kilobytes at a time, each piece's last line carried into the next, so its cost stays linear
// in its length (Pango's line breaking of one huge paragraph is not).
#pragma once

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <common/result.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/pdf_blocks.hpp"

namespace parcelo::formats::pdf {

class Layout {
public:
    // The PDF goes to `fd`, which the caller closes; the fonts are the thread's (pdf_fonts).
    explicit Layout(int fd);
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    void metadata(cairo_pdf_metadata_t key, const std::string& value);

    void blocks(const std::vector<Block>& blocks);
    void paragraph(const Paragraph& p);
    void grid(const Grid& g);
    // A thin line across the text width, then `space_after` points.
    void rule(double space_after);
    void space(double points) { m_y += points; }

    // Ends the document; how many bytes the file now holds.
    common::Result<std::uint64_t> finish();

private:
    // cairo hands over its output a few bytes at a time: gathered in m_buffer, written in
    // large pieces.
    static cairo_status_t write(void* self, const unsigned char* data, unsigned int length);
    bool flush();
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

    int m_fd;
    std::string m_buffer;
    std::uint64_t m_written = 0;
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
    PangoContext* m_context;  // the thread's
    double m_y;
};

}  // namespace parcelo::formats::pdf
