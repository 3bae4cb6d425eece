// The PDF writer's files read back by programs nobody here wrote: pdfdetach for the embedded
// attachments, qpdf --check for the file's structure, pdftotext (words and their boxes) for the
// laid-out body, pdffonts for the fonts, pdftoppm for the pages as they look.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "formats/pdf.hpp"
#include "formats/pdf_cairo_canvas.hpp"
#include "formats/pdf_document.hpp"
#include "formats/pdf_embed.hpp"
#include "formats/pdf_fonts.hpp"
#include "formats/pdf_html.hpp"
#include "formats/pdf_layout.hpp"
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

// `bytes` as base64 in lines of 76 characters.
std::string base64_lines(const std::string& bytes) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string flat(b64), out;
    g_free(b64);
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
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

// The names that `pdfdetach -list` gives, in its order.
std::vector<std::string> embedded_names(const fs::path& pdf) {
    std::string list = run("pdfdetach -list " + quote(pdf.string()));
    std::vector<std::string> names;
    for (std::size_t at = list.find('\n'); at != std::string::npos && at + 1 < list.size();) {
        std::size_t end = list.find('\n', at + 1);
        std::string line = list.substr(at + 1, end - at - 1);
        names.push_back(line.substr(line.find(": ") + 2));
        at = end;
    }
    return names;
}

// The names of the embedded files as qpdf reads them, in the order of the name tree's keys.
std::vector<std::string> qpdf_names(const fs::path& pdf) {
    json j = json::parse(run("qpdf --json --json-key=attachments " + quote(pdf)), nullptr, false);
    std::vector<std::string> names;
    if (j.is_discarded()) return names;
    for (const auto& [key, a] : j["attachments"].items()) names.push_back(a["preferredname"]);
    return names;
}

TEST_F(PdfFixture, EmbedsEveryAttachmentByteForByte) {
    // Every byte value, and the words a PDF parser looks for, in a file of a few megabytes.
    std::string binary = "endstream\nendobj\ntrailer\n%%EOF\n) ( \\ >>";
    for (int round = 0; binary.size() < 3 * 1024 * 1024; ++round) {
        for (int b = 0; b < 256; ++b) binary += static_cast<char>((b + round) & 0xFF);
    }
    struct Attached {
        std::string name_param;  // as the Content-Disposition gives it
        std::string listed;      // as readers list it
        std::string bytes;
        // pdfdetach (poppler 22) lists a name beyond U+FFFF as two halves of a UTF-16 pair.
        bool poppler_lists = true;
    } cases[] = {
        {"filename=\"bytes.bin\"", "bytes.bin", binary},
        {"filename*=utf-8''%D0%9E%D1%82%D1%87%D1%91%D1%82%20%E2%84%961.txt", "Отчёт №1.txt",
         "отчёт\n"},
        {"filename=\"=?utf-8?b?5pel5pys6KqeLnR4dA==?=\"", "日本語.txt", "日本"},
        {"filename*=utf-8''%F0%9F%98%80%20smile.txt", "😀 smile.txt", ":)", false},
        {"filename=\"notes.txt\"", "notes.txt", "first notes"},
        {"filename=\"notes.txt\"", "notes.txt", "second notes"},
        // A name that would step out of the folder a reader saves into.
        {"filename=\"../../evil.txt\"", "_._.._evil.txt", "evil"},
        {"filename=\"empty.dat\"", "empty.dat", ""},
    };
    std::vector<std::string> parts = {
        part("Content-Type: text/plain; charset=utf-8\r\n", "See the files.")};
    for (const auto& c : cases) {
        parts.push_back(
            part("Content-Type: application/octet-stream\r\n"
                 "Content-Disposition: attachment; " +
                     c.name_param + "\r\nContent-Transfer-Encoding: base64\r\n",
                 base64_lines(c.bytes)));
    }
    fs::path pdf = pdf_of(message("Subject: files\r\n", parts));

    std::vector<std::string> want_names;
    for (const auto& c : cases) want_names.push_back(c.listed);
    EXPECT_EQ(qpdf_names(pdf), want_names);
    auto listed = embedded_names(pdf);
    ASSERT_EQ(listed.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].poppler_lists) {
            EXPECT_EQ(listed[i], cases[i].listed);
        }
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        fs::path one = root / ("saved-" + std::to_string(i));
        run("pdfdetach -save " + std::to_string(i + 1) + " -o " + quote(one) + " " + quote(pdf));
        EXPECT_EQ(slurp(one), cases[i].bytes) << cases[i].listed;
    }
    fs::path all = root / "all";
    fs::create_directories(all);
    run("pdfdetach -saveall -o " + quote(all) + " " + quote(pdf));
    EXPECT_EQ(slurp(all / "bytes.bin"), binary);
    EXPECT_EQ(slurp(all / "Отчёт №1.txt"), "отчёт\n");
    EXPECT_EQ(slurp(all / "_._.._evil.txt"), "evil");
    EXPECT_FALSE(fs::exists(root / "evil.txt"));

    auto q = office_test::run("qpdf --check " + quote(pdf));
    EXPECT_EQ(q.rc, 0) << q.out;
    // The pages and the document information written before are still what readers see.
    std::string text = run("pdftotext -layout " + quote(pdf) + " -");
    EXPECT_NE(text.find("See the files."), std::string::npos) << text;
    EXPECT_NE(text.find("Отчёт №1.txt"), std::string::npos) << text;
    EXPECT_EQ(pdfinfo(pdf, "Title"), "files");
    EXPECT_EQ(pdfinfo(pdf, "Pages"), "1");
}

