/*
 * Converts text between UTF-8 and UTF-16 and measures, cuts, compares and searches it by
 * character. UTF-8 is decoded through ValidUtf8At; where it finds no valid sequence, one byte is
 * taken as a Windows-1252 character, so reading goes on through damaged or older text.
 * EscapeInvalidUtf8 is the exception and spells such bytes out. Comparison and search ignore case
 * through FoldCase, which maps one code point to one code point. Nothing is kept between calls.
 */
#include "platform/unicode.h"

#include <algorithm>
#include <cstdint>

namespace lumbrel {

namespace {
// Windows-1252 code points for 0x80..0x9F; the rest of the high half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes outside 0x80..0x9F are their own code point: 0xE9 becomes U+00E9.
char16_t WidenCp1252(unsigned char c) {
    if (c >= 0x80 && c < 0xA0) return kCp1252High[c - 0x80];
    return c;
}

// Length of a valid UTF-8 sequence starting at i, or 0.
size_t ValidUtf8At(std::string_view s, size_t i, char32_t& cp) {
    // i must lie inside s. The cast matters because a plain char may be signed, and the range
    // tests below would then miss the bytes from 0x80 up. On a result of 0, cp may be unset or
    // half built.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t len;
    if (c < 0x80) {
        cp = c;
        // 0xC0 and 0xC1 could only begin overlong forms, and 0x80..0xBF only continue a sequence;
        // both end in the last branch.
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        // 0xF4 can still lead to values up to 0x13FFFF, so the upper limit is tested again once cp
        // is complete.
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and no byte past the end is read.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}
} // namespace

std::string EscapeInvalidUtf8(std::string_view s) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (const size_t n = ValidUtf8At(s, i, cp)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        // Only one byte is given up, and decoding is tried again at the next: E2 82 41 becomes
        // \xE2\x82A. A backslash already in the text is copied as it is.
        const auto c = static_cast<unsigned char>(s[i++]);
        out.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 0xF]);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    // Never more UTF-16 units than UTF-8 bytes: sized once, cut at the end.
    std::u16string out(s.size(), u'\0');
    char16_t* o = out.data();
    // Most texts are ASCII: widened in one plain loop.
    unsigned char high = 0;
    // The OR of all bytes stays below 0x80 exactly when each byte does, and the loop has no early
    // exit to slow it down.
    for (const char c : s)
        high |= static_cast<unsigned char>(c);
    if (high < 0x80) {
        for (size_t i = 0; i < s.size(); ++i)
            o[i] = static_cast<unsigned char>(s[i]);
        return out;
    }
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        char32_t cp;
        const size_t len = ValidUtf8At(s, i, cp);
        // Only the first byte of a broken sequence is widened; the bytes after it get their own
        // chance to start a valid one.
        if (len == 0) {
            *o++ = WidenCp1252(c);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // A surrogate pair holds 20 bits, ten in each half: U+1F600 leaves 0xF600, which gives
            // D83D and DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
        i += len;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    AppendUtf16AsUtf8(out, s);
    return out;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view s) {
    // What out already holds is kept; the new text is written behind it.
    const size_t start = out.size();
    // Most texts are ASCII: a byte per unit, narrowed in one plain loop.
    char16_t high = 0;
    for (const char16_t c : s)
        high |= c;
    if (high < 0x80) {
        out.resize(start + s.size());
        char* o = out.data() + start;
        for (size_t i = 0; i < s.size(); ++i)
            o[i] = static_cast<char>(s[i]);
        return;
    }
    // At most three bytes per unit (a pair of units makes four): sized once,
    // written through a pointer, cut at the end.
    out.resize(start + 3 * s.size());
    // Taken after the resize, which may have moved the string's memory.
    char* o = out.data() + start;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp < 0x80) {
            *o++ = static_cast<char>(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // The reverse of the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The second unit is then skipped, or it would be written again as a lone
            // surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form; the replacement character
            // keeps the output valid.
            cp = 0xFFFD;
        }
        if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool IsAscii(std::u16string_view s) {
    for (char16_t c : s)
        if (c >= 0x80) return false;
    return true;
}

TUtf8Char Utf8CharAt(std::string_view s, size_t pos) {
    char32_t cp;
    const size_t len = ValidUtf8At(s, pos, cp);
    // pos must be inside s. The length is at least 1 in both cases, which is what lets the loops
    // that step by it come to an end.
    if (len == 0) return {WidenCp1252(static_cast<unsigned char>(s[pos])), 1};
    return {cp, len};
}

size_t Utf8Length(std::string_view s) {
    size_t n = 0;
    // Counts characters as Utf8CharAt sees them, so an invalid byte counts as one.
    for (size_t i = 0; i < s.size(); i += Utf8CharAt(s, i).Length)
        ++n;
    return n;
}

std::string Utf8Left(std::string_view s, size_t maxChars) {
    size_t i = 0;
    for (size_t n = 0; i < s.size() && n < maxChars; ++n)
        i += Utf8CharAt(s, i).Length;
    return std::string(s.substr(0, i));
}

std::string Utf8LeftBytes(std::string_view s, size_t maxBytes) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t len = Utf8CharAt(s, i).Length;
        // A character that would cross the limit is left out whole: "aé" is three bytes, and with
        // maxBytes 2 only "a" remains.
        if (i + len > maxBytes) break;
        i += len;
    }
    return std::string(s.substr(0, i));
}

