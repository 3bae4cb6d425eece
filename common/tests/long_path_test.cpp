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

}  // namespace