// A one-page PDF written by hand around `catalog` (object 1; 2 is the page tree, 3 the page),
// with an exact cross-reference table.
std::string hand_made_pdf(const std::string& catalog) {
    const std::string objects[] = {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    std::string pdf = "%PDF-1.5\n", xref = "xref\n0 4\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    return pdf + xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" +
           std::to_string(pdf.size()) + "\n%%EOF\n";
}

TEST_F(PdfFixture, EmbeddingKeepsTheCatalogOrSaysWhyNot) {
    std::string stream_xref =
        "%PDF-1.5\n1 0 obj\n<< /Type /XRef /Size 1 >>\nstream\nendstream\n"
        "endobj\nstartxref\n9\n%%EOF\n";
    struct Case {
        const char* what;
        std::string pdf;
        std::string error;  // in the message; empty: the files are embedded
    } cases[] = {
        {"a catalog with names, strings and nested values",
         hand_made_pdf("<< /Type /Catalog /Pages 2 0 R /Lang (en >> \\) x) /PageLabels << /Nums "
                       "[0 << /S /D >>] >> /Names << /Dests << /Names [] >> >> >>"),
         ""},
        {"no PDF", "hello", "no startxref"},
        {"a cross-reference stream", stream_xref, "no cross-reference table"},
        {"a name dictionary elsewhere",
         hand_made_pdf("<< /Type /Catalog /Pages 2 0 R /Names 9 0 R >>"), "cannot take"},
        {"attachments already",
         hand_made_pdf("<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 9 0 R >> >>"),
         "cannot take"},
    };
    for (const auto& c : cases) {
        fs::path file = root / "hand.pdf";
        office_test::spit(file, c.pdf);
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        auto r = pdf::embed_files(fd, file, c.pdf.size(), {{"a.txt", "text/plain", "hello"}});
        ::close(fd);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
            EXPECT_EQ(slurp(file), c.pdf) << c.what;  // refused before writing anything
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        auto q = office_test::run("qpdf --check " + quote(file));
        EXPECT_EQ(q.rc, 0) << q.out;
        EXPECT_EQ(qpdf_names(file), std::vector<std::string>{"a.txt"});
        std::string catalog = run("qpdf --show-object=1 " + quote(file));
        for (const char* kept : {"/Lang (en >> \\) x)", "/PageLabels", "/Dests", "/Pages 2 0 R"}) {
            EXPECT_NE(catalog.find(kept), std::string::npos) << kept << "\n" << catalog;
        }
    }
}

TEST_F(PdfFixture, EmbedsNothingWhenAttachmentsAreLeftOutOrAbsent) {
    std::string with = message(
        "Subject: with\r\n",
        {part("Content-Type: text/plain\r\n", "body"),
         part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n",
              "attached")});
    std::string without =
        message("Subject: without\r\n", {part("Content-Type: text/plain\r\n", "body")});
    struct Case {
        const char* what;
        std::string message;
        bool include;
    } cases[] = {{"attachments left out", with, false}, {"no attachment", without, true}};
    for (const auto& c : cases) {
        WriterOptions options;
        options.include_attachments = c.include;
        fs::path pdf = pdf_of(c.message, options);
        EXPECT_EQ(embedded_names(pdf), std::vector<std::string>{}) << c.what;
        auto q = office_test::run("qpdf --check " + quote(pdf));
        EXPECT_EQ(q.rc, 0) << c.what << "\n" << q.out;
        fs::remove(pdf);
    }
}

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

