/*
 * Tests how message HTML is cleaned, turned into plain text and put on a finished page. The
 * cleaning and text tests are tables of input and exact output, so a changed byte anywhere in a
 * result fails its case. Cleaning goes through one helper that supplies a fixed picture resolver,
 * which the cost test shares. That test feeds large repetitive input to both conversions and
 * bounds size and time, while the page test looks for fragments of a whole rendered page.
 */
#include "formats/render_html.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace parcelo::formats {
namespace {

// The resolver stands for a message holding one picture, known@x. For other ids it has no address
// to give, and the cases expect such a picture to be dropped while the text around it stays.
std::string clean(const std::string& html) {
    return sanitize_html(html, [](std::string_view id) -> std::string {
        return id == "known@x" ? "data:image/png;base64,AAAA" : "";
    });
}

// A link with a refused address keeps its text and loses only href. The scheme has to be judged
// after character references are decoded and white space is dropped: jav&#x09;ascript hides a tab
// inside the word, which browsers ignore. Elements differ in what goes with them: an iframe takes
// its content along, a form leaves its text behind.
TEST(SanitizeHtml, RemovesWhatCanRunAndKeepsFormatting) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"<p style=\"color:red\"><b>hi</b></p>", "<p style=\"color:red\"><b>hi</b></p>"},
        {"a<script>alert(1)</script>b", "ab"},
        {"a<SCRIPT type=x>alert('</p>')</SCRIPT >b", "ab"},
        {"<img src=x onerror=alert(1)>", ""},  // not a picture we may load, and a handler
        {"<div onclick=\"x()\" ONMOUSEOVER=y>t</div>", "<div>t</div>"},
        {"<a href=\"javascript:alert(1)\">x</a>",
         "<a rel=\"noopener noreferrer\" target=\"_blank\">x</a>"},
        {"<a href=\"  jav&#x09;ascript:alert(1)\">x</a>",
         "<a rel=\"noopener noreferrer\" target=\"_blank\">x</a>"},
        {"<a href=\"https://e.example/?a=1&amp;b=2\">x</a>",
         "<a href=\"https://e.example/?a=1&amp;b=2\" rel=\"noopener noreferrer\" "
         "target=\"_blank\">x</a>"},
        {"<a href=\"data:text/html,<script>\">x</a>",
         "<a rel=\"noopener noreferrer\" target=\"_blank\">x</a>"},
        {"<iframe src=\"http://e.example\">inner</iframe>after", "after"},
        {"<object data=x><param name=a></object><embed src=x>ok", "ok"},
        {"<base href=\"http://evil.example/\"><meta http-equiv=refresh content=\"0;url=x\">ok",
         "ok"},
        {"<html><head><title>T</title></head><body bgcolor=red>b</body></html>", "b"},
        {"<img src=\"cid:known@x\" alt=\"a\">",
         "<img src=\"data:image/png;base64,AAAA\" alt=\"a\">"},
        {"<img src=\"cid:unknown@x\">text", "text"},
        {"<img src=\"data:image/svg+xml,<svg onload=x>\">", ""},
        {"<td background=\"javascript:x\">c</td>", "<td>c</td>"},
        {"<p style=\"width:expression(alert(1))\">x</p>", "<p>x</p>"},
        {"<style>p{color:red}</style>", "<style>p{color:red}</style>"},
        {"<style>@import url(http://e.example/x.css);</style>", "<style></style>"},
        {"<svg><script>alert(1)</script></svg>ok", "ok"},
        {"<form action=http://e.example><input name=p>x</form>", "x"},
        {"a < b > c", "a &lt; b &gt; c"},
        {"<!-- <script>alert(1)</script> -->ok", "ok"},
        {"<p title=\"a&quot;b\">x", "<p title=\"a&quot;b\">x"},
        {"<p title=\"unterminated>x", ""},
        {"<noscript><img src=x onerror=alert(1)></noscript>ok", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.want) << c.in;
}

