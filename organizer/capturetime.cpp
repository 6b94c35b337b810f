/*
 * Finds the wall-clock time at which a picture or other camera file was taken, moves it by the
 * clock correction and turns the result into the instant its copy is dated by. A CaptureTimes
 * overload runs first and fills a TCaptureTimes, which CopyFileTime and CaptureInstant then read.
 * Shifts are done on whole seconds since 1899-12-30, with the milliseconds carried alongside, so
 * no rounding of a floating-point day creeps in. The offset from UTC matters just for the instant,
 * never for the wall-clock time. ShiftCaptureDates stands apart: it rewrites the date texts inside
 * the metadata with the same shift routine.
 */
#include "organizer/capturetime.h"

#include "metadata/mediafile.h"
#include "metadata/picture.h"
#include "organizer/catalogue.h"
#include "organizer/naming.h"
#include "organizer/timeshift.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace lumbrel {

namespace {
constexpr int64_t kSecsPerDay = 86400;
// 1970-01-01 in days since 1899-12-30.
constexpr int64_t kUnixEpochDay = 25569;
// Zones are whole quarter hours (and at most kMaxUtcOffsetSeconds) from UTC.
constexpr int32_t kQuarterHour = 15 * 60;

// Whole seconds since 1899-12-30 of t read as a calendar time, and its
// milliseconds.
bool CivilSeconds(TDateTime t, int64_t& secs, int& msec) {
    // Date and time of day are decoded apart and joined as integers, so the count also rises
    // steadily through the days before 1899-12-30, where the day number is negative.
    const TDateParts d = DecodeDate(t);
    const TTimeParts h = DecodeTime(t);
    TDateTime day;
    if (!TryEncodeDate(d.year, d.month, d.day, day)) return false;
    secs = static_cast<int64_t>(day) * kSecsPerDay + int64_t{h.hour} * 3600 +
           int64_t{h.minute} * 60 + h.second;
    msec = h.msec;
    return true;
}

bool FromCivilSeconds(int64_t secs, int msec, TDateTime& out) {
    // C++ division rounds toward zero, so a negative count needs its remainder lifted into the day
    // before: -1 gives day 0 and remainder -1, which become day -1 and 86399, that is 1899-12-29
    // 23:59:59.
    int64_t day = secs / kSecsPerDay, rem = secs % kSecsPerDay;
    if (rem < 0) {
        rem += kSecsPerDay;
        --day;
    }
    const TDateParts d = DecodeDate(static_cast<double>(day));
    // The calendar check happens here: a result that makes no date-time is reported as false,
    // which the callers pass on as out of range.
    return TryEncodeDateTime(d.year, d.month, d.day, static_cast<int>(rem / 3600),
                             static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60), msec,
                             out);
}

std::string OutOfCalendarText(int64_t seconds) {
    return Text(TText::ShiftOutOfCalendar, {TimeShiftText(seconds)});
}

// The calendar time of year, month, ... when they make one.
std::optional<TDateTime> DateTimeOf(int y, int mo, int d, int h, int mi, int s) {
    TDateTime t;
    // A negative part stands for digits that could not be read, so callers can hand over what
    // DigitsAt returns without testing each part.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 ||
        !TryEncodeDateTime(y, mo, d, h, mi, s, 0, t))
        return std::nullopt;
    return t;
}

// A date-time text moved by seconds: nullopt when it is no date-time or does
// not move; outOfRange when moving it would leave the years 1..9999.
struct TShiftedText {
    // Empty with OutOfRange false means that the text is to be left as it is.
    std::optional<std::string> Text;
    // Kept apart from an empty Text because ShiftCaptureDates must refuse the whole edit for this
    // case, but pass over a text that is no date-time.
    bool OutOfRange = false;
};

