// The PDF writer's files read back by programs nobody here wrote: pdftotext (words and their
// boxes) for the laid-out body, pdffonts for the fonts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/pdf.hpp"
#include "formats_doc_support.hpp"

namespace parcelo::formats {
namespace {

namespace fs = std::filesystem;
using namespace doc_test;
using nlohmann::json;

// A MIME part: its header lines (CRLF-ended) and its body.
std::string part(const std::string& headers, const std::string& body) {
    return headers + "\r\n" + body + "\r\n";
}

// A message with `headers` (Subject and the like) whose body is `parts` in a multipart of
// `kind` ("mixed", "alternative"); a single part is the whole body.
std::string message(const std::string& headers, const std::vector<std::string>& parts,
                    const std::string& kind = "mixed") {
    std::string m =
        "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\n"
        "Date: Tue, 1 Jun 2021 10:00:00 +0200\r\nMIME-Version: 1.0\r\n" +
        headers;
    if (parts.size() == 1) return m + parts[0];
    m += "Content-Type: multipart/" + kind + "; boundary=\"=B=\"\r\n\r\n";
    for (const auto& p : parts) m += "--=B=\r\n" + p;
    return m + "--=B=--\r\n";
}

std::string html_part(const std::string& html) {
    return part("Content-Type: text/html; charset=utf-8\r\n", html);
}

struct PdfFixture : Fixture {
    // Saves one message with a PDF writer of `options`; the PDF it made.
    fs::path pdf_of(const std::string& m, const WriterOptions& options = {}) {
        auto w = make_pdf_writer(*out, options);
        EXPECT_EQ(save(*w, {m}), std::vector<bool>{true});
        auto pdfs = files(folder(), ".pdf");
        EXPECT_EQ(pdfs.size(), 1u);
        return pdfs.empty() ? fs::path() : pdfs[0];
    }
};

// The `nth` word (from 0) that reads `text` exactly; null when there is none.
const json* word(const json& words, const std::string& text, int nth = 0) {
    for (const auto& w : words) {
        if (w["text"] == text && nth-- == 0) return &w;
    }
    return nullptr;
}

double height(const json& w) { return w["y1"].get<double>() - w["y0"].get<double>(); }

TEST_F(PdfFixture, RendersTheHtmlBodyWithItsStructure) {
    std::string html =
        "<html><head><style>p { color: red }</style><script>alert(1)</script></head><body>"
        "<h1>Quarterly report</h1>"
        "<p>First paragraph with <b>bold</b> and <a href=\"https://ok.example/path\">the "
        "portal</a>.</p><p onclick=\"alert(2)\">Second paragraph.</p>"
        "<ul><li>Apples</li><li>Pears</li></ul><ol><li>Wash</li><li>Dry</li></ol>"
        "<blockquote>Quoted words</blockquote>"
        "<table><tr><th>Fruit</th><th>Count</th><th>Price</th></tr>"
        "<tr><td>Apples</td><td>3</td><td>1.20</td></tr>"
        "<tr><td>Cherries</td><td>12</td><td>4.50</td></tr></table>"
        "<img src=\"http://127.0.0.1:9/track.png\" alt=\"\"><p>Last words &amp; more</p>"
        "</body></html>";
    fs::path pdf = pdf_of(message(
        "Subject: both\r\n",
        {part("Content-Type: text/plain\r\n", "PLAIN VERSION of the mail"), html_part(html)},
        "alternative"));
    std::string text = run("pdftotext -layout " + quote(pdf) + " -");
    for (const char* gone : {"PLAIN VERSION", "alert", "color"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    }
    for (const char* want : {"Quarterly report", "the portal (https://ok.example/path).",
                             "• Apples", "• Pears", "1. Wash", "2. Dry", "Last words & more"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }

    json words = check("pdfwords", pdf);
    ASSERT_TRUE(words.is_array());
    const json *heading = word(words, "Quarterly"), *first = word(words, "First"),
               *second = word(words, "Second"), *quoted = word(words, "Quoted");
    ASSERT_TRUE(heading && first && second && quoted) << words.dump();
    EXPECT_GT(height(*heading), 1.3 * height(*first));
    EXPECT_GT((*second)["y0"], (*first)["y1"]);
    EXPECT_GT((*quoted)["x0"].get<double>(), (*first)["x0"].get<double>() + 10);
    // The table's rows are lines, its columns line up.
    const json *fruit = word(words, "Fruit"), *count = word(words, "Count"),
               *price = word(words, "Price"), *cherries = word(words, "Cherries"),
               *twelve = word(words, "12"), *price2 = word(words, "4.50");
    ASSERT_TRUE(fruit && count && price && cherries && twelve && price2) << words.dump();
    for (const json* w : {count, price}) EXPECT_NEAR((*w)["y0"], (*fruit)["y0"], 1.0);
    for (const json* w : {twelve, price2}) EXPECT_NEAR((*w)["y0"], (*cherries)["y0"], 1.0);
    EXPECT_LT((*fruit)["x1"], (*count)["x0"]);
    EXPECT_LT((*count)["x1"], (*price)["x0"]);
    EXPECT_NEAR((*twelve)["x0"], (*count)["x0"], 1.0);
    EXPECT_NEAR((*price2)["x0"], (*price)["x0"], 1.0);
    EXPECT_GT((*cherries)["y0"], (*fruit)["y1"]);
}

// Whether pdffonts lists a monospaced font among the fonts `pdf` embeds.
bool has_mono_font(const fs::path& pdf) {
    return run("pdffonts " + quote(pdf)).find("Mono") != std::string::npos;
}

TEST_F(PdfFixture, CodeAndPreformattedTextAreMonospaced) {
    struct Case {
        const char* html;
        bool mono;
    } cases[] = {
        {"<pre>a   b\n    indented</pre>", true},
        {"<p>Call <code>make_pdf_writer()</code> here</p>", true},
        {"<p>Type <tt>ls -l</tt> now</p>", true},
        {"<p>Nothing but <b>prose</b></p>", false},
    };
    for (const auto& c : cases) {
        fs::path pdf = pdf_of(message("Subject: code\r\n", {html_part(c.html)}));
        EXPECT_EQ(has_mono_font(pdf), c.mono) << c.html << "\n" << run("pdffonts " + quote(pdf));
        fs::remove(pdf);
    }
    // <pre> keeps its lines and its leading blanks.
    fs::path pdf = pdf_of(message("Subject: pre\r\n", {html_part(cases[0].html)}));
    json words = check("pdfwords", pdf);
    const json *a = word(words, "a"), *indented = word(words, "indented");
    ASSERT_TRUE(a && indented) << words.dump();
    EXPECT_GT((*indented)["y0"], (*a)["y1"]);
    EXPECT_GT((*indented)["x0"].get<double>(), (*a)["x0"].get<double>() + 10);
}

// Huge runs of one construct: each must be laid out in time linear in its size. Bare
// addresses are the worst case for Pango's line breaking of one paragraph (17 s for 1 MB here,
// 70 s for 2 MB); laid out in pieces, 2 MB take about 2 s. The bound only catches that.
TEST_F(PdfFixture, HugeHeadersAndParagraphsCostLinearTime) {
    constexpr std::size_t kSize = 2 * 1024 * 1024;
    std::string addresses, last;
    for (int i = 0; addresses.size() < kSize; ++i) {
        if (i > 0) addresses += ", ";
        last = "p" + std::to_string(i) + "@example.com";
        addresses += last;
    }
    std::string unclosed;
    while (unclosed.size() < kSize) unclosed += "<b><span><i>x ";
    struct Case {
        const char* what;
        std::string message;
        std::string last_words;  // the last ones in the PDF's text, "END" after them
    } cases[] = {
        {"a 2 MB To list",
         "From: a@example.com\r\nTo: " + addresses + "\r\nSubject: many\r\n\r\nEND\r\n", last},
        {"a 2 MB line of text",
         message("Subject: line\r\n", {part("Content-Type: text/plain\r\n", addresses + " END")}),
         last},
        {"a 2 MB HTML paragraph",
         message("Subject: para\r\n", {html_part("<p>" + addresses + " END</p>")}), last},
        {"2 MB of unclosed tags", message("Subject: tags\r\n", {html_part(unclosed + "END")}), "x"},
    };
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        fs::path pdf = pdf_of(c.message);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(30)) << c.what;
        std::string text = run("pdftotext " + quote(pdf) + " -");
        std::size_t at = text.rfind(c.last_words);
        EXPECT_NE(at, std::string::npos) << c.what;
        EXPECT_NE(text.find("END", at), std::string::npos) << c.what;
        fs::remove(pdf);
    }
}
}  // namespace
}  // namespace parcelo::formats
