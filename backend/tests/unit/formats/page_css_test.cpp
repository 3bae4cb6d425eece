#include "formats/page_css.hpp"

#include <gtest/gtest.h>

namespace parcelo::formats {
namespace {

TEST(SafeCss, DropsWhatFetchesAndWritesOutWhatItJudged) {
    struct Case {
        std::string in, want;
    } cases[] = {
        // Kept as written.
        {"p{color:red}", "p{color:red}"},
        {"p{color:rgb(1 2 3);width:calc(100% - var(--w))}a:not(.b){margin:0 !important}",
         "p{color:rgb(1 2 3);width:calc(100% - var(--w))}a:not(.b){margin:0 !important}"},
        {"<!-- p{color:red} -->", "<!-- p{color:red} -->"},
        {"@media (max-width: 600px) { p { color: red } }",
         "@media (max-width: 600px) { p { color: red } }"},
        // Whatever the spelling, a function that fetches takes its declaration with it.
        {"p{color:red;background:url(x);margin:0}", "p{color:red;margin:0}"},
        {"p{background:\\75 rl(x)}p{background:\\000075\\52L(x)}", "p{}p{}"},
        {"p{background:\"a\" u\\rl(x)}", "p{}"},
        {"p{background:-webkit-image-set(\"a.png\" 1x);--x:src(\"a\")}", "p{}"},
        // A comment still parts two words ("u" and "rl(" are not "url("), so it stays there.
        {"p{x:u/* c */rl(y)}a{color:red}/* c */", "p{}a{color:red}/**/"},
        // At-rules that fetch or are not needed go whole, with any block.
        {"@import url(x);@import 'x';@charset \"utf-8\";p{color:red}", "p{color:red}"},
        {"@font-face{font-family:F;src:url(f.woff)}@\\69mport 'x';p{color:red}", "p{color:red}"},
        {"@supports (background:url(x)){p{color:red}}b{color:blue}", "b{color:blue}"},
        {"p{color:red;@media print{color:blue}}", "p{color:red;@media print{color:blue}}"},
        {"p{color:red @import}", "p{}"},
        // Strings are written out again: no "</style" can come out, escaped or not.
        {"p{content:'</style><script>'}", "p{content:\"\\3c /style>\\3c script>\"}"},
        {"</\\73 tyle><p>", "< /style>< p>"},
        {"p{content:\"a\\\"b\\\\\"}", "p{content:\"a\\\"b\\\\\"}"},
        // An unterminated string spoils only its own declaration.
        {"p{content:\"open\n;margin:0}", "p{margin:0}"},
        // Broken structure.
        {"}p{color:red}", "p{color:red}"},
        {"p{color:red", "p{color:red"},
        {"p{color:red;background:url(x", "p{color:red;"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_css(c.in), c.want) << c.in;
}

// Blocks nested without end are dropped below a fixed depth, so deep nesting costs neither
// stack nor time.
TEST(SafeCss, DeepNestingIsCut) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "a{";
    std::string out = safe_css(deep + "b{color:red}");
    EXPECT_LE(out.size(), 64u);
    EXPECT_EQ(out.find("color"), std::string::npos);
    std::string kept;
    for (int i = 0; i < 4; ++i) kept += "a{";
    EXPECT_EQ(safe_css(kept + "b{color:red}}}}}"), kept + "b{color:red}}}}}");
}

}  // namespace
}  // namespace parcelo::formats
