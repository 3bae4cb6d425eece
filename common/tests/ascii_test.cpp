#include <gtest/gtest.h>

#include <common/ascii.hpp>

namespace {

// Only A-Z and a-z change case: UTF-8 bytes and punctuation pass through in any locale.
TEST(Ascii, CaseFoldingTouchesOnlyAsciiLetters) {
    struct Case {
        std::string_view in, lower, upper;
    } cases[] = {
        {"Content-Type", "content-type", "CONTENT-TYPE"},
        {"ISO-8859-1", "iso-8859-1", "ISO-8859-1"},
        {"Gr\xC3\x9C\xC3\x9F"
         "e",
         "gr\xC3\x9C\xC3\x9F"
         "e",
         "GR\xC3\x9C\xC3\x9F"
         "E"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::ascii_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(common::ascii_upper(c.in), c.upper) << c.in;
    }
}

TEST(Ascii, EqualityIgnoresOnlyAsciiCase) {
    struct Case {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"Subject", "SUBJECT", true},
        {"message-id", "Message-ID", true},
        {"From", "From:", false},
        {"\xC3\xA4", "\xC3\x84", false},  // a-umlaut and A-umlaut are not folded
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(common::ascii_iequals(c.a, c.b), c.same) << c.a;
}

TEST(Ascii, TrimRemovesLineBlanksAtBothEnds) {
    struct Case {
        std::string_view in, both, start, end;
    } cases[] = {
        {"  a b \r\n", "a b", "a b \r\n", "  a b"},
        {"\t\r\n ", "", "", ""},
        {"\f x\v", "\f x\v", "\f x\v", "\f x\v"},  // form feed and vertical tab are not blanks
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::trim(c.in), c.both) << c.in;
        EXPECT_EQ(common::trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(common::trim_end(c.in), c.end) << c.in;
    }
    EXPECT_EQ(common::trim("\r\n\t x \t\r\n", " \t"), "\r\n\t x \t\r\n");
    EXPECT_EQ(common::trim_start("\t x", " \t"), "x");
}

}  // namespace
