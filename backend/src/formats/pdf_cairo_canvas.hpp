// The canvas on cairo's PDF surface, the file written as it goes.
#pragma once

#include <cairo-pdf.h>

#include <string>

#include "formats/pdf_canvas.hpp"

namespace parcelo::formats::pdf {

class CairoCanvas final : public Canvas {
public:
    // The PDF goes to `fd`, which the caller closes; `context` is brought up to the surface's
    // font options.
    CairoCanvas(int fd, PangoContext* context);
    ~CairoCanvas() override;
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    void metadata(Meta key, const std::string& value) override;
    void line(PangoLayoutLine* line, double x, double y) override;
    void layout(PangoLayout* layout, double x, double y) override;
    void rule(double x0, double x1, double y) override;
    void new_page() override;
    common::Result<std::uint64_t> finish() override;

private:
    // cairo hands over its output a few bytes at a time: gathered in m_buffer, written in
    // large pieces.
    static cairo_status_t write(void* self, const unsigned char* data, unsigned int length);
    bool flush();

    int m_fd;
    std::string m_buffer;
    std::uint64_t m_written = 0;
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

}  // namespace parcelo::formats::pdf
