/*
 * Runs long_path_form over a table of drive paths, shares, already prefixed paths and ones that
 * must stay without a prefix.
 */
#include "platform/long_path.hpp"

#include <gtest/gtest.h>

namespace parcelo::platform {
namespace {

TEST(LongPathForm, PrefixesAbsolutePathsOnce) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"(C:\Users\me\mail.pst)", R"(\\?\C:\Users\me\mail.pst)"},
        {"d:/Backups/INBOX/a.eml", R"(\\?\d:\Backups\INBOX\a.eml)"},
        {R"(\\server\share\dir)", R"(\\?\UNC\server\share\dir)"},
        {"//server/share", R"(\\?\UNC\server\share)"},
        {R"(\\?\C:\already)", R"(\\?\C:\already)"},
        {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
        {"relative/name", R"(relative\name)"},
        {"C:relative", "C:relative"},
        {"", ""},
    };
    // EXPECT_EQ goes on after a mismatch, so one run shows every failing row, each named by its
    // input.
    for (const auto& c : cases) EXPECT_EQ(long_path_form(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace parcelo::platform
