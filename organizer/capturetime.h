// The capture time of every kind of file, and the times of its copy. One
// rule for a JPEG (read by the engine) and any other camera file (a RAW,
// HEIC or video, read by ReadMediaInfo): the wall-clock time it records,
// from 1900 on, else the file's modification time. Moved by the camera's
// clock correction it names the copy and its date folders; the instant that
// time stands for dates the copy: at the offset from UTC the file records,
// else (a JPEG) the one its GPS time gives, else in the machine's zone as it
// is today.
#pragma once

#include "organizer/cameratable.h"
#include "platform/datetext.h" // ParseUtcOffset: an Exif offset
#include "platform/datetime.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrel {

class TPictureMetadata;
struct TMediaInfo;

// The capture time a file is named, dated, shown and grouped by: recorded,
// the time it records, when it is 1 January 1900 or later; else (none, 0,
// or anything earlier) the file's modification time (FileTime, two-second
// resolution). fromFile tells which.
TDateTime CaptureTime(TDateTime recorded, const std::string& sourcePath, bool* fromFile = nullptr);
// The same with a JPEG's DateTimeOriginal, or the time a camera file records.
TDateTime CaptureTime(const TPictureMetadata& metadata, const std::string& sourcePath,
                      bool* fromFile = nullptr);
TDateTime CaptureTime(const TMediaInfo& info, const std::string& sourcePath,
                      bool* fromFile = nullptr);

struct TCaptureTimes {
    TDateTime Capture = 0;   // CaptureTime: DateTimeOriginal, or the file's time
    bool FromFile = false;   // the picture had no capture time
    int64_t Shift = 0;       // the clock correction, in seconds
    TDateTime Corrected = 0; // Capture moved by Shift
};

// The clock correction of a picture: runShift when given (one for a whole
// run, which overrides the table), else the Ajuste of its camera's row, else
// none. Raises EConvertError naming the camera for an Ajuste that is not a
// correction, so a wrong name is never made silently.
int64_t ClockCorrection(const TCameraTable& table, const std::string& cameraKey,
                        const std::optional<int64_t>& runShift);
// The same with the camera's row already looked up (nullptr: none).
int64_t ClockCorrection(const TCameraRow* row, const std::optional<int64_t>& runShift);

TCaptureTimes CaptureTimes(const TPictureMetadata& metadata, const std::string& sourcePath,
                           const TCameraTable& table, const std::optional<int64_t>& runShift);
TCaptureTimes CaptureTimes(const TPictureMetadata& metadata, const std::string& sourcePath,
                           const TCameraRow* cameraRow, const std::optional<int64_t>& runShift);
TCaptureTimes CaptureTimes(const TMediaInfo& info, const std::string& sourcePath,
                           const TCameraRow* cameraRow, const std::optional<int64_t>& runShift);

// t moved by whole seconds, its milliseconds kept; false (out = t) when the
// result would leave the years 1..9999.
bool TryShiftDateTime(TDateTime t, int64_t seconds, TDateTime& out);
// The same, t itself when the result would leave the years 1..9999.
TDateTime ShiftDateTime(TDateTime t, int64_t seconds);
// A capture time moved by its clock correction (0, no time, stays 0).
// Raises EConvertError when the result would leave the years 1..9999: a
// copy is never named or dated by a time the correction did not give.
TDateTime CorrectedTime(TDateTime t, int64_t seconds);

// The offset the picture records for its capture time: OffsetTimeOriginal,
// else OffsetTime.
std::optional<int32_t> RecordedUtcOffset(const TPictureMetadata& metadata);
// The offset that GPS date and time (UTC) give the wall-clock time wall:
// their difference rounded to the quarter hour, when both GPS tags are there
// and lie within a day of wall.
std::optional<int32_t> GpsUtcOffset(const TPictureMetadata& metadata, TDateTime wall);
// The offset a capture time is taken at, for the copy's date and the track:
// the recorded one, else the GPS one for wall (the corrected capture time).
std::optional<int32_t> CaptureUtcOffset(const TPictureMetadata& metadata, TDateTime wall);
// A camera file's: the one it records (its GPS time is not read).
std::optional<int32_t> CaptureUtcOffset(const TMediaInfo& info);

// The instant a copy is dated by: the corrected capture time, its second
// and the fraction SubSecTimeOriginal records (to the nanosecond), at the
// offset CaptureUtcOffset gives, else as local time, in any year; when the
// picture has no capture time, the source file's own time moved by the
// correction. False when there is none to give.
bool CopyFileTime(const TPictureMetadata& metadata, const std::string& sourcePath,
                  const TCaptureTimes& times, timespec& out);
// The same with the offset and the sub-seconds of the capture time (nullopt,
// empty: none).
bool CopyFileTime(const std::optional<int32_t>& offset, const std::string& subSeconds,
                  const std::string& sourcePath, const TCaptureTimes& times, timespec& out);

// The nanoseconds of a fraction of a second written as its digits, as
// SubSecTimeOriginal holds it ("5" is half a second, "123456" 123456000 ns;
// blanks around are ignored); nullopt for anything else.
std::optional<long> FractionNanoseconds(std::string_view digits);

// The instant the corrected capture time stands for, in Unix milliseconds:
// at offset (seconds east of UTC) when given, else in the machine's zone; none
// when the picture has no capture time of its own.
std::optional<int64_t> CaptureInstant(const TCaptureTimes& times,
                                      const std::optional<int32_t>& offset);
// The same with the offset a copy's file date takes (CaptureUtcOffset).
std::optional<int64_t> CaptureInstant(const TPictureMetadata& metadata, const TCaptureTimes& times);

// Moves the capture dates written in the picture by seconds: EXIF
// DateTimeOriginal, DateTimeDigitized and DateTime, and in XMP
// exif:DateTimeOriginal, exif:DateTimeDigitized, tiff:DateTime,
// xmp:CreateDate, xmp:ModifyDate and photoshop:DateCreated. Only values that
// are there and read as date-times change; sub-seconds, the offsets and the
// zone of an XMP date stay as they are. Raises EConvertError, changing
// nothing, when any of them would leave the years 1..9999.
void ShiftCaptureDates(TPictureMetadata& metadata, int64_t seconds);

} // namespace lumbrel
