// UTF-8 <-> UTF-16. Bytes that are not valid UTF-8 are widened one by one as
// Windows-1252, so no text is ever lost on the way in.
#pragma once

#include <string>
#include <string_view>

namespace lumbrel {

std::u16string Utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// True when every byte is below 0x80.
bool IsAscii(std::string_view s);
bool IsAscii(std::u16string_view s);

} // namespace lumbrel
