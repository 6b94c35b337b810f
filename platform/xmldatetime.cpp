/*
 * Writes the decoded date and time parts as text and appends either "Z" or the zone offset that
 * the C library finds for that local time.
 */
#include "platform/xmldatetime.h"

#include "platform/format.h"

#include <cstdlib>
#include <ctime>

namespace lumbrel {

std::u16string DateTimeToXMLTime(TDateTime value, bool applyLocalBias) {
    TDateParts d;
    TTimeParts t;
    DecodeDateTime(value, d, t);
    std::string text = Format("%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day, t.hour,
                              t.minute, t.second, t.msec);
    if (!applyLocalBias) {
        text += 'Z';
    } else {
        std::tm local{};
        local.tm_year = d.year - 1900;
        local.tm_mon = d.month - 1;
        local.tm_mday = d.day;
        local.tm_hour = t.hour;
        local.tm_min = t.minute;
        local.tm_sec = t.second;
        // A negative value makes mktime work out itself whether summer time applies on that date.
        local.tm_isdst = -1;
        const std::time_t when = std::mktime(&local);
        long offset = 0; // seconds east of UTC
        std::tm resolved{};
        if (when != static_cast<std::time_t>(-1) && localtime_r(&when, &resolved))
            offset = resolved.tm_gmtoff;
        // The sign is written separately, so the split uses the magnitude: -12600 seconds is 210
        // minutes and gives "-03:30". If the lookup fails, offset stays 0 and gives "+00:00".
        const long minutes = std::labs(offset) / 60;
        text += Format("%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    return std::u16string(text.begin(), text.end());
}

} // namespace lumbrel