// A cell wider than its share of the page wraps inside its column; the cells that fit are
// drawn on one line, their columns lined up.
TEST_F(PdfFixture, TableCellsWrapInsideTheirColumns) {
    std::string long_cell;
    for (int i = 0; i < 60; ++i) long_cell += "word" + std::to_string(i) + " ";
    std::string html =
        "<table><tr><td>Name</td><td>Notes</td><td>Total</td></tr>"
        "<tr><td>Apples</td><td>" +
        long_cell +
        "</td><td>12</td></tr>"
        "<tr><td>Pears</td><td>short note</td><td>7</td></tr></table>";
    fs::path pdf = pdf_of(message("Subject: table\r\n", {html_part(html)}));
    json words = check("pdfwords", pdf);
    ASSERT_TRUE(words.is_array());
    const json *notes = word(words, "Notes"), *total = word(words, "Total"),
               *first = word(words, "word0"), *last = word(words, "word59"),
               *twelve = word(words, "12"), *pears = word(words, "Pears"),
               *note = word(words, "short"), *seven = word(words, "7");
    ASSERT_TRUE(notes && total && first && last && twelve && pears && note && seven)
        << words.dump();
    EXPECT_GT((*last)["y0"], (*first)["y1"]) << "the long cell takes several lines";
    for (const auto& w : words) {
        if (w["text"].get<std::string>().rfind("word", 0) != 0) continue;
        EXPECT_GE(w["x0"].get<double>(), (*notes)["x0"].get<double>() - 1) << w.dump();
        EXPECT_LT(w["x1"].get<double>(), (*total)["x0"].get<double>()) << w.dump();
    }
    EXPECT_NEAR((*twelve)["x0"], (*total)["x0"], 1.0);
    EXPECT_NEAR((*seven)["x0"], (*total)["x0"], 1.0);
    EXPECT_NEAR((*note)["x0"], (*notes)["x0"], 1.0);
    EXPECT_NEAR((*note)["y0"], (*pears)["y0"], 1.0);
    EXPECT_GT((*pears)["y0"], (*last)["y1"]) << "the next row starts below the tallest cell";
}

// A short line wraps nowhere, yet a right-to-left one is set against the right margin and a
// left-to-right one against the left, in a text body and in an HTML paragraph alike.
TEST_F(PdfFixture, ShortLinesKeepToTheMarginOfTheirDirection) {
    const std::string rtl = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // a Hebrew word
    const std::string bodies[] = {
        part("Content-Type: text/plain; charset=utf-8\r\n", rtl + "\r\nleft words"),
        html_part("<p>" + rtl + "</p><p>left words</p>"),
    };
    for (const auto& body : bodies) {
        fs::path pdf = pdf_of(message("Subject: directions\r\n", {body}));
        json words = check("pdfwords", pdf);
        ASSERT_TRUE(words.is_array()) << body;
        const json *subject = word(words, "directions"), *left = word(words, "left");
        const json* hebrew = nullptr;
        for (const auto& w : words) {
            if (w["text"].get<std::string>().find("\xD7") != std::string::npos) hebrew = &w;
        }
        ASSERT_TRUE(subject && left && hebrew) << body << words.dump();
        EXPECT_NEAR((*left)["x0"].get<double>(), (*subject)["x0"].get<double>(), 1.0) << body;
        EXPECT_GT((*hebrew)["x1"].get<double>(), 595.276 - 56.7 - 2) << body;
        fs::remove(pdf);
    }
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

// A text body much longer than what is laid out at once: its lines follow one another at one
// line's step down every page, with no gap where the text was cut into pieces.
TEST_F(PdfFixture, ALongTextKeepsItsLineSpacingThroughout) {
    constexpr int kLines = 1500;  // about 12 KB: several pieces
    std::string text;
    char line[16];
    for (int i = 0; i < kLines; ++i) {
        std::snprintf(line, sizeof line, "w%05d\r\n", i);
        text += line;
    }
    fs::path pdf =
        pdf_of(message("Subject: long\r\n", {part("Content-Type: text/plain\r\n", text)}));
    json words = check("pdfwords", pdf);
    ASSERT_TRUE(words.is_array());
    std::vector<const json*> rows;
    for (const auto& w : words) {
        const std::string t = w["text"].get<std::string>();
        if (t.size() == 6 && t[0] == 'w') rows.push_back(&w);
    }
    ASSERT_EQ(rows.size(), std::size_t(kLines));
    double step = (*rows[1])["y0"].get<double>() - (*rows[0])["y0"].get<double>();
    ASSERT_GT(step, 5.0);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const json &a = *rows[i - 1], &b = *rows[i];
        if (a["page"] != b["page"]) continue;
        EXPECT_NEAR(b["y0"].get<double>() - a["y0"].get<double>(), step, 0.5)
            << a["text"] << " to " << b["text"];
    }
}

