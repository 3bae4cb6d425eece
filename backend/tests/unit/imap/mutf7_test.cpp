/*
 * Checks IMAP's folder-name encoding in both directions against one table, then a list of inputs
 * the decoder must refuse.
 */
#include "imap/mutf7.hpp"

#include <gtest/gtest.h>

namespace parcelo::imap {
namespace {

TEST(ModifiedUtf7, EncodesAndDecodes) {
    struct Case {
        const char* utf8;
        const char* wire;
    };
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"a&b", "a&-b"},
        {"\u00c9v\u00e9nements \u00e9t\u00e9", "&AMk-v&AOk-nements &AOk-t&AOk-"},
        {"\u65e5\u672c\u8a9e/\u53d7\u4fe1", "&ZeVnLIqe-/&U9dP4Q-"},
        {"~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\U0001F600 smile", "&2D3eAA- smile"},  // a surrogate pair
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mutf7_encode(c.utf8), c.wire) << c.utf8;
        auto d = mutf7_decode(c.wire);
        ASSERT_TRUE(d.has_value()) << c.wire;
        EXPECT_EQ(*d, c.utf8) << c.wire;
    }
}

TEST(ModifiedUtf7, RejectsWhatIsNotModifiedUtf7) {
    // In turn: two runs without the closing "-", a character outside the alphabet, a lone high
    // surrogate (D83D), a lone low one (DE00), a raw 8-bit character, and 12 bits where a UTF-16
    // unit needs 16.
    for (const char* bad : {"&", "&AMk", "&A!k-", "&2D0-", "&3gA-", "caf\xc3\xa9", "&AM-"}) {
        EXPECT_FALSE(mutf7_decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace parcelo::imap
