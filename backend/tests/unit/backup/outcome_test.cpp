/*
 * Compares not_saved_summary with whole expected sentences for pairs of failed and total counts.
 */
#include "backup/outcome.hpp"

#include <gtest/gtest.h>

namespace parcelo::backup {
namespace {

TEST(Outcome, SaysHowManyOfHowManyInPlainWords) {
    struct Case {
        std::uint64_t not_saved, total;
        const char* text;
    };
    // The pronoun follows the failed count and the noun follows the total, so 1 of 6 gives
    // "messages" with "it", while 1 of 1 gives "message". 999 and 1,000 sit on either side of the
    // first thousands comma.
    const Case cases[] = {
        {3, 1204, "3 of 1,204 messages could not be saved; the log lists them."},
        {1, 6, "1 of 6 messages could not be saved; the log lists it."},
        {1, 1, "1 of 1 message could not be saved; the log lists it."},
        {1000, 1000, "1,000 of 1,000 messages could not be saved; the log lists them."},
        {12, 123456789, "12 of 123,456,789 messages could not be saved; the log lists them."},
        {999, 100000, "999 of 100,000 messages could not be saved; the log lists them."},
    };
    for (const auto& c : cases) EXPECT_EQ(not_saved_summary(c.not_saved, c.total), c.text);
}

}  // namespace
}  // namespace parcelo::backup
