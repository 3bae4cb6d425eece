/*
 * Runs the incremental state against a real SQLite file in a temporary folder, recording two
 * generations of one mail folder and reading them back by key and by identity.
 */
#include "backup/state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace parcelo::backup {
namespace {

TEST(IncrementalState, RemembersPerKeyAndCountsIdentities) {
    // mkdtemp overwrites the X's in place, so the path must be in a writable string.
    std::string dir = "/tmp/parcelo-state-unit-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    auto st = IncrementalState::open(std::filesystem::path(dir) / "s.sqlite");
    ASSERT_TRUE(st.ok()) << st.error().message;
    StateKey k{"a@b", "INBOX", "/dest", "eml"};
    StateKey other_format = k;
    other_format.format = "mbox";
    std::string id1 = message_ident(10, "Subject: a\r\n\r\n");
    std::string id2 = message_ident(10, "Subject: b\r\n\r\n");
    EXPECT_NE(id1, id2);
    EXPECT_EQ(id1, message_ident(10, "Subject: a\r\n\r\n"));
    // UIDs 1 and 2 share id1, which makes its count in generation 100 two.
    ASSERT_TRUE((*st)->record(k, {{100, 1, id1}, {100, 2, id1}, {100, 3, id2}}).ok());
    // A later generation of the folder matched two of them again.
    ASSERT_TRUE((*st)->record(k, {{200, 7, id1}, {200, 8, id2}}).ok());

    auto uids = (*st)->saved_uids(k, 100);
    ASSERT_TRUE(uids.ok());
    EXPECT_EQ(*uids, (std::unordered_set<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE((*st)->saved_uids(other_format, 100)->empty());

    // No row has UIDVALIDITY 300, so both generations take part.
    auto others = (*st)->other_idents(k, 300);
    ASSERT_TRUE(others.ok());
    EXPECT_EQ((*others)[id1], 2);  // the most any one generation held, not the sum
    EXPECT_EQ((*others)[id2], 1);
    // Asking from 100 leaves generation 200, with one row for each identity.
    EXPECT_EQ((*st)->other_idents(k, 100)->size(), 2u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parcelo::backup
