/*
 * Writes two or three messages as .doc files and lets whichever of antiword, catdoc, wvText and
 * LibreOffice are installed extract the text. Each reader must find the same strings, which are
 * tied to a file by its place in the sorted list. A missing program is passed over, and the test
 * counts as skipped only when none could run.
 */
#include "formats/doc.hpp"

#include <gtest/gtest.h>

#include "formats_office_messages.hpp"

namespace ot = office_test;

namespace {

// Every reader must find the subject, the header lines and the body text.
TEST(DocWriter, AntiwordWvCatdocAndLibreOfficeReadTheText) {
    ot::ScratchDir dir;
    std::string long_message =
        "From: Long Writer <long@example.com>\r\nTo: reader@example.com\r\n"
        "Subject: Many paragraphs \xF0\x9F\x93\x9C\r\nDate: Wed, 08 Jan 2020 09:30:00 -0500\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    // The numbered paragraphs are looked up at the start, middle and end (1, 60 and 120), so text
    // that is cut short or loses its middle is noticed.
    for (int i = 1; i <= 120; ++i)
        long_message += "Paragraph number " + std::to_string(i) + ".\r\n";
    std::vector<std::string> messages = {ot::fixture_message(), long_message};
    const auto dingus = ot::python_mail("msg_07.txt");
    if (std::filesystem::exists(dingus)) messages.push_back(ot::slurp(dingus));
    auto root = ot::write_messages(dir.path(), parcelo::formats::make_doc_writer, messages);
    auto files = ot::files_with(root, ".doc");
    // This has to stop the test: the indexes below count back from the end and would wrap around
    // with fewer than two files.
    ASSERT_EQ(files.size(), messages.size());
    std::sort(files.begin(), files.end());

    // Names sort by date: msg_07 (2001) when present, then the fixture, then the long one.
    const std::size_t fixture = files.size() - 2, long_one = files.size() - 1;
    struct Expect {
        std::size_t file;
        std::vector<std::string> texts;
    };
    const std::string subject =
        "Re: Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    // Dates are expected with the offset the sender wrote, such as 12:00:00 +0100, not converted
    // to UTC.
    std::vector<Expect> expects = {
        {fixture,
         {subject, "From: J\xC3\xBCrgen M\xC3\xBCller <juergen@example.com>",
          "To: Ann Example <ann@example.com>, bob@example.org", "Cc: Carol <carol@example.net>",
          "Date: Mon, 06 Jan 2020 12:00:00 +0100", "Subject: " + subject,
          "Second line: caf\xC3\xA9 & <tags>.", "Pears", "data.bin (23 bytes)"}},
        {long_one,
         {"Subject: Many paragraphs", "Date: Wed, 08 Jan 2020 09:30:00 -0500",
          "Paragraph number 1.", "Paragraph number 60.", "Paragraph number 120."}},
    };
    // Two messages are always written, so a third file means that msg_07.txt was found; its date
    // puts it at index 0.
    if (files.size() == 3) {
        expects.push_back({0,
                           {"Here is your dingus fish", "From: Barry <barry@digicool.com>",
                            "This is the dingus fish.", "dingusfish.gif"}});
    }

    // The program is looked up by name before use; the function returns the document's text as
    // UTF-8, so one set of expected strings serves all readers.
    struct Reader {
        const char* program;
        std::function<std::string(const std::filesystem::path&)> text;
    };
    const auto out_txt = dir.path() / "wv.txt";
    std::vector<Reader> readers = {
        {"antiword",
         [](const auto& f) {
             return ot::run("antiword -m UTF-8.txt " + ot::quote(f.string())).out;
         }},
        {"catdoc",
         [](const auto& f) { return ot::run("catdoc -d utf-8 " + ot::quote(f.string())).out; }},
        {"wvText",
         [&](const auto& f) {
             // wvText writes to a file that is reused for every document. Removing it first keeps
             // a failed run from passing on the text of the document before.
             std::filesystem::remove(out_txt);
             ot::run("wvText " + ot::quote(f.string()) + " " + ot::quote(out_txt.string()));
             return ot::slurp(out_txt);
         }},
    };
    int ran = 0;
    for (const auto& r : readers) {
        if (!ot::have(r.program)) continue;
        ++ran;
        for (const auto& e : expects) {
            // The text is extracted once for each file and then searched for all its strings.
            std::string text = r.text(files[e.file]);
            for (const auto& s : e.texts) {
                EXPECT_NE(text.find(s), std::string::npos)
                    << r.program << " misses \"" << s << "\" in " << files[e.file] << ":\n"
                    << text;
            }
        }
    }
    // LibreOffice gets all files in one call, and its texts are indexed like the files. Only here
    // is the emoji in the long subject required; the list shared by all readers stops at "Many
    // paragraphs".
    if (ot::have_libreoffice()) {
        ++ran;
        auto texts = ot::libreoffice_text(files, dir.path());
        for (const auto& e : expects) {
            for (const auto& s : e.texts) {
                EXPECT_NE(texts[e.file].find(s), std::string::npos)
                    << "LibreOffice misses \"" << s << "\":\n"
                    << texts[e.file];
            }
        }
        // A character beyond the BMP (a surrogate pair in the text) survives.
        EXPECT_NE(texts[long_one].find("Many paragraphs \xF0\x9F\x93\x9C"), std::string::npos)
            << texts[long_one];
    }
    if (ran == 0) GTEST_SKIP() << "no DOC reader installed (antiword, catdoc, wv, LibreOffice)";
}

}  // namespace