// A saved page shows what the message holds and fetches nothing when it opens.
TEST(SanitizeHtml, LoadsNothingFromOutside) {
    // Must equal what the resolver in clean() returns for known@x, or the picture cases fail.
    const std::string data = "data:image/png;base64,AAAA";
    const std::string link = " rel=\"noopener noreferrer\" target=\"_blank\"";
    struct Case {
        std::string in, want;
    } cases[] = {
        // Pictures: the message's own, or a link to the one on the web.
        {"<img src=\"http://e.example/a.png\" alt=\"Logo\" width=1>",
         "<a href=\"http://e.example/a.png\" class=\"parcelo-remote-image\"" + link +
             ">[Logo]</a>"},
        {"<a href=\"https://e.example/\"><img src=\"HTTPS://e.example/b.png\"></a>",
         "<a href=\"https://e.example/\"" + link + ">[image]</a>"},
        {"<img src=\"cid:known@x\" srcset=\"http://e.example/2x.png 2x\">",
         "<img src=\"" + data + "\">"},
        {"<picture><source srcset=\"http://e.example/s.png\"><img src=\"cid:known@x\"></picture>",
         "<img src=\"" + data + "\">"},
        {"<img src=\"relative.png\"><img src=\"//e.example/p.png\"><img src=\"file:///etc/x\">",
         ""},
        {"<table background=\"http://e.example/t.png\"><tr><td background=\"cid:known@x\">c</td>"
         "</tr></table>",
         "<table><tr><td background=\"" + data + "\">c</td></tr></table>"},
        // Style attributes: the declarations that fetch go, the rest stays.
        {"<p style=\"color:red;background:url(http://e.example/u.png)\">x</p>",
         "<p style=\"color:red;\">x</p>"},
        {"<p style=\"background:u\\rl(http://e.example/u.png);color:red\">x</p>",
         "<p style=\"color:red\">x</p>"},
        {"<p style=\"background:url&#40;http://e.example/u.png&#41;\">x</p>", "<p>x</p>"},
        {"<p style=\"background:image-set('http://e.example/i.png' 1x)\">x</p>", "<p>x</p>"},
        {"<p style=\"cursor:url(http://e.example/c.cur),auto\">x</p>", "<p>x</p>"},
        // Style blocks: rules are judged one by one.
        {"<style>@import 'http://e.example/a.css';@font-face{font-family:F;src:url(f.woff)}"
         "p{color:red;background:URL(http://e.example/b.png)}"
         "@media screen{td{background:url(x)}b{color:blue}}</style>",
         "<style>p{color:red;}@media screen{td{}b{color:blue}}</style>"},
        {"<style>@im\\port url(x);.a{background:u/**/rl(x)}</style>", "<style>.a{}</style>"},
        {"<style>p{color:red}", "<style>p{color:red}</style>"},
        // Elements that load something are gone, whatever they hold.
        {"<link rel=stylesheet href=\"http://e.example/l.css\"><link rel=icon href=x>"
         "<meta http-equiv=refresh content=\"0;url=http://e.example/\">"
         "<base href=\"http://e.example/\">ok",
         "ok"},
        {"<video poster=\"http://e.example/p.png\"><source src=x></video><audio src=x></audio>"
         "<input type=image src=\"http://e.example/i.png\">ok",
         "ok"},
        {"<svg><image href=\"http://e.example/s.png\"/><image xlink:href=\"x\"/></svg>"
         "<frame src=x><embed src=x>ok",
         "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.want) << c.in;
}

// Paragraphs are set apart by a blank line, <br> gives a single line break, and cells of a row are
// joined by tabs. A nested list is indented by two spaces, as z is under "2. y". White space
// collapses except inside <pre>, and an unknown reference such as &bogus; stays as written.
TEST(HtmlToText, KeepsParagraphsListsAndTables) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"<p>one</p><p>two</p>", "one\n\ntwo\n"},
        {"a<br>b<br/>c", "a\nb\nc\n"},
        {"<ul><li>x</li><li>y</li></ul>", "• x\n• y\n"},
        {"<ol><li>x</li><li>y<ul><li>z</li></ul></li></ol>", "1. x\n2. y\n  • z\n"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a\tb\nc\n"},
        {"<pre>  keep\n   this</pre>", "  keep\n   this\n"},
        {"A&amp;B &lt;&#233;&#x20AC;&nbsp;&bogus;", "A&B <é€ &bogus;\n"},
        {"<head><style>p{}</style><title>T</title></head><script>x</script>body", "body\n"},
        {"spaced \n\n  out", "spaced out\n"},
        {"<h1>Title</h1>text<img alt=\"logo\">", "Title\n\ntext logo\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_text(c.in), c.want) << c.in;
}

// Constructs any sender can repeat: the work and the output grow with the message, not with
// its square. The time bound only catches blow-up: linear work takes milliseconds here.
TEST(HtmlCost, StaysLinearInTheMessage) {
    // The name labels a failure, since the input itself is far too long to print.
    struct Case {
        const char* name;
        std::string prefix, unit, suffix;
        std::size_t size;
    } cases[] = {
        {"unclosed nested lists", "", "<ul><li>x", "", 256 * 1024},
        {"unclosed numbered lists", "", "<ol><li>x", "", 256 * 1024},
        {"ampersands without a semicolon", "", "&", "", 1024 * 1024},
        {"ampersands in an attribute", "<p title=\"", "&", "\">x</p>", 1024 * 1024},
    };
    for (const auto& c : cases) {
        std::string html = c.prefix;
        while (html.size() < c.size) html += c.unit;
        // Added after the size is reached, so the attribute case still ends in a closed quote and
        // tag.
        html += c.suffix;
        // A steady clock is not moved by changes to the system time. One measurement covers both
        // conversions.
        auto begin = std::chrono::steady_clock::now();
        std::string text = html_to_text(html);
        std::string safe = clean(html);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        // The list unit has 9 characters, so 256 KiB opens 29128 levels. Two more spaces of indent
        // on each level would add up to about 848 million characters, against a bound of 786456:
        // the indent cannot keep growing with depth.
        EXPECT_LE(text.size(), 3 * html.size()) << c.name;
        // Writing & as &amp; makes it five times as long, so a factor of six leaves room for
        // correct escaping but not for escaping twice.
        EXPECT_LE(safe.size(), 6 * html.size()) << c.name;
        EXPECT_LT(took.count(), 5.0) << c.name;
    }
}

TEST(RenderPage, EscapesTheHeaderAndWrapsText) {
    mime::Document doc;
    // The display name holds markup, so it needs two layers: quotes as a mail address, then HTML
    // escaping of those quotes and the angle brackets.
    doc.from = {{"<b>Eve</b>", "eve@example.com"}};
    doc.subject = "<script>alert(1)</script>";
    doc.date = 1622534400;
    // The date is 08:00 UTC; 300 minutes less gives the 03:00 -0500 expected below, the sender's
    // local time and not that of the machine.
    doc.date_offset_minutes = -300;
    doc.text = "line <1>\n";
    std::string page = render_page(doc, {});
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    // The page's own policy forbids scripts as well, in addition to the escaping.
    EXPECT_NE(page.find("script-src 'none'"), std::string::npos);
    // The subject is the only source of this tag here, so finding it would mean that the subject
    // went in unescaped.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("&quot;&lt;b&gt;Eve&lt;/b&gt;&quot; &lt;eve@example.com&gt;"),
              std::string::npos);
    EXPECT_NE(page.find("Tue, 01 Jun 2021 03:00:00 -0500"), std::string::npos);
    // The line break before </pre> is part of the text and has to survive along with the escaped
    // brackets.
    EXPECT_NE(page.find("<pre class=\"parcelo-text\">line &lt;1&gt;\n</pre>"), std::string::npos);
}

}  // namespace
}  // namespace parcelo::formats