// An EXIF date-time "YYYY:MM:DD HH:MM:SS" moved by seconds.
TShiftedText ShiftExifText(std::string_view text, int64_t seconds) {
    // The length must match exactly: a text with a fraction, a zone or padding after the seconds
    // is not touched.
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':')
        return {};
    // For example, "2024:02:28 23:30:00" moved by 3600 comes back as "2024:02:29 00:30:00".
    const auto t = DateTimeOf(DigitsAt(text, 0, 4), DigitsAt(text, 5, 2), DigitsAt(text, 8, 2),
                              DigitsAt(text, 11, 2), DigitsAt(text, 14, 2), DigitsAt(text, 17, 2));
    if (!t) return {};
    TDateTime moved;
    if (!TryShiftDateTime(*t, seconds, moved)) return {std::nullopt, true};
    if (moved == *t) return {};
    return {ExifDateTimeText(moved)};
}

// An XMP date-time "YYYY-MM-DDThh:mm[:ss[.s...]][zone]" moved by seconds,
// with its precision and zone as written; nullopt for a date alone.
TShiftedText ShiftXmpText(std::string_view text, int64_t seconds) {
    // Sixteen characters reach to the end of the minutes, so a shorter text, such as a date alone,
    // stops here and the fixed positions read below exist.
    if (text.size() < 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':')
        return {};
    size_t at = 16;
    int second = 0;
    const bool hasSeconds = at < text.size() && text[at] == ':';
    if (hasSeconds) {
        second = DigitsAt(text, at + 1, 2);
        if (second < 0) return {};
        at += 3;
    }
    // From here the text is cut in two pieces that are copied back unread: the fraction with its
    // point, and the zone. In "2024-05-01T23:59:30.25+02:00" they are ".25" and "+02:00"; moved by
    // 60 seconds the whole becomes "2024-05-02T00:00:30.25+02:00".
    const size_t fractionAt = at;
    if (hasSeconds && at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
    }
    const std::string_view fraction = text.substr(fractionAt, at - fractionAt);
    const std::string_view zone = text.substr(at);
    // The zone is checked for its form alone. It takes no part in the sum, because the shift moves
    // the wall-clock time and the offset stays the same. Anything else after the time makes the
    // text unknown, and it is left alone.
    const bool zoneOk = zone.empty() || zone == "Z" ||
                        (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                         DigitsAt(zone, 1, 2) >= 0 && zone[3] == ':' && DigitsAt(zone, 4, 2) >= 0);
    if (!zoneOk) return {};
    const auto t = DateTimeOf(DigitsAt(text, 0, 4), DigitsAt(text, 5, 2), DigitsAt(text, 8, 2),
                              DigitsAt(text, 11, 2), DigitsAt(text, 14, 2), second);
    if (!t) return {};
    TDateTime moved;
    if (!TryShiftDateTime(*t, seconds, moved)) return {std::nullopt, true};
    if (moved == *t) return {};
    const TDateParts d = DecodeDate(moved);
    const TTimeParts h = DecodeTime(moved);
    std::string out = Format("%04d-%02d-%02dT%02d:%02d", d.year, d.month, d.day, h.hour, h.minute);
    // A text written to the minute stays so: 10:15 moved by 90 seconds is written as 10:16.
    if (hasSeconds) out += Format(":%02d", h.second);
    out.append(fraction).append(zone);
    return {out};
}

// The GPS date and time (UTC) as seconds since 1899-12-30, when both tags
// are there and valid.
std::optional<int64_t> GpsSeconds(const TPictureMetadata& metadata) {
    const std::optional<TGpsStamp> stamp = metadata.GpsStamp();
    if (!stamp) return std::nullopt;
    const std::string& date = stamp->Date;
    if (date.size() != 10 || date[4] != ':' || date[7] != ':') return std::nullopt;
    // Second 60 is let through, since UTC has leap seconds. The time of day is added below as
    // plain numbers, so 60 counts as the start of the next minute.
    if (stamp->Hour > 23 || stamp->Minute > 59 || stamp->Second > 60) return std::nullopt;
    const auto day =
        DateTimeOf(DigitsAt(date, 0, 4), DigitsAt(date, 5, 2), DigitsAt(date, 8, 2), 0, 0, 0);
    if (!day) return std::nullopt;
    int64_t secs;
    int msec;
    if (!CivilSeconds(*day, secs, msec)) return std::nullopt;
    return secs + int64_t{stamp->Hour} * 3600 + int64_t{stamp->Minute} * 60 + stamp->Second;
}
} // namespace