// What readers see of each PDF in a backup: its text and its page count, by file name.
using Seen = std::map<std::string, std::pair<std::string, std::string>>;

// Saves `messages` (uid n + 1 for the nth) into a backup of its own under `dest`, with a PDF
// writer of its own, starting at the `first`th message and going round.
void save_round(const fs::path& dest, const std::vector<std::string>& messages, std::size_t first) {
    auto o = Output::create(dest, "me@example.com", std::chrono::system_clock::now());
    ASSERT_TRUE(o) << o.error().message;
    auto w = make_pdf_writer(*o, {});
    ASSERT_TRUE(w->begin_folder({"INBOX", {"INBOX"}}));
    for (std::size_t k = 0; k < messages.size(); ++k) {
        std::size_t i = (first + k) % messages.size();
        mime::Spool spool(o->root());
        ASSERT_TRUE(spool.begin(messages[i].size()));
        ASSERT_TRUE(spool.write(messages[i].data(), messages[i].size()));
        ASSERT_TRUE(spool.end());
        MessageInfo info;
        info.uid = static_cast<std::uint32_t>(i + 1);
        info.internal_date = 1622534400;
        info.header = mime::parse_header_info(spool.header());
        auto added = w->add_message(info, spool);
        EXPECT_TRUE(added) << added.error().message;
    }
    EXPECT_TRUE(w->end_folder());
    EXPECT_TRUE(w->finish());
    EXPECT_TRUE(w->sync());
}

Seen seen_in(const fs::path& dest) {
    Seen seen;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (e.path().extension() != ".pdf") continue;
        seen[e.path().filename().string()] = {run("pdftotext " + quote(e.path()) + " -"),
                                              pdfinfo(e.path(), "Pages")};
    }
    return seen;
}

// `blocks` laid out onto our own writer (`own`) or cairo's surface, into `path`; whether the
// canvas drew them all.
bool draw_into(const fs::path& path, const std::vector<pdf::Block>& blocks, bool own) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    PangoContext* context = pdf::thread_context();
    std::unique_ptr<pdf::Canvas> canvas;
    if (own) {
        canvas = std::make_unique<pdf::Document>(fd);
    } else {
        canvas = std::make_unique<pdf::CairoCanvas>(fd, context);
    }
    canvas->metadata(pdf::Meta::kTitle, "Grüße");
    canvas->metadata(pdf::Meta::kCreated, "2021-06-01T10:00:00+02:00");
    pdf::Layout layout(*canvas, context);
    layout.blocks(blocks);
    bool drew = canvas->drawing();
    if (drew) EXPECT_TRUE(canvas->finish());
    ::close(fd);
    return drew;
}

// The colours of every pixel of every page of `pdf` at 100 dots per inch, page by page.
std::vector<std::string> pages_as_seen(const fs::path& pdf) {
    fs::path stem = pdf.parent_path() / (pdf.stem().string() + "-page");
    run("pdftoppm -r 100 " + quote(pdf) + " " + quote(stem));
    std::vector<std::string> pages;
    for (int n = 1;; ++n) {
        fs::path page = stem.string() + "-" + std::to_string(n) + ".ppm";
        if (!fs::exists(page)) break;
        std::string bytes = slurp(page);
        // "P6\n<width> <height>\n255\n" and then three bytes per pixel.
        std::size_t at = 0;
        for (int line = 0; line < 3; ++line) at = bytes.find('\n', at) + 1;
        pages.push_back(bytes.substr(at));
    }
    return pages;
}

