// The HTML, MHT, CSV and PDF writers driven as a backup job drives them, their files read back
// by programs nobody here wrote: Python's email, csv and html.parser modules, pdftotext,
// pdfinfo and pdffonts.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "formats/csv.hpp"
#include "formats/html.hpp"
#include "formats/mht.hpp"
#include "formats/pdf.hpp"
#include "formats_doc_support.hpp"

namespace parcelo::formats {
namespace {

namespace fs = std::filesystem;
using namespace doc_test;
using nlohmann::json;

// One message that gathers what the writers must neutralise or carry over: an encoded sender name,
// a recipient name and a subject that start with "=", active HTML, a cid: image and an attachment
// whose name climbs directories. The HTML, MHT, CSV and PDF tests share it and compare exact
// names, sizes and cells, so a change to a header, a part or the order of parts breaks
// expectations in all of them.
const std::string kSafety =
    "From: =?utf-8?b?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <ivan@example.com>\r\n"
    "To: \"=cmd|' /C calc'!A0\" <victim@example.com>\r\n"
    "Subject: =HYPERLINK(\"http://evil.example\") <b>bold</b>\r\n"
    "Date: Tue, 1 Jun 2021 10:00:00 +0200\r\n"
    "Message-ID: <safety@example.com>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=OUT\r\n\r\n"
    "--OUT\r\n"
    "Content-Type: multipart/related; boundary=REL\r\n\r\n"
    "--REL\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><base href=\"http://evil.example/\"><meta http-equiv=\"refresh\" "
    "content=\"0;url=http://evil.example\"><script>alert(1)</script></head>"
    "<body onload=\"alert(2)\"><p style=\"color:red\">Привет, κόσμε, 世界</p>"
    "<a href=\"javascript:alert(3)\">bad link</a> <a href=\"https://ok.example/\">good link</a>"
    "<img src=\"cid:pic@x\" alt=\"pic\"><img src=\"x\" onerror=\"alert(4)\">"
    "<iframe src=\"http://evil.example\"></iframe><object data=\"x.swf\"></object>"
    "<embed src=\"x.swf\"><ul><li>one</li><li>two</li></ul></body></html>\r\n"
    "--REL\r\n"
    "Content-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC\r"
    "\n"
    "--REL--\r\n"
    "--OUT\r\n"
    "Content-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"../../notes.txt\"\r\n\r\n"
    "attached text\r\n"
    "--OUT--\r\n";

TEST_F(Fixture, HtmlPageIsSafeAndSelfContained) {
    auto w = make_html_writer(*out, WriterOptions{});
    save(*w, {kSafety});
    auto pages = files(folder(), ".html");
    ASSERT_EQ(pages.size(), 1u) << ::testing::PrintToString(listing(out->root()));
    // 10:00 +0200 is 08:00 UTC, the same instant as the fixture's internal_date, hence 080000. The
    // quotes, colon, slashes and angle brackets of the subject each become "_", so "</b>" turns
    // into "__b_", while "=" and the parentheses stay.
    EXPECT_EQ(pages[0].filename().string(),
              "2021-06-01 080000 =HYPERLINK(_http___evil.example_) _b_bold__b_.html");
    json page = check("html", pages[0]);
    ASSERT_FALSE(page.is_discarded());
    EXPECT_EQ(page["charset"], "utf-8");
    for (const char* gone : {"script", "iframe", "object", "embed", "base"}) {
        EXPECT_EQ(std::count(page["tags"].begin(), page["tags"].end(), gone), 0) << gone;
    }
    // Each entry is a triple of tag, attribute name and value.
    for (const auto& a : page["attrs"]) {
        std::string tag = a[0], name = a[1], value = a[2];
        // Covers onload and onerror alike, as any attribute name beginning with "on" fails.
        EXPECT_NE(name.substr(0, 2), "on") << tag << " " << name;
        EXPECT_EQ(value.find("javascript:"), std::string::npos);
        if (tag == "meta") {
            // Comparing the value is enough: http-equiv="refresh" fails here whatever the
            // attribute is called.
            EXPECT_NE(value, "refresh");
        }
        if (tag == "img" && name == "src") {
            // rfind with position 0 is a prefix test. The cid: image has to be inlined as a data:
            // URI, as a page opened from disk has no mail parts to look it up in. The second
            // image, with src="x", may not keep that source either.
            EXPECT_EQ(value.rfind("data:image/png;base64,", 0), 0u) << value;
        }
        if (tag == "a" && name == "href" && value.find("notes") != std::string::npos) {
            // The attachment, saved beside the page under a safe name that is not hidden,
            // linked relatively.
            EXPECT_EQ(value,
                      "2021-06-01%20080000%20%3DHYPERLINK%28_http___evil.example_%29%20_b_"
                      "bold__b__files/_._.._notes.txt");
        }
    }
    std::string text = page["text"];
    EXPECT_NE(text.find("Привет, κόσμε, 世界"), std::string::npos);
    EXPECT_NE(text.find("Иван Петров <ivan@example.com>"), std::string::npos);
    // The parser gives the subject back literally only if the page escaped it; unescaped, <b>
    // would have been read as a tag and be missing from the text.
    EXPECT_NE(text.find("=HYPERLINK(\"http://evil.example\") <b>bold</b>"), std::string::npos);
    EXPECT_NE(text.find("good link"), std::string::npos);
    // Script bodies must go along with their tags, or their code would show up as page text.
    EXPECT_EQ(text.find("alert"), std::string::npos);
    // "../../notes.txt" becomes "_._.._notes.txt": both slashes turn into "_", and so does the
    // leading dot, so the name can neither leave the _files directory nor start with a dot.
    fs::path saved = folder() / (pages[0].stem().string() + "_files") / "_._.._notes.txt";
    // No line break at the end: in MIME the CRLF before a boundary line belongs to the boundary.
    EXPECT_EQ(slurp(saved), "attached text");
}

TEST_F(Fixture, NothingIsVisibleBeforeSyncAndNothingIsOverwritten) {
    auto w = make_html_writer(*out, WriterOptions{});
    // The same message twice, so both pages want the same name; the sync is held back to look at
    // the folder first.
    save(*w, {kSafety, kSafety}, /*sync=*/false);
    // files() iterates the folder with the throwing iterator, so the folder itself has to exist
    // before the sync.
    EXPECT_TRUE(files(folder(), ".html").empty());
    ASSERT_TRUE(w->sync());
    auto pages = files(folder(), ".html");
    ASSERT_EQ(pages.size(), 2u);
    // The numbered page sorts first because the space in " (2).html" comes before the dot in
    // ".html".
    EXPECT_NE(pages[0].filename().string().find(" (2).html"), std::string::npos);
    // The attachment directory follows the final stem, " (2)" included, so the two messages don't
    // share one.
    for (const auto& p : pages) EXPECT_TRUE(fs::exists(folder() / (p.stem().string() + "_files")));
    // The listing is recursive, so a leftover inside a _files directory is found too.
    for (const auto& f : listing(out->root())) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

TEST_F(Fixture, MhtArchiveReadsInPython) {
    auto w = make_mht_writer(*out, WriterOptions{});
    auto ok = save(*w, {kSafety, slurp(kEnmime + "mail/html-mime-inline.raw")});
    EXPECT_EQ(ok, (std::vector<bool>{true, true}));
    auto archives = files(folder(), ".mht");
    ASSERT_EQ(archives.size(), 2u);
    json a = check("mht", archives[1]);  // names sort by date: 2012, then 2021
    ASSERT_FALSE(a.is_discarded());
    EXPECT_EQ(a["type"], "multipart/related");
    // The type parameter of multipart/related names the media type of the root part, here the page
    // at index 0.
    EXPECT_EQ(a["param_type"], "text/html");
    EXPECT_EQ(a["defects"], 0);
    EXPECT_EQ(a["subject"], "=HYPERLINK(\"http://evil.example\") <b>bold</b>");
    ASSERT_EQ(a["parts"].size(), 3u);
    EXPECT_EQ(a["parts"][0]["type"], "text/html");
    EXPECT_EQ(a["parts"][1]["type"], "image/png");
    EXPECT_EQ(a["parts"][1]["cid"], "<pic@x>");
    // Size after decoding: 92 base64 characters without padding give 92 / 4 * 3 = 69 bytes.
    EXPECT_EQ(a["parts"][1]["size"], 69);
    EXPECT_EQ(a["parts"][2]["filename"], "../../notes.txt");  // the name as sent, for readers
    EXPECT_EQ(a["parts"][2]["size"], 13);
    std::string html = a["html"];
    // Unlike the HTML page, the archive keeps the cid: reference, since the image travels as a
    // part with the matching Content-ID checked above.
    EXPECT_NE(html.find("src=\"cid:pic@x\""), std::string::npos);
    EXPECT_NE(html.find("Привет, κόσμε, 世界"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("onload"), std::string::npos);

    json b = check("mht", archives[0]);
    ASSERT_EQ(b["parts"].size(), 2u);
    EXPECT_EQ(b["parts"][1]["cid"], "<8B8481A2-25CA-4886-9B5A-8EB9115DD064@skynet>");
    EXPECT_EQ(b["parts"][1]["size"], 687);
}

// Thousands of recipients: the archive's address headers are built once, not once per
// address (the time bound only catches that blow-up; linear work takes well under a second).
TEST_F(Fixture, MhtWithThousandsOfRecipients) {
    std::string to;
    int count = 0;
    // Adds recipients until the header value reaches 256 KiB, folding after each comma so that no
    // line grows long. count ends as the number of the last recipient and is used below to check
    // the first, the last and the total.
    while (to.size() < 256 * 1024) {
        if (count > 0) to += ",\r\n ";
        ++count;
        to += "Pérson " + std::to_string(count) + " <p" + std::to_string(count) + "@example.com>";
    }
    std::string message = "From: a@example.com\r\nTo: " + to +
                          "\r\nSubject: many\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    auto w = make_mht_writer(*out, WriterOptions{});
    // The measured span is the whole save: spooling, parsing, writing and syncing. A steady clock
    // keeps system time changes out of it.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(save(*w, {message}), std::vector<bool>{true});
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took.count(), 10.0);
    auto archives = files(folder(), ".mht");
    ASSERT_EQ(archives.size(), 1u);
    json a = check("mht", archives[0]);
    ASSERT_FALSE(a.is_discarded());
    ASSERT_EQ(a["to"].size(), static_cast<std::size_t>(count));
    EXPECT_EQ(a["to"][0], "p1@example.com");
    EXPECT_EQ(a["to"][count - 1], "p" + std::to_string(count) + "@example.com");
}

TEST_F(Fixture, CsvRowsReadInPythonWithFormulasGuarded) {
    auto w = make_csv_writer(*out, WriterOptions{});
    auto ok =
        save(*w, {kSafety, slurp(kPy + "msg_07.txt"), slurp(kEnmime + "mail/qp-utf8-header.raw"),
                  slurp(kExplode + "russian.msg"), std::string()});
    EXPECT_EQ(ok, (std::vector<bool>{true, true, true, true, true}));
    // One file for the whole folder, named after it and placed beside where its directory would
    // be.
    fs::path file = out->root() / "INBOX" / "Sub.csv";
    ASSERT_TRUE(fs::exists(file)) << ::testing::PrintToString(listing(out->root()));
    json c = check("csv", file);
    ASSERT_FALSE(c.is_discarded());
    EXPECT_TRUE(c["bom"]);
    auto& rows = c["rows"];
    // The heading plus five messages; the empty one still gets a row.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], json({"Date", "From", "To", "Cc", "Bcc", "Subject", "Body", "Attachments",
                             "Folder", "Message-ID"}));
    auto& s = rows[1];
    // The cell shows the sender's own clock, 10:00, where the file names of the HTML test use
    // 08:00 UTC.
    EXPECT_EQ(s[0], "2021-06-01 10:00:00");
    EXPECT_EQ(s[1], "Иван Петров <ivan@example.com>");
    // A display name that starts like a formula: the whole cell is guarded.
    EXPECT_EQ(s[2], "'=cmd|' /C calc'!A0 <victim@example.com>");
    EXPECT_EQ(s[5], "'=HYPERLINK(\"http://evil.example\") <b>bold</b>");
    EXPECT_NE(std::string(s[6]).find("Привет, κόσμε, 世界"), std::string::npos);
    // List items become bulleted lines, so a cell can hold line breaks and relies on its quotes.
    EXPECT_NE(std::string(s[6]).find("• one\n• two"), std::string::npos);
    EXPECT_EQ(s[7], "../../notes.txt");
    EXPECT_EQ(s[8], "INBOX/Sub");
    EXPECT_EQ(s[9], "safety@example.com");
    // Rows keep the order in which messages were added, so rows[n] is message n of the list above.
    EXPECT_EQ(rows[2][5], "Here is your dingus fish");
    EXPECT_EQ(rows[2][7], "dingusfish.gif");
    EXPECT_EQ(rows[3][1],
              "James Hillyerd <jamehi03@jamehi03lx.noa.com>, "
              "André Pirard <PIRARD@vm1.ulg.ac.be>");
    EXPECT_EQ(rows[4][7], "Список.doc");
}

