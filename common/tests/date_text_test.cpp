#include <gtest/gtest.h>

#include <common/date_text.hpp>
#include <cstdlib>

namespace {

constexpr std::int64_t kMonday = 1578308400;      // 2020-01-06 11:00:00 UTC
constexpr std::int64_t kLateMonday = 1578353400;  // 2020-01-06 23:30:00 UTC

TEST(DateText, MailDatesAreInTheWritersZone) {
    struct Case {
        std::int64_t utc;
        int offset;
        const char* want;
    } cases[] = {
        {kMonday, 60, "Mon, 06 Jan 2020 12:00:00 +0100"},
        {kMonday, -330, "Mon, 06 Jan 2020 05:30:00 -0530"},
        {kMonday, 0, "Mon, 06 Jan 2020 11:00:00 +0000"},
        {kLateMonday, 120, "Tue, 07 Jan 2020 01:30:00 +0200"},  // the next day over there
        {-1, 0, "Wed, 31 Dec 1969 23:59:59 +0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::mail_date(c.utc, c.offset), c.want) << c.want;
}

TEST(DateText, EachFormHasItsOwnText) {
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {common::envelope_date(kMonday), "Mon Jan  6 11:00:00 2020"},
        {common::envelope_date(kMonday + 10 * 86400), "Thu Jan 16 11:00:00 2020"},
        {common::w3c_date(kMonday), "2020-01-06T11:00:00Z"},
        {common::file_name_date(kMonday), "2020-01-06 110000"},
        {common::date_time(common::clock_fields(kMonday, 60)), "2020-01-06 12:00:00"},
        {common::date_time(common::clock_fields(kLateMonday, 120)), "2020-01-07 01:30:00"},
        {common::compact_date_time(common::clock_fields(kMonday)), "20200106-110000"},
        {common::imap_date(kMonday), "6-Jan-2020"},
        {common::imap_date(kLateMonday + 25 * 86400), "31-Jan-2020"},
        {common::imap_date(86400), "2-Jan-1970"},
        {common::log_stamp(kMonday), "[2020-01-06][11:00:00]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DateText, LocalFieldsFollowTheMachinesZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    const std::string got = common::date_time(common::local_clock_fields(kMonday));
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(got, "2020-01-06 06:00:00");
}

}  // namespace
