/*
 * Converts date-times to and from EXIF and ISO 8601 text, and UTC offsets to and from seconds. The
 * parsers check length and separators, read the numbers at fixed places and leave it to
 * TryEncodeDateTime to accept or refuse the values; a refusal is a false or an empty optional.
 * UtcOffsetText writes the offsets for both the ISO parser and the XML time, so they share one
 * form, a sign with HH:MM.
 */
#include "platform/datetext.h"

#include "platform/format.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace lumbrel {

namespace {

// True for an empty text too, so the callers check the length themselves.
bool AllDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Year, month, day, hour, minute and second at their places of a 19-character
// date-time, whatever the separators (the caller checks them).
bool TryFieldsAt(std::string_view t, int32_t (&fields)[6]) {
    // The places in "2024-05-06T07:08:09". The text must have its 19 characters, or substr would
    // throw.
    constexpr size_t kAt[6] = {0, 5, 8, 11, 14, 17};
    for (size_t i = 0; i < 6; ++i)
        if (!TryStrToInt(t.substr(kAt[i], i == 0 ? 4 : 2), fields[i])) return false;
    return true;
}

// Milliseconds of up to three fraction digits ("5" is 500).
int32_t MillisecondsOf(std::string_view digits) {
    std::string ms(digits.substr(0, 3));
    // Padded on the right, since these are decimals: "12" is 120. Further digits are cut, not
    // rounded, and no digits give 0.
    ms.resize(3, '0');
    int32_t msec = 0;
    return TryStrToInt(ms, msec) ? msec : 0;
}

// An ISO zone after the time: "Z", or a sign with HH, HHMM or HH:MM.
bool TryIsoZone(std::string_view zone, std::string& offset) {
    offset.clear();
    if (zone.empty()) return true;
    if (zone == "Z") {
        offset = "+00:00";
        return true;
    }
    std::string digits;
    for (char c : zone.substr(1))
        if (c != ':') digits += c;
    int32_t hours = 0, minutes = 0;
    if ((zone[0] != '+' && zone[0] != '-') || (digits.size() != 2 && digits.size() != 4) ||
        !AllDigits(digits) || !TryStrToInt(digits.substr(0, 2), hours) ||
        (digits.size() == 4 && !TryStrToInt(digits.substr(2, 2), minutes)) || hours > 14 ||
        minutes > 59)
        return false;
    // "+0530" is (5 * 60 + 30) * 60 = 19800 seconds and comes out as "+05:30".
    const int64_t seconds = (int64_t{hours} * 60 + minutes) * 60;
    offset = UtcOffsetText(zone[0] == '-' ? -seconds : seconds);
    if (zone[0] == '-' && seconds == 0) offset[0] = '-'; // "-00:00" says the zone is unknown
    return true;
}

} // namespace

bool ParseExifDateTime(std::string_view text, std::string_view subSeconds, TDateTime& out) {
    if (text.size() != 19 || text[4] != ':' || text[7] != ':') return false;
    int32_t f[6];
    if (!TryFieldsAt(text, f)) return false;
    TDateTime whole;
    if (!TryEncodeDateTime(f[0], f[1], f[2], f[3], f[4], f[5], 0, whole)) return false;
    // -1 stands for no usable fraction; the time then falls back to whole seconds, and the call
    // still succeeds.
    int32_t msec = -1;
    if (!subSeconds.empty()) {
        std::string digits(subSeconds.substr(0, 3));
        digits.resize(3, '0');
        if (!TryStrToInt(digits, msec)) msec = -1;
    }
    if (msec < 0 || !TryEncodeDateTime(f[0], f[1], f[2], f[3], f[4], f[5], msec, out)) out = whole;
    return true;
}

std::string ExifDateTimeText(TDateTime value) {
    TDateParts d;
    TTimeParts t;
    DecodeDateTime(value, d, t);
    return Format("%04d:%02d:%02d %02d:%02d:%02d", d.year, d.month, d.day, t.hour, t.minute,
                  t.second);
}

std::string ExifSubSecondsText(TDateTime value) {
    return Format("%03d", DecodeTime(value).msec);
}

bool ParseIsoDateTime(std::string_view text, TDateTime& time, std::string& offset) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return false;
    int32_t f[6];
    if (!TryFieldsAt(text, f)) return false;
    // For "2024-05-06T07:08:09.25+02:00" this moves from 19 to 22, msec becomes 250 and "+02:00"
    // is left as the zone.
    size_t at = 19;
    int32_t msec = 0;
    if (at < text.size() && text[at] == '.') {
        size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        msec = MillisecondsOf(text.substr(at + 1, end - at - 1));
        at = end;
    }
    // The whole rest has to be a zone, so trailing text is refused. Without a zone offset is left
    // empty, which differs from "+00:00".
    if (!TryIsoZone(text.substr(at), offset)) return false;
    return TryEncodeDateTime(f[0], f[1], f[2], f[3], f[4], f[5], msec, time);
}

std::string IsoDateTimeText(TDateTime value, bool withMilliseconds) {
    TDateParts d;
    TTimeParts t;
    DecodeDateTime(value, d, t);
    std::string text =
        Format("%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, t.hour, t.minute, t.second);
    if (withMilliseconds) text += Format(".%03d", t.msec);
    return text;
}

std::u16string DateTimeToXMLTime(TDateTime value, bool applyLocalBias) {
    std::string text = IsoDateTimeText(value, true);
    if (!applyLocalBias) {
        text += 'Z';
    } else {
        // The offset in force at that moment, not today's: a summer date gets summer time. If it
        // cannot be found, "+00:00" is written.
        const std::time_t when = DateTimeToTimeT(value);
        long offset = 0; // seconds east of UTC
        std::tm resolved{};
        if (when != static_cast<std::time_t>(-1) && localtime_r(&when, &resolved))
            offset = resolved.tm_gmtoff;
        text += UtcOffsetText(offset);
    }
    // Widening character by character is enough because the text is plain ASCII.
    return std::u16string(text.begin(), text.end());
}

std::optional<int32_t> ParseUtcOffset(std::string_view text) {
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' ||
        !AllDigits(text.substr(1, 2)) || !AllDigits(text.substr(4, 2)))
        return std::nullopt;
    // "-05:30" gives 5 and 30, then 19800, returned as -19800.
    const int32_t hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int32_t minutes = (text[4] - '0') * 10 + (text[5] - '0');
    if (minutes > 59) return std::nullopt;
    const int32_t offset = (hours * 60 + minutes) * 60;
    if (offset > kMaxUtcOffsetSeconds) return std::nullopt;
    return text[0] == '-' ? -offset : offset;
}

std::string UtcOffsetText(int64_t seconds) {
    const long long minutes = std::llabs(seconds) / 60;
    // Seconds short of a minute are dropped, and the minus is written only if minutes remain: -30
    // gives "+00:00", -19800 gives "-05:30".
    return Format("%c%02lld:%02lld", seconds < 0 && minutes > 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
}

} // namespace lumbrel
