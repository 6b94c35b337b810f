/*
 * Checks text conversion between UTF-8 and UTF-16, with Windows-1252 for invalid bytes, and dates
 * held as a number of days. Day 0 is 30 December 1899, earlier days are negative, and the fraction
 * is the time of day.
 */
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>

using namespace lumbrel;

TEST(Unicode, RoundTripsAndWidensInvalidBytesAsCp1252) {
    EXPECT_EQ(Utf8ToUtf16("Pere Vilà"), u"Pere Vilà");
    EXPECT_EQ(Utf16ToUtf8(u"sábado €"), "sábado €");
    EXPECT_EQ(Utf8ToUtf16("\xE9t\xE9 \x80"), u"été €");
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\u00C0\u00AF"); // overlong form is not decoded
    // A character beyond 16 bits becomes a surrogate pair and must come back as the same four
    // bytes.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xF0\x9F\x93\xB7")), "\xF0\x9F\x93\xB7");
    // Half a surrogate pair has no UTF-8 form and becomes U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(DateTime, EncodesAndDecodesAroundTheEpoch) {
    struct Case {
        int y, m, d;
        double value;
    } cases[] = {{1899, 12, 30, 0},   {1900, 1, 1, 2},    {1970, 1, 1, 25569},
                 {2012, 3, 3, 40971}, {1899, 12, 29, -1}, {2000, 2, 29, 36585}};
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
        const TDateParts p = DecodeDate(c.value);
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.m);
        EXPECT_EQ(p.day, c.d);
    }
}

TEST(DateTime, TimeWithMillisecondsAndInvalidParts) {
    const TDateTime dt = EncodeDateTime(2012, 3, 3, 14, 5, 9, 123);
    const TTimeParts t = DecodeTime(dt);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 5);
    EXPECT_EQ(t.second, 9);
    EXPECT_EQ(t.msec, 123);
    // Saturday is 7, so the week counts from Sunday as 1.
    EXPECT_EQ(DayOfWeek(dt), 7); // a Saturday
    TDateTime out;
    EXPECT_FALSE(TryEncodeDate(2012, 13, 1, out));
    EXPECT_FALSE(TryEncodeDate(2011, 2, 29, out));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    // 23:59:59.9996 rounds into the next day.
    const TDateParts next = DecodeDate(EncodeDate(2012, 3, 3) + 0.9999999999);
    // The fraction is under 0.01 ms short of midnight; cutting it off would give day 3.
    EXPECT_EQ(next.day, 4);
}
