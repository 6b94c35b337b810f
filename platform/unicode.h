// UTF-8 <-> UTF-16. Bytes that are not valid UTF-8 are widened one by one as
// Windows-1252, so no text is ever lost on the way in.
#pragma once

#include <string>
#include <string_view>

namespace lumbrel {

std::u16string Utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// The same, appended to out.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view s);
// True when every byte is below 0x80.
bool IsAscii(std::string_view s);
// s with each byte that is no part of a valid UTF-8 character shown as \xNN
// (an old card's Latin-1 name: "IMG_\xE9.jpg"), the rest as it is.
std::string EscapeInvalidUtf8(std::string_view s);
bool IsAscii(std::u16string_view s);

// One character of 8-bit text: its code point (a byte that is not valid
// UTF-8 counts as one Windows-1252 character) and its length in bytes.
struct TUtf8Char {
    char32_t CodePoint;
    size_t Length;
};
// The character starting at byte pos (pos < s.size()).
TUtf8Char Utf8CharAt(std::string_view s, size_t pos);
// Number of characters, counted as Utf8CharAt counts them.
size_t Utf8Length(std::string_view s);
// The first maxChars characters, never splitting one.
std::string Utf8Left(std::string_view s, size_t maxChars);
// The longest start of s that fits in maxBytes without splitting a character.
std::string Utf8LeftBytes(std::string_view s, size_t maxBytes);

// Simple case folding (to lower case) of the letters of Latin-1, Latin
// Extended-A, Greek and Cyrillic; other characters are returned unchanged.
char32_t FoldCase(char32_t c);
// Equal without regard to case, as FoldCase folds.
bool SameText(std::string_view a, std::string_view b);
bool SameText(std::u16string_view a, std::u16string_view b);
// The text in UTF-16 with every unit folded as FoldCase folds (the letters it
// folds all stay in the Basic Multilingual Plane): a key to sort or compare
// names by without regard to case.
std::u16string FoldedUtf16(std::string_view s);
// Byte position of the first occurrence of needle in s at or after byte
// from, compared without regard to case; npos when there is none. Matches
// start and end on character boundaries.
size_t FindText(std::string_view s, std::string_view needle, size_t from = 0);

} // namespace lumbrel
