/*
 * Turns numbers into text and back, packs string lists into one comma-separated line, and escapes
 * control characters for display. The Try parsers report bad input by returning false and leave
 * the output argument untouched; the StrTo functions wrap them and throw EConvertError instead.
 * Writing and splitting comma text share one notion of a blank, so what one quotes the other reads
 * back whole. Names go through the UTF-8 escape first and then take the same path as other text.
 */
#include "platform/format.h"

#include "platform/exceptions.h"
#include "platform/unicode.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace lumbrel {

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminating NUL, so there is room for it here and it is trimmed
        // off below. An empty result or a formatting error (n negative) returns an empty string.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[64];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3. The text may
    // therefore not read back to the identical double.
    std::snprintf(buf, sizeof buf, "%.15G", value);
    // General form: plain digits, exponent form only for very large or small values.
    return buf;
}

std::string IntToStr(long long value) {
    return std::to_string(value);
}

std::string IntToHex(unsigned long long value, int digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, value);
    return buf;
}

namespace {
bool IsBlank(char c) {
    // NUL and bytes from 0x80 up are not blank, whether char is signed or not, so UTF-8 letters
    // are never split.
    return c > 0 && c <= ' ';
}
} // namespace

bool TryStrToInt64(std::string_view s, int64_t& value) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    uint64_t magnitude = 0;
    // The negative side reaches one further, to 2^63.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        const unsigned digit = static_cast<unsigned>(s[i] - '0');
        // Tested before multiplying, so magnitude never wraps. At 922337203685477580 a positive
        // number may still take the digit 7 but not 8.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // Negated while unsigned: 2^63 becomes the lowest int64_t without signed overflow.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
    int64_t v;
    if (!TryStrToInt64(s, v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

int64_t StrToInt64(std::string_view s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) throw EConvertError(TErrorKind::NotAnInteger, {std::string(s)});
    return v;
}

int32_t StrToInt(std::string_view s) {
    int32_t v;
    if (!TryStrToInt(s, v)) throw EConvertError(TErrorKind::NotAnInteger, {std::string(s)});
    return v;
}

bool TryStrToFloat(std::string_view s, double& value) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    // from_chars accepts a leading minus but no plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double v;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up: "1.5x" stops at the x and is refused, as is a value out of
    // range.
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    value = v;
    return true;
}

double StrToFloat(std::string_view s) {
    double v;
    if (!TryStrToFloat(s, v)) throw EConvertError(TErrorKind::NotANumber, {std::string(s)});
    return v;
}

std::string JoinCommaText(const std::vector<std::string>& items) {
    // A lone empty item needs quotes, since empty text splits into no items at all.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        const std::string& item = items[i];
        bool quote = false;
        for (char c : item)
            if (IsBlank(c) || c == '"' || c == ',') quote = true;
        if (!quote) {
            out += item;
            continue;
        }
        out.push_back('"');
        for (char c : item) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out;
}

namespace {
size_t SkipBlanks(std::string_view text, size_t i) {
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return i;
}

// The item that starts at i: a quoted one (a doubled quote stands for one)
// or a bare one up to a blank or comma. i ends behind it.
std::string CommaItem(std::string_view text, size_t& i) {
    const size_t n = text.size();
    std::string item;
    // The caller guarantees i is inside the text. At a comma the bare item is empty and i stays
    // put, leaving the caller to step over the comma: "a,,b" gives three items.
    if (text[i] != '"') {
        while (i < n && !IsBlank(text[i]) && text[i] != ',')
            item.push_back(text[i++]);
        return item;
    }
    ++i;
    // A quote left open takes everything to the end of the text.
    while (i < n) {
        if (text[i] != '"') {
            item.push_back(text[i++]);
        } else if (i + 1 < n && text[i + 1] == '"') {
            item.push_back('"');
            i += 2;
        } else {
            ++i;
            break;
        }
    }
    return item;
}
} // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
    std::vector<std::string> items;
    const size_t n = text.size();
    size_t i = SkipBlanks(text, 0);
    while (i < n) {
        items.push_back(CommaItem(text, i));
        i = SkipBlanks(text, i);
        if (i < n && text[i] == ',') {
            // A comma ending the text has an empty item behind it that the loop would not reach:
            // "a," gives "a" and "".
            if (i + 1 == n) items.emplace_back();
            i = SkipBlanks(text, i + 1);
        }
    }
    return items;
}

namespace {
// True when one of the 8 bytes may need a look: a C0 control, DEL, or the
// first byte of a C1 control in UTF-8 (0xC2). Exact for the first two.
bool MayHoldControl(uint64_t bytes) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighs = 0x8080808080808080;
    // Subtracting 1 sets the top bit of a zero byte, and ~v discards bytes that had it already. A
    // borrow can only mislead above a byte that is truly zero, so the yes or no for the whole word
    // holds.
    const auto hasZero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    const bool below20 = ((bytes - kOnes * 0x20) & ~bytes & kHighs) != 0;
    // XOR turns a byte equal to the pattern into zero, which hasZero then finds.
    return below20 || hasZero(bytes ^ (kOnes * 0x7F)) || hasZero(bytes ^ (kOnes * 0xC2));
}
} // namespace

std::string PrintableName(std::string_view name) {
    return PrintableText(EscapeInvalidUtf8(name));
}

std::string PrintableText(std::string_view text) {
    // Paths and names are nearly always plain: looked through 8 bytes at a
    // time until a byte may need escaping.
    size_t start = 0;
    while (start + 8 <= text.size()) {
        uint64_t bytes;
        std::memcpy(&bytes, text.data() + start, 8);
        if (MayHoldControl(bytes)) break;
        start += 8;
    }
    std::string out;
    out.reserve(text.size());
    // Begins at 0, not at start: the blocks skipped above need no escape but must still be copied.
    size_t plain = 0; // start of the characters not yet appended
    for (size_t i = start; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F && c != 0xC2) continue;
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            out.append(text.substr(plain, i - plain));
            // The second byte equals the code point, so 0xC2 0x85 prints as \x85; advancing i
            // consumes the pair.
            const unsigned value = c1 ? static_cast<unsigned char>(text[++i]) : c;
            out += Format("\\x%02X", value);
            plain = i + 1;
        }
    }
    out.append(text.substr(plain));
    return out;
}

std::string_view Trim(std::string_view text) {
    // Unlike IsBlank this also strips NUL. The cast keeps UTF-8 bytes from comparing as negative.
    // The result points into the caller's text and must not outlive it.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

int DigitsAt(std::string_view text, size_t at, size_t n) {
    // Comparing n first keeps the subtraction from wrapping below zero. -1 can mark failure
    // because digits alone never give a negative number; n must be small enough for the value to
    // fit an int.
    if (n > text.size() || at > text.size() - n) return -1;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

} // namespace lumbrel
