/*
 * Pins the exact output of the PDF number, text string and name writers, down to rounding, hex
 * digits and escapes.
 */
#include "formats/pdf_syntax.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace parcelo::formats::pdf {
namespace {

TEST(PdfSyntax, NumbersAreShortAndExact) {
    struct Case {
        double value;
        int decimals;
        const char* want;
    } cases[] = {
        {12.5, 3, "12.5"},
        {-3, 3, "-3"},
        {0, 3, "0"},
        {-0.0004, 3, "0"},  // no "-0"
        {0.0005, 3, "0.001"},
        {56.7001953125, 5, "56.7002"},
        {-12.345678, 5, "-12.34568"},
        {841.89, 3, "841.89"},
        {2.0 / 3, 1, "0.7"},
        {1999.96, 1, "2000"},
        {0.05, 0, "0"},
        {std::nan(""), 3, "0"},
        {std::numeric_limits<double>::infinity(), 3, "0"},
    };
    for (const auto& c : cases) {
        // Starting from "x" shows that the number is added after what the string already holds.
        std::string out = "x";
        append_number(out, c.value, c.decimals);
        EXPECT_EQ(out, std::string("x") + c.want) << c.value << " at " << c.decimals;
    }
}

TEST(PdfSyntax, TextStringsAndNames) {
    EXPECT_EQ(text_string("Ab"), "<FEFF00410062>");
    // U+1F600 lies above U+FFFF, so it takes a surrogate pair, D83D DE00, after 00FC for the first
    // letter.
    EXPECT_EQ(text_string("\xC3\xBC\xF0\x9F\x98\x80"), "<FEFF00FCD83DDE00>");
    EXPECT_EQ(name("NotoSans-Bold"), "/NotoSans-Bold");
    EXPECT_EQ(name("application/pdf"), "/application#2Fpdf");
    // The # is escaped as well, since it starts an escape.
    EXPECT_EQ(name("a b#(c)"), "/a#20b#23#28c#29");
}

}  // namespace
}  // namespace parcelo::formats::pdf
