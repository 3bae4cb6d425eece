#include <gtest/gtest.h>

#include <common/long_path.hpp>

namespace {

// Stripping takes a leading marker only (a path from the pages); removing takes every one (a
// command line's argument).
TEST(LongPath, StripTakesTheLeadingMarkerRemoveTakesEveryOne) {
    struct Case {
        std::string_view in, stripped, removed;
    } cases[] = {
        {R"(\\?\C:\Users\ann\Mail)", R"(C:\Users\ann\Mail)", R"(C:\Users\ann\Mail)"},
        {R"(\\?\UNC\server\share\Mail)", R"(UNC\server\share\Mail)", R"(UNC\server\share\Mail)"},
        {R"(C:\Users\ann)", R"(C:\Users\ann)", R"(C:\Users\ann)"},
        {R"(--dir=\\?\C:\Mail)", R"(--dir=\\?\C:\Mail)", R"(--dir=C:\Mail)"},
        {R"(\\?\C:\a;\\?\D:\b)", R"(C:\a;\\?\D:\b)", R"(C:\a;D:\b)"},
        // The pieces around a removed marker make a new one: it is kept.
        {R"(\\\\?\?\)", R"(\\\\?\?\)", R"(\\?\)"},
        {R"(\\?\\\?\)", R"(\\?\)", ""},
        {R"(\\server\share)", R"(\\server\share)", R"(\\server\share)"},
        {"/home/ann", "/home/ann", "/home/ann"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::strip_long_path_prefix(c.in), c.stripped) << c.in;
        EXPECT_EQ(common::remove_long_path_markers(c.in), c.removed) << c.in;
    }
}

TEST(LongPath, WidePathsGetTheirLongForm) {
    struct Case {
        std::wstring_view in, out;
    } cases[] = {
        {LR"(C:\Users\ann\Mail)", LR"(\\?\C:\Users\ann\Mail)"},
        {LR"(\\server\share\Mail)", LR"(\\?\UNC\server\share\Mail)"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(common::has_long_path_prefix(c.in));
        EXPECT_EQ(common::add_long_path_prefix(c.in), c.out);
        EXPECT_TRUE(common::has_long_path_prefix(common::add_long_path_prefix(c.in)));
    }
}

TEST(LongPath, PrefixesAbsolutePathsOnce) {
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
    for (const auto& c : cases) EXPECT_EQ(common::long_path_form(c.in), c.out) << c.in;
}

}  // namespace
