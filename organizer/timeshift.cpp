/*
 * Converts clock corrections between text and signed seconds. The parser eats its input from the
 * left: a successful Digits call removes what it read, so the separator tests look at the front of
 * what remains. Printing splits the magnitude into fields and puts the sign in front. Zero prints
 * as empty text, which parses back to 0.
 */
#include "organizer/timeshift.h"

#include "platform/format.h"

#include <cstdio>

namespace lumbrel {

namespace {

// A run of 1..maxDigits decimal digits at the start of s, taken off it.
std::optional<int64_t> Digits(std::string_view& s, size_t minDigits, size_t maxDigits) {
    size_t n = 0;
    int64_t v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
        // Tested before the digit is added, so a run longer than maxDigits fails as a whole
        // instead of being cut, and v cannot grow past maxDigits digits.
        if (n == maxDigits) return std::nullopt;
        v = v * 10 + (s[n] - '0');
        ++n;
    }
    if (n < minDigits) return std::nullopt;
    s.remove_prefix(n);
    return v;
}
} // namespace

std::optional<int64_t> ParseTimeShift(std::string_view text) {
    std::string_view s = Trim(text);
    if (s.empty()) return 0;
    int64_t sign = 1;
    if (s.front() == '+' || s.front() == '-') {
        sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    const auto hours = Digits(s, 1, 6);
    if (!hours || s.empty() || s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    const auto minutes = Digits(s, 2, 2);
    if (!minutes || *minutes > 59) return std::nullopt;
    int64_t seconds = 0;
    if (!s.empty()) {
        if (s.front() != ':') return std::nullopt;
        s.remove_prefix(1);
        const auto secs = Digits(s, 2, 2);
        if (!secs || *secs > 59 || !s.empty()) return std::nullopt;
        seconds = *secs;
    }
    // The sign applies to the finished sum, so "-00:03:20" gives -200 although its hours are zero.
    return sign * ((*hours * 60 + *minutes) * 60 + seconds);
}

std::string TimeShiftText(int64_t seconds) {
    if (seconds == 0) return {};
    const char sign = seconds < 0 ? '-' : '+';
    // Negated as unsigned, because the lowest int64_t has no positive counterpart and -seconds
    // would overflow.
    const uint64_t magnitude =
        seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    const auto h = static_cast<unsigned long long>(magnitude / 3600);
    const auto m = static_cast<unsigned>(magnitude / 60 % 60);
    const auto s = static_cast<unsigned>(magnitude % 60);
    char buf[48];
    if (s != 0)
        std::snprintf(buf, sizeof buf, "%c%02llu:%02u:%02u", sign, h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%c%02llu:%02u", sign, h, m);
    return buf;
}

} // namespace lumbrel
