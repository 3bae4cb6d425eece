/*
 * Exercises IncrementalState on real SQLite files in scratch folders: rows go in through record(),
 * then saved_uids() reads back one UIDVALIDITY generation and other_idents() groups rows of other
 * generations by message identity. An optional predicate sees each SavedRow and decides whether it
 * counts. The second test builds an older table with raw SQLite first, then opens it through the
 * class.
 */
#include "backup/state.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

namespace parcelo::backup {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string dir = "/tmp/parcelo-state-unit-XXXXXX";
        // mkdtemp replaces the X's inside the string itself, so dir holds the real name only after
        // the call succeeds.
        if (mkdtemp(dir.data())) path = dir;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(IncrementalState, RemembersPerKeyAndCountsIdentities) {
    TempDir dir;
    auto st = IncrementalState::open(dir.path / "s.sqlite");
    ASSERT_TRUE(st.ok()) << st.error().message;
    StateKey k{"a@b", "INBOX", "/dest", "eml"};
    StateKey other_format = k;
    other_format.format = "mbox";
    // The first argument is the same for both, so the identities can differ only through the
    // header text.
    std::string id1 = message_ident(10, "Subject: a\r\n\r\n");
    std::string id2 = message_ident(10, "Subject: b\r\n\r\n");
    EXPECT_NE(id1, id2);
    EXPECT_EQ(id1, message_ident(10, "Subject: a\r\n\r\n"));
    ASSERT_TRUE((*st)
                    ->record(k, {{100, 1, id1, "r1/a.eml"},
                                 {100, 2, id1, "r1/b.eml"},
                                 {100, 3, id2, "r1/c.eml"}})
                    .ok());
    // A later generation of the folder matched two of them again.
    ASSERT_TRUE((*st)->record(k, {{200, 7, id1, "r1/a.eml"}, {200, 8, id2, "r1/c.eml"}}).ok());

    auto uids = (*st)->saved_uids(k, 100);
    ASSERT_TRUE(uids.ok());
    EXPECT_EQ(*uids, (std::unordered_set<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE((*st)->saved_uids(other_format, 100)->empty());

    // 300 matches no recorded generation, so both 100 and 200 are considered: id1 occurs twice in
    // 100 and once in 200, giving 2 rather than 3.
    auto others = (*st)->other_idents(k, 300);
    ASSERT_TRUE(others.ok());
    EXPECT_EQ((*others)[id1].size(), 2u);  // the most any one generation held, not the sum
    EXPECT_EQ((*others)[id2].size(), 1u);
    // Leaving out generation 100 still yields both identities, since 200 holds one row of each.
    EXPECT_EQ((*st)->other_idents(k, 100)->size(), 2u);

    // Rows whose file is gone do not count.
    auto there = [](const SavedRow& r) { return r.file != "r1/b.eml"; };
    EXPECT_EQ(*(*st)->saved_uids(k, 100, there), (std::unordered_set<std::uint32_t>{1, 3}));
    // Without r1/b.eml, generation 100 has one id1 row left, as 200 does, so the largest count
    // drops from 2 to 1.
    auto left = (*st)->other_idents(k, 300, there);
    EXPECT_EQ((*left)[id1].size(), 1u);
    EXPECT_EQ((*left)[id1][0].file, "r1/a.eml");
}

// A database from before files were tracked gets the column in place; its rows name no file,
// new rows do, and opening it again changes nothing.
TEST(IncrementalState, MigratesATableWithoutFiles) {
    TempDir dir;
    auto db = dir.path / "s.sqlite";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE saved(account TEXT NOT NULL, folder TEXT NOT NULL,"
                           " destination TEXT NOT NULL, format TEXT NOT NULL,"
                           " uidvalidity INTEGER NOT NULL, uid INTEGER NOT NULL,"
                           " ident TEXT NOT NULL,"
                           " PRIMARY KEY(account, folder, destination, format, uidvalidity, uid));"
                           "INSERT INTO saved VALUES('a@b', 'INBOX', '/dest', 'eml', 5, 1, 'x');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    StateKey k{"a@b", "INBOX", "/dest", "eml"};
    // The first round opens the old table and adds uid 2; the second opens the already changed
    // file and must read the same two rows.
    for (int round = 0; round < 2; ++round) {
        auto st = IncrementalState::open(db);
        ASSERT_TRUE(st.ok()) << st.error().message;
        if (round == 0) {
            ASSERT_TRUE((*st)->record(k, {{5, 2, "y", "run/y.eml"}}).ok());
        }
        std::map<std::uint32_t, std::optional<std::string>> files;
        ASSERT_TRUE((*st)
                        ->saved_uids(k, 5,
                                     [&](const SavedRow& r) {
                                         // The predicate doubles as a probe: it notes each row's
                                         // file and accepts the row.
                                         files[r.uid] = r.file;
                                         return true;
                                     })
                        .ok());
        EXPECT_EQ(files, (std::map<std::uint32_t, std::optional<std::string>>{{1, std::nullopt},
                                                                              {2, "run/y.eml"}}));
    }
}

}  // namespace
}  // namespace parcelo::backup