int64_t ClockCorrection(const TCameraTable& table, const std::string& cameraKey,
                        const std::optional<int64_t>& runShift) {
    // Tested here as well as in the overload below, so that the table is not searched when the run
    // has its own shift. A run shift of 0 counts as given and switches the table's correction off.
    if (runShift) return *runShift;
    return ClockCorrection(table.Lookup(cameraKey), runShift);
}

int64_t ClockCorrection(const TCameraRow* row, const std::optional<int64_t>& runShift) {
    if (runShift) return *runShift;
    if (!row) return 0;
    const std::optional<int64_t> shift = ParseTimeShift(row->Ajuste);
    if (!shift)
        throw EConvertError(
            Text(TText::CameraShiftInvalid, {row->Ajuste, row->Camara, timeshift::kFormatHint}));
    return *shift;
}

TCaptureTimes CaptureTimes(const TPictureMetadata& metadata, const std::string& sourcePath,
                           const TCameraTable& table, const std::optional<int64_t>& runShift) {
    return CaptureTimes(
        metadata, sourcePath,
        runShift ? nullptr : table.Lookup(CameraKey(metadata.CameraMake(), metadata.CameraModel())),
        runShift);
}

TDateTime CaptureTime(TDateTime recorded, const std::string& sourcePath, bool* fromFile) {
    // A recorded time of 0 falls under this limit too, which is how callers say that there is
    // none. On the limit itself, 1 January 1900 at 00:00, the recorded time is kept.
    const bool missing = recorded < EncodeDate(1900, 1, 1);
    if (fromFile) *fromFile = missing;
    return missing ? FileTime(sourcePath) : recorded;
}

TDateTime CaptureTime(const TPictureMetadata& metadata, const std::string& sourcePath,
                      bool* fromFile) {
    return CaptureTime(metadata.DateTimeOriginal(), sourcePath, fromFile);
}

TDateTime CaptureTime(const TMediaInfo& info, const std::string& sourcePath, bool* fromFile) {
    // The time is ignored when its source is msNone; the 0 passed instead leads to the file's own
    // time.
    return CaptureTime(info.TimeSource == msNone ? TDateTime(0) : info.CaptureTime, sourcePath,
                       fromFile);
}

namespace {
// Common end of the CaptureTimes overloads. The correction is applied to a time taken from the
// file as well, and an invalid Ajuste or a result outside the calendar raises before anything is
// returned.
TCaptureTimes TimesOf(TDateTime recorded, const std::string& sourcePath,
                      const TCameraRow* cameraRow, const std::optional<int64_t>& runShift) {
    TCaptureTimes t;
    t.Capture = CaptureTime(recorded, sourcePath, &t.FromFile);
    t.Shift = ClockCorrection(cameraRow, runShift);
    t.Corrected = CorrectedTime(t.Capture, t.Shift);
    return t;
}
} // namespace

TCaptureTimes CaptureTimes(const TPictureMetadata& metadata, const std::string& sourcePath,
                           const TCameraRow* cameraRow, const std::optional<int64_t>& runShift) {
    return TimesOf(metadata.DateTimeOriginal(), sourcePath, cameraRow, runShift);
}

TCaptureTimes CaptureTimes(const TMediaInfo& info, const std::string& sourcePath,
                           const TCameraRow* cameraRow, const std::optional<int64_t>& runShift) {
    return TimesOf(info.TimeSource == msNone ? TDateTime(0) : info.CaptureTime, sourcePath,
                   cameraRow, runShift);
}

bool TryShiftDateTime(TDateTime t, int64_t seconds, TDateTime& out) {
    int64_t secs;
    int msec;
    out = t;
    // No shift means no decoding, so t comes back bit for bit, even if it could not be encoded
    // again.
    if (seconds == 0) return true;
    // The order matters: the sum is made once t is decoded, and an overflowing sum is never
    // converted back.
    return CivilSeconds(t, secs, msec) && !__builtin_add_overflow(secs, seconds, &secs) &&
           FromCivilSeconds(secs, msec, out);
}

