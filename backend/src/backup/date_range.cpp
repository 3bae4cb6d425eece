#include "backup/date_range.hpp"

#include <cctype>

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
std::string imap_date(long days) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    days += 719468;
    long era = days / 146097;
    long doe = days - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    return std::to_string(d) + "-" + months[m - 1] + "-" + std::to_string(y);
}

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
