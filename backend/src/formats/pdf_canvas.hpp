// What the PDF layout (pdf_layout) draws on: A4 pages in points, the origin at the top left
// and y going down. Two of them: the program's own PDF writer (pdf_document), which covers the
// fonts mail text is set in, and cairo's PDF surface (pdf_cairo_canvas), which draws every
// font Pango can lay out and takes the messages the first cannot.
#pragma once

#include <pango/pango.h>

#include <common/result.hpp>
#include <cstdint>
#include <string>

namespace parcelo::formats::pdf {

// A4 in PDF points.
constexpr double kPageWidth = 595.276, kPageHeight = 841.89;

enum class Meta { kTitle, kAuthor, kCreated };

class Canvas {
public:
    virtual ~Canvas() = default;

    // Document information; `created` is a W3C date-time ("2021-06-01T10:00:00+02:00").
    virtual void metadata(Meta key, const std::string& value) = 0;
    // One line of a layout, the left end of its baseline at (x, y).
    virtual void line(PangoLayoutLine* line, double x, double y) = 0;
    // A whole layout, its top left corner at (x, y).
    virtual void layout(PangoLayout* layout, double x, double y) = 0;
    // A thin grey line from (x0, y) to (x1, y).
    virtual void rule(double x0, double x1, double y) = 0;
    virtual void new_page() = 0;
    // False once it was asked to draw what it cannot: the rest of the drawing is of no use.
    virtual bool drawing() const { return true; }
    // Ends the last page and the document; how many bytes the file now holds.
    virtual common::Result<std::uint64_t> finish() = 0;
};

}  // namespace parcelo::formats::pdf