namespace {
// Latin Extended-A: upper/lower pairs, even/odd except in 0x139..0x148 and
// 0x179..0x17E, where the upper letter is odd. 0x130 (dotted I) and 0x138
// (kra) have no simple pair here.
char32_t FoldLatinExtendedA(char32_t c) {
    // Must come before the parity rules, which would turn 0x130 into 0x131 and 0x138 into 0x139,
    // letters that are not their lower case.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // Its lower case letter lies outside this block, in Latin-1.
    if (c == 0x178) return 0xFF;
    // The odd letter is the upper one here, so 0x141 becomes 0x142 and 0x142 stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
}

// Greek capitals (no final sigma form among them) and Cyrillic: Ѐ..Џ ->
// ѐ..џ, А..Я -> а..я.
char32_t FoldGreekAndCyrillic(char32_t c) {
    // 0x3A2 is a gap in the Greek capitals with no letter in it.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    // This row lies 80 below its small letters, not 32: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}
} // namespace

// Letters outside the ranges handled here come back unchanged, so they match only themselves.
char32_t FoldCase(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // Latin-1: À..Þ except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F) return FoldLatinExtendedA(c);
    return FoldGreekAndCyrillic(c);
}

bool SameText(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Walked by character with an index for each text, since equal characters can differ in
        // bytes: a lone 0xE9 matches the two byte form of é.
        const TUtf8Char x = Utf8CharAt(a, i), y = Utf8CharAt(b, j);
        if (FoldCase(x.CodePoint) != FoldCase(y.CodePoint)) return false;
        i += x.Length;
        j += y.Length;
    }
    // Both must be used up, or a text would equal its own beginning.
    return i == a.size() && j == b.size();
}

bool SameText(std::u16string_view a, std::u16string_view b) {
    // Folding maps one unit to one unit, so texts of different length cannot match. Surrogates
    // fold to themselves and are compared as they are.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

std::u16string FoldedUtf16(std::string_view s) {
    std::u16string w = Utf8ToUtf16(s);
    for (char16_t& c : w)
        c = static_cast<char16_t>(FoldCase(c));
    return w;
}

size_t FindText(std::string_view s, std::string_view needle, size_t from) {
    // An empty needle is found at from itself, the very end of s included, but not beyond it.
    if (needle.empty()) return from <= s.size() ? from : std::string_view::npos;
    // Steps by whole characters so that no match begins inside one; from should therefore be the
    // start of a character.
    for (size_t start = from; start < s.size(); start += Utf8CharAt(s, start).Length) {
        size_t i = start, j = 0;
        while (i < s.size() && j < needle.size()) {
            const TUtf8Char x = Utf8CharAt(s, i), y = Utf8CharAt(needle, j);
            if (FoldCase(x.CodePoint) != FoldCase(y.CodePoint)) break;
            i += x.Length;
            j += y.Length;
        }
        // Returns a byte offset. The matched stretch of s may differ from needle in bytes, so its
        // end is not simply start + needle.size(). If s ran out first, j is still short and the
        // search goes on.
        if (j == needle.size()) return start;
    }
    return std::string_view::npos;
}

} // namespace lumbrel