// The first character alone decides on the guard: "=1+2" gets a leading apostrophe, "a=1" does
// not. Tab and carriage return count as starters too. Inner quotes are doubled, line breaks stay,
// and an empty field is still written as a pair of quotes.
TEST(CsvField, QuotesAndGuards) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""}, {"a,b \"c\"\r\nd", "\"a,b \"\"c\"\"\r\nd\""},
        {"=1+2", "\"'=1+2\""},  {"+1", "\"'+1\""},
        {"-2", "\"'-2\""},      {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},    {"\rx", "\"'\rx\""},
        {"a=1", "\"a=1\""},     {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.want) << c.in;
}

TEST_F(Fixture, PdfTextAndFontsForEveryScript) {
    std::string long_body =
        "From: a@example.com\r\nSubject: long\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    // Enough lines to run over onto a third page, which the page count below relies on.
    for (int i = 1; i <= 150; ++i) long_body += "Line " + std::to_string(i) + " of the body\r\n";
    auto w = make_pdf_writer(*out, WriterOptions{});
    auto ok = save(*w, {kSafety, long_body, slurp(kExplode + "russian.msg")});
    EXPECT_EQ(ok, (std::vector<bool>{true, true, true}));
    auto pdfs = files(folder(), ".pdf");  // "... =HYPERLINK...", "... Greetings", "... long"
    ASSERT_EQ(pdfs.size(), 3u);
    // Back to the order of saving: pdfs[1] is now the long message.
    std::swap(pdfs[1], pdfs[2]);

    std::string text = run("pdftotext -layout " + quote(pdfs[0]) + " -");
    for (const char* want :
         {"Иван Петров <ivan@example.com>", "Привет, κόσμε, 世界",
          "=HYPERLINK(\"http://evil.example\") <b>bold</b>", "• one", "• two", "../../notes.txt"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    EXPECT_EQ(text.find("alert"), std::string::npos);
    // A4 in points: 210 mm / 25.4 * 72 = 595.276 and 297 mm / 25.4 * 72 = 841.89.
    EXPECT_EQ(pdfinfo(pdfs[0], "Page size"), "595.276 x 841.89 pts (A4)");
    EXPECT_EQ(pdfinfo(pdfs[0], "Title"), "=HYPERLINK(\"http://evil.example\") <b>bold</b>");
    EXPECT_EQ(pdfinfo(pdfs[0], "Author"), "Иван Петров <ivan@example.com>");
    // Every glyph came from a real font embedded in the file (no fallback boxes).
    std::string fonts = run("pdffonts " + quote(pdfs[0]));
    EXPECT_NE(fonts.find("NotoSans"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CJK"), std::string::npos) << fonts;
    // Starts at the line break that ends the dashed rule under the column titles, then steps from
    // break to break, one font per row. After the last break the row is empty and skipped.
    for (std::size_t at = fonts.find('\n', fonts.find("----")); at != std::string::npos;
         at = fonts.find('\n', at + 1)) {
        std::string line = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
        if (line.empty()) continue;
        EXPECT_NE(line.find(" yes "), std::string::npos) << "not embedded: " << line;
    }

    EXPECT_EQ(pdfinfo(pdfs[1], "Pages"), "3");
    std::string long_text = run("pdftotext -layout " + quote(pdfs[1]) + " -");
    EXPECT_NE(long_text.find("Line 150 of the body"), std::string::npos);
    // pdftotext marks page ends with a form feed.
    EXPECT_NE(long_text.find('\f'), std::string::npos);
}

TEST_F(Fixture, OneBadMessageFailsAlone) {
    // Something else holds the temporary name of the first message: that message fails, the
    // thing is left alone, the next message is saved.
    fs::create_directories(folder());
    // The second message gets through because it doesn't reuse the temporary name that the first
    // one failed on.
    fs::path squatter = folder() / ".parcelo-1.part";
    { std::ofstream(squatter) << "not ours"; }
    for (auto make : {make_pdf_writer, make_html_writer, make_mht_writer}) {
        auto w = make(*out, WriterOptions{});
        auto ok = save(*w, {slurp(kPy + "msg_01.txt"), slurp(kPy + "msg_01.txt")});
        // The PDF writer runs first on this Output, and its first message is the one expected to
        // fail; for the other two writers the file counts below show that both messages were
        // saved.
        if (make == make_pdf_writer) {
            EXPECT_EQ(ok, (std::vector<bool>{false, true}));
        }
    }
    // Cleaning up after the failure must not delete or truncate a file the writer did not create.
    EXPECT_EQ(slurp(squatter), "not ours");
    EXPECT_EQ(files(folder(), ".pdf").size(), 1u);
    EXPECT_EQ(files(folder(), ".html").size(), 2u);
    EXPECT_EQ(files(folder(), ".mht").size(), 2u);
}

}  // namespace
}  // namespace parcelo::formats
