#include "platform/datetext.h"

#include <gtest/gtest.h>

namespace lumbrel {
namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

TEST(DateText, ExifDateTimeIsNineteenCharactersWithTheDatesColons) {
    struct Case {
        const char* text;
        const char* subSeconds;
        bool ok;
        TDateTime expected;
    };
    const Case cases[] = {
        {"2012:03:03 14:05:09", "", true, At(2012, 3, 3, 14, 5, 9)},
        {"2012:03:03 14:05:09", "5", true, At(2012, 3, 3, 14, 5, 9, 500)},
        {"2012:03:03 14:05:09", "12", true, At(2012, 3, 3, 14, 5, 9, 120)},
        {"2012:03:03 14:05:09", "1234", true, At(2012, 3, 3, 14, 5, 9, 123)},
        {"2012:03:03 14:05:09", "1a", true, At(2012, 3, 3, 14, 5, 9)}, // no number: no ms
        {"2012:03:03 14:05:09", "-5", true, At(2012, 3, 3, 14, 5, 9)},
        // The time's separators are not examined.
        {"2012:03:03T14-05-09", "", true, At(2012, 3, 3, 14, 5, 9)},
        // Anything longer or shorter is no Exif date-time.
        {"2012:03:03 14:05:09 ", "", false, 0},
        {"2012:03:03 14:05:09.5", "", false, 0},
        {"2012:03:03 14:05", "", false, 0},
        {"2012-03-03 14:05:09", "", false, 0},
        {"    :  :     :  :  ", "", false, 0}, // unknown, as the format writes it
        {"0000:00:00 00:00:00", "", false, 0},
        {"2012:02:30 14:05:09", "", false, 0},
        {"2012:03:03 24:05:09", "", false, 0},
    };
    for (const Case& c : cases) {
        TDateTime t = -1;
        EXPECT_EQ(ParseExifDateTime(c.text, c.subSeconds, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(t, c.expected) << c.text << " / " << c.subSeconds;
        }
    }
}

TEST(DateText, ExifTextsRoundTrip) {
    const TDateTime t = At(2024, 12, 31, 23, 59, 58, 7);
    EXPECT_EQ(ExifDateTimeText(t), "2024:12:31 23:59:58");
    EXPECT_EQ(ExifSubSecondsText(t), "007");
    EXPECT_EQ(ExifDateTimeText(At(5, 1, 2, 3, 4, 5)), "0005:01:02 03:04:05");
    TDateTime back;
    ASSERT_TRUE(ParseExifDateTime(ExifDateTimeText(t), ExifSubSecondsText(t), back));
    EXPECT_DOUBLE_EQ(back, t);
}

TEST(DateText, IsoDateTimeReadsFractionAndEveryZoneForm) {
    struct Case {
        const char* text;
        bool ok;
        const char* offset;
        int msec;
    };
    const Case cases[] = {
        {"2024-05-01T10:20:30", true, "", 0},
        {"2024-05-01 10:20:30", true, "", 0},
        {"2024-05-01T10:20:30.1+02:00", true, "+02:00", 100},
        {"2024-05-01T10:20:30.98765Z", true, "+00:00", 987},
        {"2024-05-01T10:20:30-0930", true, "-09:30", 0},
        {"2024-05-01T10:20:30+05", true, "+05:00", 0},
        {"2024-05-01T10:20:30-00:00", true, "-00:00", 0},
        {"2024-05-01T10:20:30+15:00", false, "", 0},
        {"2024-05-01T10:20:30+02:60", false, "", 0},
        {"2024-05-01T10:20:30+2", false, "", 0},
        {"2024-05-01T10:20:30 CET", false, "", 0},
        {"2024:05:01T10:20:30", false, "", 0},
        {"2024-05-01", false, "", 0},
    };
    for (const Case& c : cases) {
        TDateTime t = 0;
        std::string offset = "unset";
        EXPECT_EQ(ParseIsoDateTime(c.text, t, offset), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(offset, c.offset) << c.text;
        EXPECT_DOUBLE_EQ(t, At(2024, 5, 1, 10, 20, 30, c.msec)) << c.text;
    }
}

TEST(DateText, IsoTextsWithAndWithoutZone) {
    const TDateTime t = At(2012, 3, 3, 14, 5, 9, 120);
    EXPECT_EQ(IsoDateTimeText(t, false), "2012-03-03T14:05:09");
    EXPECT_EQ(IsoDateTimeText(t, true), "2012-03-03T14:05:09.120");
    EXPECT_EQ(DateTimeToXMLTime(t, false), u"2012-03-03T14:05:09.120Z");
}

TEST(DateText, UtcOffsetsReadAndWriteTheSameForm) {
    EXPECT_EQ(ParseUtcOffset("+02:00"), 7200);
    EXPECT_EQ(ParseUtcOffset("-09:30"), -(9 * 3600 + 1800));
    EXPECT_EQ(ParseUtcOffset("+18:00"), kMaxUtcOffsetSeconds);
    for (const char* bad : {"+18:01", "+02:60", "02:00", "+2:00", "+02:0a", "+0200", "", "Z"})
        EXPECT_EQ(ParseUtcOffset(bad), std::nullopt) << bad;
    EXPECT_EQ(UtcOffsetText(7200), "+02:00");
    EXPECT_EQ(UtcOffsetText(-(9 * 3600 + 1800)), "-09:30");
    EXPECT_EQ(UtcOffsetText(0), "+00:00");
    EXPECT_EQ(UtcOffsetText(-59), "+00:00"); // whole minutes only
    for (const int32_t s : {0, 3600, -3600, 5 * 3600 + 45 * 60, -kMaxUtcOffsetSeconds})
        EXPECT_EQ(ParseUtcOffset(UtcOffsetText(s)), s) << s;
}

} // namespace
} // namespace lumbrel
