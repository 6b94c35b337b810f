// TDateTime: days since 1899-12-30 as a double, the fraction being the time
// of day; local time, no zone. 0 stands for "no date".
#pragma once

#include <cstdint>
#include <ctime>

namespace lumbrel {

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;

struct TDateParts {
    int year = 0, month = 0, day = 0;
};
struct TTimeParts {
    int hour = 0, minute = 0, second = 0, msec = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out);
// Raise EConvertError on an invalid argument.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// Decoding rounds to the nearest millisecond; for dates before 1899-12-30
// the time of day is the absolute fraction.
TDateParts DecodeDate(TDateTime dt);
TTimeParts DecodeTime(TDateTime dt);
void DecodeDateTime(TDateTime dt, TDateParts& date, TTimeParts& time);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);

// Local-time conversions for file times.
TDateTime TimeTToDateTime(time_t t, int nsec = 0);
// The time_t of a local date-time (the nearest second, rounded down).
time_t DateTimeToTimeT(TDateTime dt);
TDateTime Now();
// Without TZ the C library checks /etc/localtime again at every local-time
// conversion (a file lookup per picture in a batch); naming that same zone
// in TZ, when TZ is unset, makes it read once. Call at start-up, before any
// thread runs.
void PinLocalTimeZone();

} // namespace lumbrel
