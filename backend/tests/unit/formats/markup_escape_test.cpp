/*
 * Runs the escaping functions for HTML, for angle brackets and ampersands only, and for XML over
 * short strings and compares the exact bytes. The first test covers which characters XML output
 * loses; the second puts the same input through all three rules, so that their differences stand
 * side by side.
 */
#include "formats/markup_escape.hpp"

#include <gtest/gtest.h>

using parcelo::formats::append_brackets_escaped;
using parcelo::formats::escape_html;
using parcelo::formats::xml_escape;
using parcelo::formats::xml_safe;

namespace {

TEST(MarkupEscape, XmlTextDropsWhatXmlCannotHold) {
    // The NUL is added as a one-character std::string because it would end a C string literal
    // early. Malformed bytes are dropped without a replacement character: both bytes of C0 AF go,
    // and so does a lone C3 at the end.
    struct Case {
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
    EXPECT_EQ(xml_escape("<a href=\"x\">&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
}

// The three rules differ in what they escape and how an apostrophe is written; pages and
// documents already written hold these bytes.
TEST(MarkupEscape, EachRuleEscapesItsOwnCharacters) {
    struct Case {
        std::string in, html, brackets, xml;
    } cases[] = {
        {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;",
         "&lt;a href=\"x\"&gt;&'&lt;/a&gt;", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
        {"bell\x07 caf\xC3\xA9", "bell\x07 caf\xC3\xA9", "bell\x07 caf\xC3\xA9",
         "bell caf\xC3\xA9"},
        {"bad\xFF", "bad\xFF", "bad\xFF", "bad"},  // only XML decodes the bytes
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_html(c.in), c.html) << c.in;
        // Starting from a non-empty string shows that the function adds to its target and leaves
        // what is there unescaped.
        std::string kept = "before ";
        append_brackets_escaped(kept, c.in);
        EXPECT_EQ(kept, "before " + c.brackets) << c.in;
        EXPECT_EQ(xml_escape(c.in), c.xml) << c.in;
        // The appending form must give the same bytes as xml_escape(), after the existing "x".
        std::string appended = "x";
        parcelo::formats::append_xml_escaped(appended, c.in);
        EXPECT_EQ(appended, "x" + c.xml) << c.in;
    }
}

}  // namespace