// Our own writer draws what cairo's surface draws, pixel for pixel where it counts, from
// every kind of block and style, scripts whose marks Pango moves off the baseline and lines
// that run right to left included; its words read back the same.
TEST_F(PdfFixture, OwnWriterDrawsWhatCairoDraws) {
    std::string long_text;
    for (int i = 0; i < 90; ++i) long_text += "Line " + std::to_string(i) + " of a page break.<br>";
    std::string html =
        "<h1>Quarterly report</h1><p>Some <b>bold</b>, <i>italic</i>, <u>underlined</u>, "
        "<s>struck</s>, <a href=\"https://example.com\">a link</a>, <code>code()</code>, "
        "H<sub>2</sub>O, x<sup>2</sup>, <small>small</small> and <big>big</big> words; "
        "caf\u00e9, cafe\u0301, \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac, "
        "\u0440\u0443\u0441\u0441\u043a\u0438\u0439, "
        "\u0939\u093f\u0928\u094d\u0926\u0940.</p>"
        "<p>\u05e2\u05d1\u05e8\u05d9\u05ea \u05d5\u05e2\u05d5\u05d3</p>"
        "<p>\u0627\u0644\u0639\u0631\u0628\u064a\u0629</p>"
        "<ul><li>One</li><li>Two<ol><li>Nested</li></ol></li></ul>"
        "<blockquote>Quoted words</blockquote><hr><pre>a   b\n    indented</pre>"
        "<table><tr><th>Fruit</th><th>Count</th></tr><tr><td>Apples</td><td>3</td></tr>"
        "</table><p>" +
        long_text + "</p>";
    auto blocks = pdf::html_blocks(html);
    fs::path own = root / "own.pdf", cairo = root / "cairo.pdf";
    ASSERT_TRUE(draw_into(own, blocks, true)) << "our own writer gave the page up";
    ASSERT_TRUE(draw_into(cairo, blocks, false));
    auto q = office_test::run("qpdf --check " + quote(own));
    EXPECT_EQ(q.rc, 0) << q.out;
    // Words read back as from cairo's, but for right-to-left words, which pdftotext reads
    // from cairo's files with blanks inside them and from ours whole.
    const std::vector<std::string> rtl = {"\u05e2\u05d1\u05e8\u05d9\u05ea \u05d5\u05e2\u05d5\u05d3",
                                          "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"};
    auto left_to_right = [](const std::string& text) {
        std::string out;
        std::size_t from = 0;
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::string line = text.substr(from, nl - from);
            if (line.find("\u202b") == std::string::npos) out += line + "\n";
        }
        return out;
    };
    std::string own_text = run("pdftotext " + quote(own) + " -");
    EXPECT_EQ(left_to_right(own_text), left_to_right(run("pdftotext " + quote(cairo) + " -")));
    for (const auto& words : rtl) EXPECT_NE(own_text.find(words), std::string::npos) << own_text;
    EXPECT_EQ(pdfinfo(own, "Title"), "Grüße");
    EXPECT_EQ(pdfinfo(own, "CreationDate"), pdfinfo(cairo, "CreationDate"));
    auto seen = pages_as_seen(own), wanted = pages_as_seen(cairo);
    ASSERT_EQ(seen.size(), wanted.size());
    ASSERT_GT(seen.size(), 1u);
    for (std::size_t p = 0; p < seen.size(); ++p) {
        ASSERT_EQ(seen[p].size(), wanted[p].size());
        // Glyph places differ by less than a thousandth of a point, which shades edge pixels
        // differently by up to a quarter of the range: a pixel that differs by more shows a
        // glyph, line or colour that one of them lacks.
        std::size_t differ = 0;
        for (std::size_t i = 0; i < seen[p].size(); ++i) {
            int d =
                static_cast<unsigned char>(seen[p][i]) - static_cast<unsigned char>(wanted[p][i]);
            if (d > 100 || d < -100) ++differ;
        }
        EXPECT_LE(differ, 8u) << "page " << p + 1;
    }
}

