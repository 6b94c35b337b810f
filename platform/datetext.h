// Date-times as the metadata formats write them: Exif's "YYYY:MM:DD HH:MM:SS"
// with its sub-second digits, ISO 8601 / XML Schema's "YYYY-MM-DDThh:mm:ss"
// with a fraction and a zone, and offsets from UTC ("+02:00").
#pragma once

#include "platform/datetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrel {

// "YYYY:MM:DD HH:MM:SS": exactly 19 characters, colons after the year and the
// month, the six fields numbers that make a valid date and time (the
// characters between the day and the hour, the hour and the minute, the
// minute and the second are not examined). The first three characters of
// the sub-second text, padded with "0", add that many milliseconds when they
// read as a number.
bool ParseExifDateTime(std::string_view text, std::string_view subSeconds, TDateTime& out);
// "YYYY:MM:DD HH:MM:SS" of the time, and its milliseconds as three digits
// (the sub-second tag's text).
std::string ExifDateTimeText(TDateTime value);
std::string ExifSubSecondsText(TDateTime value);

// "YYYY-MM-DDTHH:MM:SS" (a blank for the T too), an optional fraction (the
// first three digits count) and an optional zone: Z, +HH:MM, +HHMM or +HH,
// at most 14 hours. offset is the zone as "+HH:MM" ("+00:00" for Z), empty
// without one.
bool ParseIsoDateTime(std::string_view text, TDateTime& time, std::string& offset);
// "YYYY-MM-DDThh:mm:ss", with ".zzz" when withMilliseconds.
std::string IsoDateTimeText(TDateTime value, bool withMilliseconds);
// "YYYY-MM-DDThh:mm:ss.zzz" followed, without local bias, by "Z" (the local
// time is written as it stands, no zone conversion) or, with it, by the local
// zone's offset from UTC at that moment ("+02:00").
std::u16string DateTimeToXMLTime(TDateTime value, bool applyLocalBias);

// The most an offset from UTC can be, either way.
constexpr int32_t kMaxUtcOffsetSeconds = 18 * 3600;
// "+HH:MM" or "-HH:MM" as seconds east of UTC; nullopt for any other text
// or an offset beyond kMaxUtcOffsetSeconds.
std::optional<int32_t> ParseUtcOffset(std::string_view text);
// Seconds east of UTC as "+HH:MM" (whole minutes; "+00:00" for none).
std::string UtcOffsetText(int64_t seconds);

} // namespace lumbrel
