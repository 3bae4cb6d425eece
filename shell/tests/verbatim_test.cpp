#include "verbatim.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Verbatim, StripPrefixOnlyAtTheFront) {
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {R"(\\?\C:\Program Files\Norlume\resources\jdk\bin\java.exe)",
         R"(C:\Program Files\Norlume\resources\jdk\bin\java.exe)"},
        // A long-path network path loses only the prefix and keeps UNC.
        {R"(\\?\UNC\server\share\backend.jar)", R"(UNC\server\share\backend.jar)"},
        {R"(C:\x\\?\y)", R"(C:\x\\?\y)"},
        {R"(\\?\\\?\x)", R"(\\?\x)"},
        {"/opt/parcelo/resources/backend.jar", "/opt/parcelo/resources/backend.jar"},
        {R"(\\?)", R"(\\?)"},
        {"", ""},
#ifndef _WIN32
        // Bytes that are not UTF-8 become U+FFFD, one per ill-formed piece. (Only a Linux path
        // holds bytes; windows/tests/shell_path_text_test.cpp has the UTF-16 counterpart.)
        {"/tmp/a\xFF\xFE"
         "b\xE2\x82"
         "c",
         "/tmp/a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.path), c.text) << c.path;
}

TEST(Verbatim, RemoveMarkersEverywhere) {
    struct Case {
        std::string text;
        std::string out;
    };
    const Case cases[] = {
        {R"(\\?\C:\Users\me\AppData\Local\Temp\Norlume Parcelo)",
         R"(C:\Users\me\AppData\Local\Temp\Norlume Parcelo)"},
        {R"(C:\a\\?\b\\?\c)", R"(C:\abc)"},
        // Removal does not rescan what it joined: "\\\\?\?\" holds one marker.
        {R"(\\\\?\?\)", R"(\\?\)"},
        {R"(\\?\\\?\)", ""},
        {"/tmp/Norlume Parcelo", "/tmp/Norlume Parcelo"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(remove_verbatim_markers(c.text), c.out) << c.text;
}

}  // namespace
