#include <gtest/gtest.h>

#include <common/long_path.hpp>

namespace {

TEST(LongPath, LeadingMarkerIsStripped) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {R"(\\?\C:\Users\ann\Mail)", R"(C:\Users\ann\Mail)"},
        {R"(\\?\UNC\server\share\Mail)", R"(UNC\server\share\Mail)"},
        {R"(C:\Users\ann)", R"(C:\Users\ann)"},
        {R"(D:\x\\?\y)", R"(D:\x\\?\y)"},  // only a leading marker
        {R"(\\server\share)", R"(\\server\share)"},
        {"/home/ann", "/home/ann"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::strip_long_path_prefix(c.in), c.out) << c.in;
}

TEST(LongPath, EveryMarkerInTextIsRemoved) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {R"(--dir=\\?\C:\Mail)", R"(--dir=C:\Mail)"},
        {R"(\\?\C:\a;\\?\D:\b)", R"(C:\a;D:\b)"},
        {R"(\\\\?\?\)", R"(\\?\)"},  // the pieces around a marker make a new one: kept
        {R"(\\?\\\?\)", ""},
        {"no marker", "no marker"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::remove_long_path_markers(c.in), c.out) << c.in;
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