TDateTime ShiftDateTime(TDateTime t, int64_t seconds) {
    TDateTime moved;
    return TryShiftDateTime(t, seconds, moved) ? moved : t;
}

TDateTime CorrectedTime(TDateTime t, int64_t seconds) {
    // No time at all (the file could not be read) stays none.
    if (t == 0) return 0;
    TDateTime moved;
    // Unlike ShiftDateTime, which falls back to t, a failed move raises here, because the result
    // names and dates a copy.
    if (TryShiftDateTime(t, seconds, moved)) return moved;
    throw EConvertError(OutOfCalendarText(seconds));
}

std::optional<int32_t> RecordedUtcOffset(const TPictureMetadata& metadata) {
    // The first text that parses wins; one that is blank or malformed just passes the turn to the
    // next.
    for (const std::string& text : metadata.CaptureOffsetTexts())
        if (const auto offset = ParseUtcOffset(text)) return offset;
    return std::nullopt;
}

std::optional<int32_t> GpsUtcOffset(const TPictureMetadata& metadata, TDateTime wall) {
    const std::optional<int64_t> gps = GpsSeconds(metadata);
    int64_t local;
    int msec;
    if (!gps || !CivilSeconds(wall, local, msec)) return std::nullopt;
    // Wall-clock time minus UTC, so zones east of Greenwich come out positive, as in the recorded
    // offsets.
    const int64_t difference = local - *gps;
    if (std::llabs(difference) > kSecsPerDay) return std::nullopt;
    // Rounding absorbs a clock and a GPS fix that disagree by less than seven and a half minutes.
    // With 14:00:07 on the clock and 12:00:00 from GPS, 7207 / 900 is about 8.01, rounded to 8,
    // which gives 7200 seconds or +02:00.
    const int64_t offset =
        std::llround(static_cast<double>(difference) / kQuarterHour) * kQuarterHour;
    // A stale fix gives a difference no zone has.
    if (std::llabs(offset) > kMaxUtcOffsetSeconds) return std::nullopt;
    return static_cast<int32_t>(offset);
}

std::optional<int32_t> CaptureUtcOffset(const TPictureMetadata& metadata, TDateTime wall) {
    const std::optional<int32_t> offset = RecordedUtcOffset(metadata);
    // A recorded offset of zero is still a value, so UTC is not mistaken for a missing offset. The
    // GPS tags are read just when nothing usable was recorded.
    return offset ? offset : GpsUtcOffset(metadata, wall);
}

std::optional<int32_t> CaptureUtcOffset(const TMediaInfo& info) {
    return ParseUtcOffset(info.OffsetText);
}

std::optional<long> FractionNanoseconds(std::string_view digits) {
    // Trailing NUL bytes are dropped along with blanks; inside the digits either one makes the
    // text invalid.
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\0'))
        digits.remove_suffix(1);
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    long nsec = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
        // Digits past the ninth are checked but not added: they are below a nanosecond, and nsec
        // stays under 1000000000 whatever the length.
        if (i < 9) nsec = nsec * 10 + (digits[i] - '0');
    }
    // Scales a short fraction up to nanoseconds. "05" has given 5 from two digits, and seven more
    // zeros make it 50000000, a twentieth of a second.
    for (size_t i = digits.size(); i < 9; ++i)
        nsec *= 10;
    return nsec;
}

namespace {
constexpr long kNanosecondsPerMillisecond = 1000000;

} // namespace

