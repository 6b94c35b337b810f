// Text formatting without <format> (GCC 12): printf-style helpers and the
// float-to-text rule (up to 15 significant digits, '.' as separator).
#pragma once

#include <string>

namespace lumbrel {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FloatToStr(double value);
std::string IntToStr(long long value);
std::string IntToHex(unsigned long long value, int digits);

} // namespace lumbrel
