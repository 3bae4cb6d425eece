// Saved pages (HTML, and the page inside an MHT) opened in headless Chromium: they fetch
// nothing from the web, whatever the message asks for, and show the message's own pictures.
// formats_page_browser.py drives the browser; every request it makes goes to a proxy of its
// own on loopback, which lists them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/html.hpp"
#include "formats/mht.hpp"
#include "formats_doc_support.hpp"

namespace parcelo::formats {
namespace {

namespace fs = std::filesystem;
using doc_test::Fixture;
using nlohmann::json;
using office_test::quote;
using office_test::slurp;
using office_test::spit;

// Each way a mail body can make a browser fetch, each fetching a name of its own.
const std::string kFetchingHtml = R"html(<html><head>
<base href="http://fetch.example/base/">
<meta http-equiv="refresh" content="0;url=http://fetch.example/meta-refresh">
<link rel="stylesheet" href="http://fetch.example/link-stylesheet.css">
<link rel="preload" as="image" href="http://fetch.example/link-preload.png">
<link rel="icon" href="http://fetch.example/link-icon.png">
<style>
@import url(http://fetch.example/import-url.css);
@import "http://fetch.example/import-string.css";
@im\70 ort 'http://fetch.example/import-escaped.css';
@font-face { font-family: Remote; src: url(http://fetch.example/font-face.woff2); }
p, td { font-family: Remote, sans-serif; }
.u1 { background: url(http://fetch.example/style-url.png); }
.u2 { background-image: u\rl(http://fetch.example/style-escaped.png); }
.u3 { background-image: /* a */ URL( "http://fetch.example/style-comment.png" /* b */ ); }
.u4 { background-image: image-set("http://fetch.example/style-image-set.png" 1x); }
@media screen { .u5 { background: url('http://fetch.example/style-media.png'); } }
.u6 { & span { background: url(http://fetch.example/style-nested.png) } }
.u7 { color: red; border: 10px solid; border-image: url(http://fetch.example/style-border.png) 30 }
ul.u8 { list-style-image: url(http://fetch.example/style-list.png) }
</style></head>
<body background="http://fetch.example/body-background.png">
<p class="u1">one</p><p class="u2">two</p><p class="u3">three</p><p class="u4">four</p>
<p class="u5">five</p><p class="u6"><span>six</span></p><p class="u7">seven</p>
<ul class="u8"><li>item</li></ul>
<img src="http://fetch.example/img-src.png" alt="Remote logo">
<img src="relative-to-base.png" alt="relative">
<img src="cid:pic@x" srcset="http://fetch.example/img-srcset.png 1x" alt="pic">
<picture><source srcset="http://fetch.example/picture-source.png">
<img src="cid:pic@x" alt="in picture"></picture>
<table background="http://fetch.example/table-background.png"><tr>
<td background="https://fetch.example/td-background.png">cell</td></tr></table>
<div style="background:url(http://fetch.example/attr-url.png)">a</div>
<div style="background-image:u\72l(http://fetch.example/attr-escaped.png)">b</div>
<div style="background-image:url&#40;http://fetch.example/attr-entity.png&#41;">c</div>
<div style="color: blue; cursor: url(http://fetch.example/attr-cursor.png), auto">d</div>
<iframe src="http://fetch.example/iframe.html"></iframe>
<frame src="http://fetch.example/frame.html">
<object data="http://fetch.example/object.swf"></object>
<embed src="http://fetch.example/embed.swf">
<video poster="http://fetch.example/video-poster.png" src="http://fetch.example/video.mp4"></video>
<audio src="http://fetch.example/audio.mp3" autoplay></audio>
<form><input type="image" src="http://fetch.example/input-image.png"></form>
<svg width="20" height="20"><image href="http://fetch.example/svg-href.png" width="10" height="10"/>
<image xlink:href="http://fetch.example/svg-xlink.png" width="10" height="10"/></svg>
<img src="x" onerror="this.src='http://fetch.example/onerror.png'">
<script src="http://fetch.example/script.js"></script>
<img src="cid:mixed@x" alt="mixed"><img src="cid:blob@x" alt="blob">
</body></html>)html";

const std::string kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC";

// The body's pictures: one in multipart/related, one sent with a type that does not say it is
// a picture (saved beside an HTML page), and one outside multipart/related that the body still
// refers to by cid:.
const std::string kFetching =
    "From: a@example.com\r\nTo: b@example.com\r\nSubject: fetchers\r\n"
    "Date: Tue, 1 Jun 2021 10:00:00 +0200\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=OUT\r\n\r\n"
    "--OUT\r\nContent-Type: multipart/related; boundary=REL\r\n\r\n"
    "--REL\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
    kFetchingHtml +
    "\r\n--REL\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n" +
    kPng +
    "\r\n--REL\r\nContent-Type: application/octet-stream; name=blob.png\r\n"
    "Content-ID: <blob@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
    kPng +
    "\r\n--REL--\r\n"
    "--OUT\r\nContent-Type: image/png; name=mixed.png\r\nContent-ID: <mixed@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n" +
    kPng + "\r\n--OUT--\r\n";

// What Chromium saw of each page of `files` (see formats_page_browser.py).
json open_in_chromium(const std::vector<fs::path>& files) {
    std::string script = (fs::path(__FILE__).parent_path() / "formats_page_browser.py").string();
    std::string cmd = "timeout 300 /usr/bin/python3 " + quote(script);
    for (const auto& f : files) cmd += " " + quote(f.string());
    return json::parse(doc_test::run(cmd), nullptr, false);
}

// naturalWidth of the picture with `alt` on `page` (-1 when there is none).
int shown_width(const json& page, const std::string& alt) {
    for (const auto& img : page["images"]) {
        if (img[0] == alt) return img[2];
    }
    return -1;
}

struct Pages : Fixture {
    // The one page that `make` saves of kFetching.
    fs::path saved(decltype(&make_html_writer) make, const std::string& ext) {
        auto w = make(*out, WriterOptions{});
        save(*w, {kFetching});
        auto found = files(folder(), ext);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found[0];
    }
};

TEST_F(Pages, FetchNothingAndShowTheMessagesOwnPictures) {
    if (!office_test::have("chromium")) GTEST_SKIP() << "chromium is not installed";
    // The same body as a page nobody cleaned: the proxy must see it fetch, or seeing nothing
    // below would prove nothing.
    fs::path control = root / "control.html";
    spit(control, kFetchingHtml);
    std::string html = saved(make_html_writer, ".html").string();
    std::string mht = saved(make_mht_writer, ".mht").string();
    // A browser of its own, so that nothing it asks for late is counted against our pages.
    json control_seen = open_in_chromium({control});
    ASSERT_TRUE(control_seen.is_array() && !control_seen.empty()) << control_seen;
    json seen;
    for (auto& page : open_in_chromium({html, mht})) seen[page["file"]] = page;
    ASSERT_EQ(seen.size(), 5u) << seen.dump(1);

    std::string fetched = control_seen[0]["requests"].dump();
    for (const char* name : {"meta-refresh",        "link-stylesheet.css", "link-preload.png",
                             "import-url.css",      "import-string.css",   "import-escaped.css",
                             "font-face.woff2",     "style-url.png",       "style-escaped.png",
                             "style-comment.png",   "style-image-set.png", "style-media.png",
                             "style-nested.png",    "style-border.png",    "style-list.png",
                             "body-background.png", "img-src.png",         "relative-to-base.png",
                             "img-srcset.png",      "picture-source.png",  "table-background.png",
                             "fetch.example:443",   "attr-url.png",        "attr-escaped.png",
                             "attr-entity.png",     "attr-cursor.png",     "iframe.html",
                             "video-poster.png",    "audio.mp3",           "input-image.png",
                             "svg-href.png",        "svg-xlink.png",       "script.js"}) {
        EXPECT_NE(fetched.find(name), std::string::npos) << name << " in " << fetched;
    }
    for (const auto& name :
         {html, html + "#no-policy", mht, mht + "#root", mht + "#root#no-policy"}) {
        EXPECT_EQ(seen[name]["requests"], json::array()) << name;
        EXPECT_FALSE(seen[name].contains("error")) << seen[name]["error"];
    }
    for (const auto& name : {html, html + "#no-policy", mht}) {
        for (const char* alt : {"pic", "in picture", "mixed", "blob"}) {
            EXPECT_GT(shown_width(seen[name], alt), 0) << alt << " in " << name;
        }
    }
    // A picture from the web is left as a link to it.
    EXPECT_NE(std::string(seen[html]["text"]).find("[Remote logo]"), std::string::npos);
    EXPECT_NE(slurp(html).find("<a href=\"http://fetch.example/img-src.png\""), std::string::npos);
}

}  // namespace
}  // namespace parcelo::formats
