// Text formatting without <format> (GCC 12): printf-style helpers and the
// float-to-text rule (up to 15 significant digits, '.' as separator).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FloatToStr(double value);
std::string IntToStr(long long value);
std::string IntToHex(unsigned long long value, int digits);

// Decimal integers: optional leading blanks, an optional sign, digits.
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToInt(std::string_view s, int32_t& value);
// Raise EConvertError "'%s' is not a valid integer value".
int64_t StrToInt64(std::string_view s);
int32_t StrToInt(std::string_view s);
// '.' as the decimal separator, surrounding blanks ignored. StrToFloat raises
// EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& value);
double StrToFloat(std::string_view s);

// text without the spaces and control characters (tabs, line ends) at
// either end.
std::string_view Trim(std::string_view text);

// The number written by exactly n decimal digits at text[at], or -1 (dates
// and offsets in fixed columns).
int DigitsAt(std::string_view text, size_t at, size_t n);

// Text for a terminal or a message: control characters (C0, DEL and C1 as
// UTF-8) shown as \xNN, so that a file name or metadata cannot move the
// cursor, clear the screen or break a line.
std::string PrintableText(std::string_view text);
// A file name for a list or a message: PrintableText, with the bytes that
// are not UTF-8 shown as \xNN too (EscapeInvalidUtf8).
std::string PrintableName(std::string_view name);

// String-list comma text: items joined by commas, an item holding a blank,
// a comma or a quote written in double quotes (inner quotes doubled); a
// single empty item is "".
std::string JoinCommaText(const std::vector<std::string>& items);
// The reverse: items are separated by commas or blanks; quoted items may
// hold both.
std::vector<std::string> SplitCommaText(std::string_view text);

} // namespace lumbrel
