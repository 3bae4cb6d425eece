/*
 * Checks the UTF-8 decoder on good and broken input, and the UTF-8 and UTF-16 encoders on code
 * points of differing length. Decoding goes through a helper that collects code points and error
 * marks until the input ends.
 */
#include "mime/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace parcelo::mime {
namespace {

std::vector<std::int32_t> decode(std::string_view s) {
    std::vector<std::int32_t> out;
    // The loop has no step of its own: next_utf8 moves i, and must do so even on a bad byte or
    // this never ends.
    for (std::size_t i = 0; i < s.size();) out.push_back(next_utf8(s, i));
    return out;
}

TEST(Utf8, DecodesAndResynchronisesAfterEachBadByte) {
    struct Case {
        std::string_view in;
        std::vector<std::int32_t> out;
    };
    // A well-shaped but forbidden sequence, such as ED A0 80, gives one mark for all its bytes,
    // while F8 starts no sequence, so its five bytes give five.
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
        {"\xC3", {kBadUtf8}},              // cut off by the end
        {"\xC3z", {kBadUtf8, 'z'}},        // missing continuation
        {"\x80z", {kBadUtf8, 'z'}},        // stray continuation
        {"\xC0\xAFz", {kBadUtf8, 'z'}},    // overlong "/"
        {"\xED\xA0\x80", {kBadUtf8}},      // a surrogate
        {"\xF4\x90\x80\x80", {kBadUtf8}},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", {kBadUtf8, kBadUtf8, kBadUtf8, kBadUtf8, kBadUtf8}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(Utf8, EncodesEveryLengthAndSurrogatePairs) {
    std::string s;
    for (std::uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) append_utf8(s, cp);
    EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    std::u16string u;
    // U+1F600 lies above U+FFFF and takes two units, D83D DE00; the other two take one each.
    for (std::uint32_t cp : {0x41u, 0xFFFDu, 0x1F600u}) append_utf16(u, cp);
    EXPECT_EQ(u, std::u16string(u"A\uFFFD\U0001F600"));
}

}  // namespace
}  // namespace parcelo::mime