// A character only a colour font has (an emoji), or one no font has, stops our own writer
// before it wrote a byte; the message is drawn by cairo instead and comes out whole.
TEST_F(PdfFixture, WhatOurWriterCannotEmbedIsDrawnByCairo) {
    struct Case {
        const char* text;
        bool own;
    } cases[] = {
        {"Plain words, and more of them.", true},
        {"Party time \xF0\x9F\x98\x80 tonight.", false},
        {"A private character \xEE\x80\x80 here.", false},
    };
    for (const auto& c : cases) {
        fs::path probe = root / "probe.pdf";
        EXPECT_EQ(draw_into(probe, pdf::text_blocks(c.text), true), c.own) << c.text;
        if (!c.own) EXPECT_EQ(fs::file_size(probe), 0u) << c.text;
        fs::remove(probe);
        fs::path pdf = pdf_of(message(
            "Subject: probe\r\n", {part("Content-Type: text/plain; charset=utf-8\r\n", c.text)}));
        auto q = office_test::run("qpdf --check " + quote(pdf));
        EXPECT_EQ(q.rc, 0) << c.text << "\n" << q.out;
        std::string text = run("pdftotext " + quote(pdf) + " -");
        EXPECT_NE(text.find(std::string(c.text).substr(0, 10)), std::string::npos) << text;
        fs::remove(pdf);
    }
}

// Writers on several threads at once, each on other messages at a time, make the PDFs that
// one thread alone makes: the fonts, fallbacks and shaping state of one thread are not
// another's.
TEST_F(PdfFixture, ThreadsAtOnceWriteWhatOneThreadWrites) {
    std::string long_text;
    for (int i = 0; i < 300; ++i) {
        long_text += "Line " + std::to_string(i) + " of a text that runs over several pages.\n";
    }
    const std::vector<std::string> messages = {
        message("Subject: plain\r\n", {part("Content-Type: text/plain\r\n", "Short words.")}),
        message("Subject: long\r\n", {part("Content-Type: text/plain\r\n", long_text)}),
        message("Subject: scripts\r\n",
                {part("Content-Type: text/plain; charset=utf-8\r\n",
                      "Ελληνικά, русский, 日本語のテキスト, العربية, עברית, हिन्दी 😀")}),
        message("Subject: html\r\n",
                {html_part("<h1>Report</h1><p>Some <b>bold</b>, <i>italic</i> and <code>code()"
                           "</code>.</p><ul><li>One</li><li>Two</li></ul><pre>a   b\n  c</pre>"
                           "<table><tr><th>Fruit</th><th>Count</th></tr><tr><td>Apples</td>"
                           "<td>3</td></tr></table>")}),
        message("Subject: attached\r\n",
                {part("Content-Type: text/plain\r\n", "See the file."),
                 part("Content-Type: text/plain\r\nContent-Disposition: attachment; "
                      "filename=a.txt\r\n",
                      "attached words")}),
    };
    save_round(root / "alone", messages, 0);
    Seen alone = seen_in(root / "alone");
    ASSERT_EQ(alone.size(), messages.size());
    for (const auto& [name, text_pages] : alone) {
        if (name.ends_with("long.pdf")) {
            EXPECT_NE(text_pages.second, "1") << "the long text runs over pages";
        }
    }

    constexpr std::size_t kThreads = 8;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back(
            [&, t] { save_round(root / ("thread-" + std::to_string(t)), messages, t); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen_in(root / ("thread-" + std::to_string(t))), alone) << "thread " << t;
    }
}
// A word longer than a line is broken at the same place every time, however many threads lay
// out text at once: in this message of the test mail package a link wraps where Pango, asked to
// add hyphens, chose one break or another from run to run (up to one PDF in five differed).
TEST_F(PdfFixture, AWordLongerThanALineBreaksTheSameWhateverTheThreads) {
    const fs::path link_mail =
        "/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham/"
        "2059.69f72dcafe2f8c1b4ac35a6903c3ce95.eml";
    if (!fs::exists(link_mail)) GTEST_SKIP() << "the test mail package is missing";
    const std::vector<std::string> copies(40, slurp(link_mail));
    constexpr std::size_t kThreads = 12;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back(
            [&, t] { save_round(root / ("thread-" + std::to_string(t)), copies, 0); });
    }
    for (auto& t : threads) t.join();
    std::map<std::string, std::size_t> made;  // bytes -> how many files have them
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().extension() == ".pdf") ++made[slurp(e.path())];
    }
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.size(), 1u) << "the same message gave " << made.size() << " different PDFs";
    std::size_t files = 0;
    for (const auto& [bytes, n] : made) files += n;
    EXPECT_EQ(files, kThreads * copies.size());
}
}  // namespace
}  // namespace parcelo::formats
