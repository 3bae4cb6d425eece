/*
 * Pins down how message bodies are prepared for the office formats: HTML and plain text become
 * lists of paragraphs with a bullet flag, and UTF-8 becomes UTF-16 units or bytes. The paragraph
 * tests flatten each result to one string, so that a table row can state a whole layout.
 */
#include "formats/office.hpp"

#include <gtest/gtest.h>

using parcelo::formats::office::html_paragraphs;
using parcelo::formats::office::Paragraph;
using parcelo::formats::office::text_paragraphs;

namespace {

// Each paragraph ends in "|" and a bullet starts with "* ", so an empty paragraph shows as a bare
// "|" and no paragraphs give an empty string.
std::string show(const std::vector<Paragraph>& ps) {
    std::string out;
    for (const auto& p : ps) out += (p.bullet ? "* " : "") + p.text + "|";
    return out;
}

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
    // CR LF counts as one break, the empty line between b and c stays as a paragraph, and those at
    // the end are dropped.
    EXPECT_EQ(show(text_paragraphs("a\r\nb\n\nc\n\n\n")), "a|b||c|");
    EXPECT_EQ(show(text_paragraphs("tab\there")), "tab here|");
    EXPECT_EQ(show(text_paragraphs("")), "");
}

// The binary formats store text as UTF-16: every character survives (beyond the BMP as a
// surrogate pair), malformed bytes are dropped, and the byte form is the units little-endian.
TEST(OfficeLayout, Utf16KeepsEveryCharacterAndDropsMalformedBytes) {
    // The emoji row is U+1F600: less 0x10000 that is 0xF600, whose upper ten bits give 0xD83D and
    // lower ten 0xDE00.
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
        // Low byte first: U+20AC becomes AC 20.
        for (char16_t u : c.want) le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        EXPECT_EQ(parcelo::formats::office::utf16le(c.in), le) << c.in;
    }
}

}  // namespace
