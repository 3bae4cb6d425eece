/*
 * Checks the layout helpers the office writers share, then the DOC writer that builds on them. The
 * layout tests are tables of inputs and expected outputs, with paragraph lists flattened to one
 * string so that a case fits on a line. The DOC test writes whole messages into a scratch folder,
 * has outside programs turn the files back into text, and searches that text for expected pieces.
 * A reader that is not installed is passed over, so the coverage depends on the machine.
 */
#include "formats/doc.hpp"
#include "formats/office.hpp"

#include <gtest/gtest.h>

#include "../../tests/formats_office_messages.hpp"

namespace ot = office_test;
using parcelo::formats::office::html_paragraphs;
using parcelo::formats::office::Paragraph;
using parcelo::formats::office::text_paragraphs;
using parcelo::formats::office::xml_escape;
using parcelo::formats::office::xml_safe;

namespace {

// Each paragraph ends in "|" and a bullet starts with "* ", so an empty paragraph still shows:
// "a|b||c|" is four paragraphs, the third empty, while no paragraphs at all give "".
std::string show(const std::vector<Paragraph>& ps) {
    std::string out;
    for (const auto& p : ps) out += (p.bullet ? "* " : "") + p.text + "|";
    return out;
}

// The cases fix these rules: blocks, <br> and table rows end a paragraph, while cells of one row
// are joined by a space; title, style, script and comments leave no text; an unknown entity, a
// bare "&" and a "<" that opens no tag stay as written; white space collapses except for line
// breaks in <pre>.
TEST(OfficeLayout, HtmlBodiesKeepParagraphsAndLists) {
    struct Case {
        const char* html;
        const char* want;
    } cases[] = {
        {"<p>One</p><p>Two</p>", "One|Two|"},
        {"a<br>b<BR/>c", "a|b|c|"},
        {"<ul><li>x</li><li>y <b>bold</b></li></ul>after", "* x|* y bold|after|"},
        {"<html><head><title>T</title><style>p{}</style></head><body>Hi</body></html>", "Hi|"},
        {"<script>if (a < b) alert(1)</script>shown", "shown|"},
        {"<!-- <p>hidden</p> -->seen", "seen|"},
        {"Tom &amp; Jerry &lt;3 &#233;&#xE9; &euro; &bogus; AT&T",
         "Tom & Jerry <3 \xC3\xA9\xC3\xA9 \xE2\x82\xAC &bogus; AT&T|"},
        {"  lots   of\n\n  space  ", "lots of space|"},
        {"<pre>line 1\nline 2</pre>", "line 1|line 2|"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b|c|"},
        {"<a href=\"x>y\">link</a> 1 < 2", "link 1 < 2|"},
        {"<div>unclosed", "unclosed|"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(show(html_paragraphs(c.html)), c.want) << c.html;
}

TEST(OfficeLayout, TextBodiesSplitIntoLines) {
    // CRLF counts as one break, the blank line between b and c stays as an empty paragraph, and
    // the blank lines at the end are dropped.
    EXPECT_EQ(show(text_paragraphs("a\r\nb\n\nc\n\n\n")), "a|b||c|");
    EXPECT_EQ(show(text_paragraphs("tab\there")), "tab here|");
    EXPECT_EQ(show(text_paragraphs("")), "");
}

// Control characters other than tab, newline and carriage return go, as do malformed UTF-8
// sequences; nothing is put in their place and the text around them stays.
TEST(OfficeLayout, XmlTextDropsWhatXmlCannotHold) {
    struct Case {
        // These are std::string because one input contains a NUL byte, which would end a C string
        // early.
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"bell\x07 nul" + std::string(1, '\0') + "!", "bell nul!"},
        {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
        {"\xED\xA0\x80surrogate", "surrogate"},              // an encoded lone surrogate
        {"\xEF\xBF\xBE\xEF\xBF\xBFnon-chars", "non-chars"},  // U+FFFE, U+FFFF
        {"\xC0\xAFoverlong", "overlong"},
        {"\xFF"
         "bad\xC3",
         "bad"},
        {"\xF0\x9F\x98\x80 emoji", "\xF0\x9F\x98\x80 emoji"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_safe(c.in), c.want) << c.in;
    // Both kinds of quote are escaped too, so the result also fits inside an attribute.
    EXPECT_EQ(xml_escape("<a href=\"x\">&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
}

// The binary formats store text as UTF-16: every character survives (beyond the BMP as a
// surrogate pair), malformed bytes are dropped, and the byte form is the units little-endian.
TEST(OfficeLayout, Utf16KeepsEveryCharacterAndDropsMalformedBytes) {
    // The emoji case by hand: U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give
    // 0xD83D and its lower ten, 0x200, give 0xDE00.
    struct Case {
        std::string in;
        std::u16string want;
    } cases[] = {
        {"plain ASCII", u"plain ASCII"},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},
        {"a\xFF"
         "b\xC3",
         u"ab"},
        {"\xED\xA0\x80x", u"x"},  // an encoded lone surrogate
        {"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parcelo::formats::office::utf16(c.in), c.want) << c.in;
        std::string le;
        // The low byte goes first: U+20AC becomes AC 20.
        for (char16_t u : c.want) le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        EXPECT_EQ(parcelo::formats::office::utf16le(c.in), le) << c.in;
    }
}

// Every reader must find the subject, the header lines and the body text.
TEST(DocWriter, AntiwordWvCatdocAndLibreOfficeReadTheText) {
    ot::ScratchDir dir;
    std::string long_message =
        "From: Long Writer <long@example.com>\r\nTo: reader@example.com\r\n"
        "Subject: Many paragraphs \xF0\x9F\x93\x9C\r\nDate: Wed, 08 Jan 2020 09:30:00 -0500\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int i = 1; i <= 120; ++i)
        long_message += "Paragraph number " + std::to_string(i) + ".\r\n";
    std::vector<std::string> messages = {ot::fixture_message(), long_message};
    const auto dingus = ot::python_mail("msg_07.txt");
    // The sample mail is optional, so there are two or three messages from here on.
    if (std::filesystem::exists(dingus)) messages.push_back(ot::slurp(dingus));
    auto root = ot::write_messages(dir.path(), parcelo::formats::make_doc_writer, messages);
    auto files = ot::files_with(root, ".doc");
    ASSERT_EQ(files.size(), messages.size());
    // Sorting makes positions predictable; the two messages that are always there are counted from
    // the end, which holds with or without the optional one.
    std::sort(files.begin(), files.end());

    // Names sort by date: msg_07 (2001) when present, then the fixture, then the long one.
    const std::size_t fixture = files.size() - 2, long_one = files.size() - 1;
    struct Expect {
        std::size_t file;
        std::vector<std::string> texts;
    };
    // The literal is split before "e" because a hex escape takes in every hex digit that follows
    // it.
    const std::string subject =
        "Re: Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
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
    // Three files mean the sample was found, and as the oldest it sorts to index 0.
    if (files.size() == 3) {
        expects.push_back({0,
                           {"Here is your dingus fish", "From: Barry <barry@digicool.com>",
                            "This is the dingus fish.", "dingusfish.gif"}});
    }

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
             // The old output is removed first, so a run that writes nothing cannot pass with the
             // text of the previous file.
             std::filesystem::remove(out_txt);
             ot::run("wvText " + ot::quote(f.string()) + " " + ot::quote(out_txt.string()));
             return ot::slurp(out_txt);
         }},
    };
    // Counts the readers that were found, LibreOffice included; zero turns the test into a skip
    // instead of an empty pass.
    int ran = 0;
    for (const auto& r : readers) {
        if (!ot::have(r.program)) continue;
        ++ran;
        for (const auto& e : expects) {
            std::string text = r.text(files[e.file]);
            for (const auto& s : e.texts) {
                EXPECT_NE(text.find(s), std::string::npos)
                    << r.program << " misses \"" << s << "\" in " << files[e.file] << ":\n"
                    << text;
            }
        }
    }
    if (ot::have_libreoffice()) {
        ++ran;
        // One call takes all the files, and its results are indexed in the same order as them.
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
