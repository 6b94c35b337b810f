/*
 * Converts between calendar fields, the C library's local time and TDateTime's day count. Encoding
 * validates the fields first, then combines the day number with the time as a fraction of a day.
 * Decoding goes through RoundedMSecs, which splits a value into whole days and milliseconds, so
 * date, time and weekday agree about a moment close to midnight. The file-time conversions depend
 * on the process's time zone, which PinLocalTimeZone loads.
 */
#include "platform/datetime.h"

#include "platform/exceptions.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace lumbrel {

namespace {
// Days from 0001-01-01 to 1899-12-30.
constexpr int64_t kDateDelta = 693594;

int64_t DaysFromCivil(int y, int m, int d) {
    // Days since 0001-01-01 (day 1 = 0001-01-01), proleptic Gregorian.
    int64_t days = 0;
    const int64_t yy = y - 1;
    // Finished years give 365 days each plus their leap days. For 1899-12-30 that is 692770 + 474
    // - 18 + 4 = 693230; the 334 + 30 added below make 693594, kDateDelta.
    days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
    static constexpr int kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    days += kCum[m - 1] + d;
    if (m > 2 && IsLeapYear(y)) ++days;
    return days;
}

int64_t RoundedMSecs(TDateTime dt, int64_t& dayPart) {
    // Whole days toward zero; the time of day from the absolute fraction.
    double ip;
    const double frac = std::fabs(std::modf(dt, &ip));
    int64_t days = static_cast<int64_t>(ip);
    int64_t ms = std::llround(frac * kMSecsPerDay);
    // A fraction just short of a full day can round to 86400000, which DecodeTime would show as
    // hour 24. It is carried into the day instead: 1.9999999999 becomes day 2 at 00:00.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += dt < 0 ? -1 : 1;
    }
    dayPart = days;
    return ms;
}
} // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int msec) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           msec >= 0 && msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (!IsValidDate(year, month, day)) return false;
    // DaysFromCivil counts 0001-01-01 as 1, so 1899-12-30 maps to 0.
    out = static_cast<double>(DaysFromCivil(year, month, day) - kDateDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (!IsValidTime(hour, minute, second, msec)) return false;
    out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out) {
    // out is written only when both halves are valid. 1899-12-29 06:00 gives d = -1 and t = 0.25,
    // so -1.25, which RoundedMSecs splits back into day -1 and 21600000 ms.
    TDateTime d, t;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, minute, second, msec, t))
        return false;
    // Before the epoch the time of day counts away from zero.
    out = d < 0 ? d - t : d + t;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError(TErrorKind::DateNotValid);
    return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, minute, second, msec, r))
        throw EConvertError(TErrorKind::TimeNotValid);
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    TDateTime r;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, msec, r))
        throw EConvertError(TErrorKind::DateNotValid);
    return r;
}

TDateParts DecodeDate(TDateTime dt) {
    int64_t days;
    RoundedMSecs(dt, days);
    // Civil-from-days (H. Hinnant's algorithm) on days since 1970-01-01.
    int64_t z = days - 25569 + 719468;
    // z counts days from 0000-03-01, and an era is 400 years or 146097 days. Division truncates
    // toward zero, so a negative z is shifted first to get the floor. Day 0 gives z = 693899, era
    // 4, yoe 299: 1899.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years start in March here, so the leap day comes last and mp 0 is March; January and
    // February move to the next year below. Day 0 has doy 304, mp 9, d 30: December 30.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

TTimeParts DecodeTime(TDateTime dt) {
    int64_t days;
    int64_t ms = RoundedMSecs(dt, days);
    TTimeParts t;
    t.msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    t.second = static_cast<int>(ms % 60);
    ms /= 60;
    t.minute = static_cast<int>(ms % 60);
    t.hour = static_cast<int>(ms / 60);
    return t;
}

void DecodeDateTime(TDateTime dt, TDateParts& date, TTimeParts& time) {
    date = DecodeDate(dt);
    time = DecodeTime(dt);
}

int DayOfWeek(TDateTime dt) {
    int64_t days;
    RoundedMSecs(dt, days);
    // 1899-12-30 was a Saturday.
    int64_t r = (days + 6) % 7;
    // The remainder is negative for days below -6: day -7 gives -1, which becomes 6, a Saturday
    // like day 0.
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

TDateTime TimeTToDateTime(time_t t, int nsec) {
    struct tm lt {};
    localtime_r(&t, &lt);
    // tm_sec can be 60 in a leap second, which IsValidTime refuses; holding it at 59 keeps
    // EncodeDateTime from throwing.
    return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                          lt.tm_sec > 59 ? 59 : lt.tm_sec, nsec / 1000000);
}

time_t DateTimeToTimeT(TDateTime dt) {
    const TDateParts d = DecodeDate(dt);
    const TTimeParts t = DecodeTime(dt);
    struct tm lt {};
    lt.tm_year = d.year - 1900;
    lt.tm_mon = d.month - 1;
    lt.tm_mday = d.day;
    lt.tm_hour = t.hour;
    lt.tm_min = t.minute;
    lt.tm_sec = t.second;
    // A negative value makes mktime work out itself whether daylight saving time applies at that
    // moment.
    lt.tm_isdst = -1;
    return mktime(&lt);
}

void PinLocalTimeZone() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): called at start-up, before any thread runs.
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
    // localtime_r is not required to read TZ by itself, so the zone is loaded here.
    tzset();
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::system_clock::to_time_t(now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch() -
                                                                         std::chrono::seconds(secs))
                        .count();
    return TimeTToDateTime(secs, static_cast<int>(ns));
}

} // namespace lumbrel
