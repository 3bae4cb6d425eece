// The program's own PDF writer, a canvas (pdf_canvas) for the layout: Pango places every
// glyph (pdf_renderer), this writes the glyphs into each page's content as codes of the fonts
// it embeds (pdf_font), and the file (pdf_file) goes to its descriptor whole at the end.
// It covers TrueType fonts drawn as they are; a font it cannot embed (colour bitmaps, font
// variations, a slant or boldness that fontconfig makes up) or a character no font has stops
// its drawing (drawing() turns false) before anything is written, and the caller draws the
// message on cairo instead.
#pragma once

#include <hb.h>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "formats/pdf_canvas.hpp"
#include "formats/pdf_file.hpp"
#include "formats/pdf_font.hpp"
#include "formats/pdf_renderer.hpp"

namespace parcelo::formats::pdf {

class Document final : public Canvas, RenderTarget {
public:
    // The PDF goes to `fd` at finish(); the caller closes it.
    explicit Document(int fd);
    ~Document() override;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    void metadata(Meta key, const std::string& value) override;
    void line(PangoLayoutLine* line, double x, double y) override;
    void layout(PangoLayout* layout, double x, double y) override;
    void rule(double x0, double x1, double y) override;
    void new_page() override;
    bool drawing() const override { return m_drawing; }
    common::Result<std::uint64_t> finish() override;

private:
    void glyph_run(const char* text, PangoGlyphItem* run, int x, int y,
                   const PangoColor* color) override;
    void rectangle(int x, int y, int width, int height, const PangoColor* color) override;

    // A font at one size as the pages use it; null when it cannot be embedded.
    struct Use {
        std::size_t font;  // in m_fonts, also its resource name /F<font>
        double size;       // points
    };
    const Use* use_of(PangoFont* font);
    // The glyphs of `run` that show one piece of text, in the order drawn.
    struct Cluster {
        std::size_t first = 0, last = 0;           // its glyphs, left to right
        std::size_t text_glyph = std::size_t(-1);  // the one that first stands for the text
        std::string_view text;
    };
    void find_clusters(const char* text, PangoGlyphItem* run);
    void begin_page();
    void end_page();
    void begin_text();
    void end_text();
    void set_font(const Use& use);
    void set_fill(const PangoColor* color);

    int m_fd;
    File m_file;
    std::uint32_t m_catalog, m_pages, m_resources, m_info;
    PangoRenderer* m_renderer;
    std::string m_content;  // of the page being drawn
    std::vector<std::uint32_t> m_page_objects;
    std::string m_info_entries;
    std::vector<std::unique_ptr<EmbeddedFont>> m_fonts;
    std::unordered_map<hb_face_t*, std::size_t> m_font_of_face;
    std::unordered_map<PangoFont*, std::unique_ptr<Use>> m_uses;  // each font held (a ref)
    std::vector<Cluster> m_clusters;                              // of the run being drawn
    std::vector<std::size_t> m_cluster_of;                        // for each of its glyphs
    bool m_drawing = true;
    bool m_in_text = false;
    const Use* m_text_use = nullptr;
    std::array<unsigned, 3> m_fill{0, 0, 0};
};

}  // namespace parcelo::formats::pdf
