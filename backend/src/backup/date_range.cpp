#include "backup/date_range.hpp"

#include <cctype>
#include <common/date_text.hpp>

namespace parcelo::backup {
namespace {

// "2021-06-01" -> days since the epoch; nullopt when not a valid date.
std::optional<long> civil_days(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    int y = 0, m = 0, d = 0;
    for (int i : {0, 1, 2, 3}) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        y = y * 10 + (s[i] - '0');
    }
    for (int i : {5, 6}) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        m = m * 10 + (s[i] - '0');
    }
    for (int i : {8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        d = d * 10 + (s[i] - '0');
    }
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m < 1 || m > 12 || d < 1 || d > mdays[m - 1] || (m == 2 && d == 29 && !leap)) {
        return std::nullopt;
    }
    y -= m <= 2;
    long era = y / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// IMAP date ("1-Jun-2021") of a day number.
std::string imap_date(long days) { return common::imap_date(std::int64_t{days} * 86400); }

}  // namespace

// The server judges the Date header by its own day (SENTSINCE, SENTBEFORE). Dovecot counts a
// missing or unreadable Date as 1 January 1970, other servers may never match it: either way
// "NOT SENTSINCE 2-Jan-1970" holds for such a message, and its arrival date (SINCE, BEFORE)
// decides instead. The two branches exclude each other.
std::string date_criteria(const std::optional<std::string>& start,
                          const std::optional<std::string>& end) {
    std::string sent, arrived;
    if (auto d = start ? civil_days(*start) : std::nullopt) {
        sent += " SENTSINCE " + imap_date(*d);
        arrived += " SINCE " + imap_date(*d);
    }
    // Inclusive of the end day: before the day after it.
    if (auto d = end ? civil_days(*end) : std::nullopt) {
        sent += " SENTBEFORE " + imap_date(*d + 1);
        arrived += " BEFORE " + imap_date(*d + 1);
    }
    if (sent.empty()) return "ALL";
    const std::string readable = "SENTSINCE 2-Jan-1970";
    return "OR (" + readable + sent + ") (NOT " + readable + arrived + ")";
}

}  // namespace parcelo::backup