bool CopyFileTime(const std::optional<int32_t>& offset, const std::string& subSeconds,
                  const std::string& sourcePath, const TCaptureTimes& times, timespec& out) {
    int64_t secs;
    int msec;
    if (!times.FromFile && CivilSeconds(times.Corrected, secs, msec)) {
        // The recorded sub-seconds come first, being finer; the milliseconds of the corrected time
        // fill in when the text is empty or unreadable. Shifts are whole seconds, so the fraction
        // is still right after the correction.
        out.tv_nsec = FractionNanoseconds(subSeconds).value_or(msec * kNanosecondsPerMillisecond);
        if (offset) {
            // Moves the origin to 1970 and then to UTC: 1970-01-01 02:00:00 at an offset of 7200
            // gives 0.
            out.tv_sec = secs - kUnixEpochDay * kSecsPerDay - *offset;
        } else {
            // The whole second as local time: the fraction is kept apart,
            // since mktime knows none.
            TDateTime second;
            if (!FromCivilSeconds(secs, 0, second)) return false;
            out.tv_sec = DateTimeToTimeT(second);
        }
        return true;
    }
    // No capture time: the source's own date, to its nanosecond.
    struct stat st {};
    // The time is read again from the file rather than taken from times.Corrected, because
    // FileTime resolves to two seconds. A failed stat or a sum too large for tv_sec gives false,
    // and out must then not be used.
    if (stat(sourcePath.c_str(), &st) != 0 ||
        __builtin_add_overflow(st.st_mtim.tv_sec, times.Shift, &out.tv_sec))
        return false;
    out.tv_nsec = st.st_mtim.tv_nsec;
    return true;
}

bool CopyFileTime(const TPictureMetadata& metadata, const std::string& sourcePath,
                  const TCaptureTimes& times, timespec& out) {
    // A picture without a capture time has no offset to look for.
    const std::optional<int32_t> offset =
        times.FromFile ? std::nullopt : CaptureUtcOffset(metadata, times.Corrected);
    // The offset was sought with the corrected time on purpose: compared with GPS, a clock one
    // hour wrong would otherwise give a zone one hour wrong.
    return CopyFileTime(offset, metadata.CaptureSubSeconds(), sourcePath, times, out);
}

std::optional<int64_t> CaptureInstant(const TCaptureTimes& times,
                                      const std::optional<int32_t>& offset) {
    // The file's own time is not a capture time, so no instant is made from it, although
    // CopyFileTime does date a copy by it.
    if (times.FromFile || times.Corrected == 0) return std::nullopt;
    int64_t secs;
    int msec;
    if (!CivilSeconds(times.Corrected, secs, msec)) return std::nullopt;
    // The milliseconds count forward before 1970 too: 23:59:59.250 on 1969-12-31 at offset 0 is
    // -1000 + 250 = -750.
    if (offset) return (secs - kUnixEpochDay * kSecsPerDay - *offset) * 1000 + msec;
    return DateTimeToTimeT(times.Corrected) * 1000 + msec;
}

std::optional<int64_t> CaptureInstant(const TPictureMetadata& metadata,
                                      const TCaptureTimes& times) {
    return CaptureInstant(times, CaptureUtcOffset(metadata, times.Corrected));
}

void ShiftCaptureDates(TPictureMetadata& metadata, int64_t seconds) {
    if (seconds == 0) return;
    // Every date is looked at before any changes, so that one the shift
    // cannot move leaves the others as they were too.
    bool outOfRange = false;
    // Returning nullopt for every text makes the first pass a dry run: it edits nothing and just
    // gathers whether some date would leave the calendar.
    const auto check = [&](const TShiftedText& shifted) {
        outOfRange = outOfRange || shifted.OutOfRange;
        return std::optional<std::string>();
    };
    metadata.EditCaptureDates(
        [&](std::string_view text) { return check(ShiftExifText(text, seconds)); },
        [&](std::string_view text) { return check(ShiftXmpText(text, seconds)); });
    if (outOfRange) throw EConvertError(OutOfCalendarText(seconds));
    // The second pass repeats the same shifts on the same texts, so none of them can be out of
    // range now.
    metadata.EditCaptureDates(
        [seconds](std::string_view text) { return ShiftExifText(text, seconds).Text; },
        [seconds](std::string_view text) { return ShiftXmpText(text, seconds).Text; });
}

} // namespace lumbrel
