// Dates as the program writes them into file names, file contents and logs: one function per
// form. Times are seconds since 1970 in UTC; a zone is given as minutes east of UTC.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace common {

// The calendar and clock fields of `utc` as seen `offset_minutes` east of UTC (UTC itself
// without an offset).
inline std::tm clock_fields(std::int64_t utc, int offset_minutes = 0) {
    const auto t = static_cast<std::time_t>(utc + std::int64_t{offset_minutes} * 60);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return tm;
}

// The same fields in the zone of the machine the program runs on.
inline std::tm local_clock_fields(std::int64_t utc) {
    const auto t = static_cast<std::time_t>(utc);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

namespace detail {

inline std::string strftime_text(const char* format, const std::tm& fields) {
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &fields));
}

// English month names, whatever the locale: mail headers and IMAP searches have them.
inline constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace detail

// "Mon, 06 Jan 2020 12:00:00 +0100": a mail header's date in the zone it was written in, with
// English names whatever the locale, as mail headers have them.
inline std::string mail_date(std::int64_t utc, int offset_minutes) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::tm tm = clock_fields(utc, offset_minutes);
    const int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", days[tm.tm_wday],
                  tm.tm_mday, detail::months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

// "Mon Jan  6 11:00:00 2020", UTC: the date on an mbox "From " line.
inline std::string envelope_date(std::int64_t utc) {
    return detail::strftime_text("%a %b %e %H:%M:%S %Y", clock_fields(utc));
}

// "2020-01-06T11:00:00Z": a document's own properties (DOCX core properties, PDF metadata).
inline std::string w3c_date(std::int64_t utc) {
    return detail::strftime_text("%Y-%m-%dT%H:%M:%SZ", clock_fields(utc));
}

// "2020-01-06 110000", UTC: the date that starts a message's file name, so that names sort by
// date and hold no colon.
inline std::string file_name_date(std::int64_t utc) {
    return detail::strftime_text("%Y-%m-%d %H%M%S", clock_fields(utc));
}

// "2020-01-06 11:00:00" of the fields given: a CSV cell (the message's zone), a line of the run
// log (the local zone).
inline std::string date_time(const std::tm& fields) {
    return detail::strftime_text("%Y-%m-%d %H:%M:%S", fields);
}

// "20200106-110000" of the fields given: the stamp in a backup folder's name (the local zone).
inline std::string compact_date_time(const std::tm& fields) {
    return detail::strftime_text("%Y%m%d-%H%M%S", fields);
}

// "6-Jan-2020", UTC: the day of an IMAP search (SINCE, BEFORE, SENTSINCE, SENTBEFORE).
inline std::string imap_date(std::int64_t utc) {
    const std::tm tm = clock_fields(utc);
    return std::to_string(tm.tm_mday) + "-" + detail::months[tm.tm_mon] + "-" +
           std::to_string(tm.tm_year + 1900);
}

// "[2020-01-06][11:00:00]", UTC: the stamp that starts a line of the program's log.
inline std::string log_stamp(std::int64_t utc) {
    return detail::strftime_text("[%Y-%m-%d][%H:%M:%S]", clock_fields(utc));
}

}  // namespace common
