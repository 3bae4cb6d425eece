// Paths as the shell shows them, where the system holds them in UTF-16: the text is UTF-8, and a
// surrogate without its partner (a name no UTF-8 can hold) becomes U+FFFD instead of failing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "port_lookup.hpp"
#include "verbatim.hpp"

namespace {

namespace fs = std::filesystem;

const std::wstring lone_surrogate(1, wchar_t(0xD800));

TEST(PathText, UnicodeNamesAreUtf8AndALoneSurrogateIsReplaced) {
    struct Case {
        std::wstring path;
        std::string display;
    };
    const Case cases[] = {
        {L"C:\\Users\\J\u00fcrgen\\AppData\\Local\\Temp",
         "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local\\Temp"},
        {L"C:\\\u65e5\u672c\\\U0001F4E7.txt", "C:\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x93\xA7.txt"},
        {L"C:\\a" + lone_surrogate + L"b",
         "C:\\a\xEF\xBF\xBD"
         "b"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(display_path(fs::path(c.path)), c.display);
        EXPECT_EQ(strip_verbatim_prefix(fs::path(L"\\\\?\\" + c.path)), c.display);
    }
}

TEST(PathText, QuotedPathsOfUtf16Names) {
    EXPECT_EQ(quoted_path(fs::path(L"C:\\Temp\\Norlume Parcelo\\caf\u00e9")),
              "\"C:\\\\Temp\\\\Norlume Parcelo\\\\caf\xC3\xA9\"");
    EXPECT_EQ(quoted_path(fs::path(L"C:\\x" + lone_surrogate)), "\"C:\\\\x\xEF\xBF\xBD\"");
}

}  // namespace
