// Text helpers of typed tag access. The typed reads and writes themselves are
// members of TExifSection (exiftags.h), the text form of a tag is
// TExifTag::AsString; both are implemented in tagaccess.cpp.
#pragma once

#include "tagtypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbrel {

// True when every character code is at most 127 (an empty text is ASCII).
bool IsAsciiText(std::string_view s);
bool IsAsciiText(std::u16string_view s);

// Empty for a zero denominator; the numerator alone when the denominator is
// 1; otherwise "n/d". RATIONAL values print unsigned, SRATIONAL ones
// (isSigned) signed.
std::string FractionToText(TExifFraction value, bool isSigned = false);
// "n/d" or "n" (denominator 1). Each part is a decimal integer in
// 0..4294967295, or, with isSigned, -2147483648..2147483647 as well; any
// failure gives 0/0.
TExifFraction TextToFraction(std::string_view text, bool isSigned = false);

// Upper-case hexadecimal, two digits per byte, no separators.
std::string BinToHexString(const void* data, int64_t size);

} // namespace lumbrel
