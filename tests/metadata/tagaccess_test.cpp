/*
 * Checks how tag values are written and read back as text, UTF-16 text, whole numbers, fractions,
 * dates and the general AsString form. Tests mostly take a section from a TTestOwner, store a
 * value by one route and verify it by another, such as raw bytes, element count or a different
 * getter. The owner is shared by its sections: it carries the enforceASCII and
 * alwaysWritePreciseTimes switches and a change counter, and it lets a date in one section find
 * its sub-second tag in another. Several tests keep a tag pointer across edits and rely on it
 * staying valid until the tag is removed.
 */
#include "exiftags.h"
#include "metadata/exif_test_owner.h"
#include "platform/exceptions.h"
#include "tagaccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace lumbrel;
using lumbrel::test::TTestOwner;

namespace {

// Copies exactly DataSize bytes, so embedded and trailing NULs take part in comparisons. Expected
// strings therefore need an explicit length too.
std::string Bytes(const TExifTag& t) {
    return std::string(reinterpret_cast<const char*>(t.Data()), static_cast<size_t>(t.DataSize()));
}

constexpr uint16_t kMake = 271, kArtist = 315, kDateTime = 306, kDateTimeOriginal = 36867;
constexpr uint16_t kSubSecOriginal = 37521, kXPAuthor = 40093;

} // namespace

TEST(TagAccess, StringValues) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    s.SetStringValue(kMake, "Canon");
    // Five letters and the terminating NUL make six elements.
    EXPECT_EQ(s.Find(kMake)->ElementCount(), 6);
    EXPECT_EQ(Bytes(*s.Find(kMake)), std::string("Canon\0", 6));
    EXPECT_EQ(s.GetStringValue(kMake), "Canon");
    EXPECT_EQ(s.Find(kMake)->AsString(), "Canon");
    // A value stored without a terminator keeps its last character.
    s.Find(kMake)->UpdateData(dtAscii, 5, "Nikon");
    EXPECT_EQ(s.GetStringValue(kMake), "Nikon");
    EXPECT_EQ(s.Find(kMake)->AsString(), "Nikon");
    // Absent, wrong type or empty: the default.
    EXPECT_EQ(s.GetStringValue(999, "none"), "none");
    // A tag of three bytes exists but is not of a text type, so the caller's default comes back.
    s.AddTag(998, dtByte, 3);
    EXPECT_EQ(s.GetStringValue(998, "none"), "none");
    s.AddTag(997, dtAscii, 0);
    std::string out;
    // A text tag with no elements counts as having no value. One filled with NULs is different: it
    // succeeds with empty text, as the next test shows.
    EXPECT_FALSE(s.TryGetStringValue(997, out));
    // Empty text removes.
    s.SetStringValue(kMake, "");
    EXPECT_EQ(s.Find(kMake), nullptr);
}

TEST(TagAccess, ZeroPaddedTextEndsAtFirstNul) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    s.AddTag(kArtist, dtAscii, 64); // 64 zero bytes, as some cameras write
    // Starts non-empty to prove that the successful call really overwrites it.
    std::string artist = "x";
    EXPECT_TRUE(s.TryGetStringValue(kArtist, artist));
    EXPECT_EQ(artist, "");
    EXPECT_EQ(s.Find(kArtist)->AsString(), "");
    // The array holds 5 letters and 7 NULs, and all 12 bytes are stored. Reading must cut at the
    // first NUL instead of dropping only one terminator.
    const char padded[12] = "Canon";
    s.AddOrUpdate(kMake, dtAscii, 12, padded);
    EXPECT_EQ(s.GetStringValue(kMake), "Canon");
    EXPECT_EQ(s.Find(kMake)->AsString(), "Canon");
    s.AddTag(kXPAuthor, dtByte, 64);
    // The default must not appear here, because 64 zero bytes are a present value that happens to
    // be empty.
    EXPECT_EQ(s.GetWideStringValue(kXPAuthor, u"default"), u"");
    // Four UTF-16 units, low byte first: A, b, NUL, z. Reading ends at the third unit, so the z
    // behind it is never returned.
    const uint8_t ab[8] = {'A', 0, 'b', 0, 0, 0, 'z', 0};
    s.Find(kXPAuthor)->UpdateData(dtByte, 8, ab);
    EXPECT_EQ(s.GetWideStringValue(kXPAuthor), u"Ab");
    EXPECT_EQ(s.Find(kXPAuthor)->AsString(), "Ab");
}

TEST(TagAccess, NonAsciiTextFollowsEnforceASCII) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    s.SetStringValue(kMake, "Canon");
    const std::string text = std::string("Ca") + '\x80' + "on";
    try {
        s.SetStringValue(kMake, text);
        FAIL();
    } catch (const EInvalidTiffData& e) {
        EXPECT_STREQ(e.what(), "Tag may contain only ASCII string data");
    }
    // The refused write must leave the earlier value in place.
    EXPECT_EQ(s.GetStringValue(kMake), "Canon");
    // The same text is refused when set through the tag itself, so neither route gets round the
    // owner's switch.
    EXPECT_THROW(s.Find(kMake)->SetAsString(text), ENotOnlyASCIIError);
    owner.enforceASCII = false;
    s.SetStringValue(kMake, text);
    EXPECT_EQ(s.GetStringValue(kMake), text);
    // Without an owner nothing is enforced.
    TExtendableExifSection alone(nullptr, scMain);
    alone.SetStringValue(kMake, text);
    EXPECT_EQ(alone.GetStringValue(kMake), text);
    EXPECT_TRUE(IsAsciiText(""));
    // 0x7F is the highest value that still counts as ASCII; 0x80 above is the first one refused.
    EXPECT_TRUE(IsAsciiText(std::string("\x7F")));
    EXPECT_FALSE(IsAsciiText(u"Cañon"));
}

TEST(TagAccess, WideStringValues) {
    TTestOwner owner;
    TExifSection& s = owner[scMain];
    s.SetWideStringValue(kXPAuthor, u"Ana");
    // Three letters and a terminating unit are 4 units of 2 bytes, 8 bytes in all, low byte first.
    const std::string expected("A\0n\0a\0\0\0", 8);
    EXPECT_EQ(Bytes(*s.Find(kXPAuthor)), expected);
    EXPECT_EQ(s.GetWideStringValue(kXPAuthor), u"Ana");
    EXPECT_EQ(s.Find(kXPAuthor)->AsString(), "Ana");
    s.Remove(kXPAuthor);
    // Although the tag is of byte type, AsString for this ID means UTF-16 text and not a list of
    // numbers. Setting "Ana" grows the tag from 2 bytes to 8.
    TExifTag* t = s.AddTag(kXPAuthor, dtByte, 2);
    t->SetAsString("Ana");
    EXPECT_EQ(Bytes(*t), expected);
    t->SetAsString("Núria");
    EXPECT_EQ(s.GetWideStringValue(kXPAuthor), u"Núria");
    // Five letters and the terminator give 6 units, hence 12 byte elements; the accented letter
    // takes one unit.
    EXPECT_EQ(t->ElementCount(), 12);
    s.SetWideStringValue(kXPAuthor, u"");
    EXPECT_EQ(s.Find(kXPAuthor), nullptr);
}

TEST(TagAccess, NumericReadsByAcceptedTypes) {
    TTestOwner owner;
    TExifSection& s = owner[scExif];
    const int16_t minusOne = -1;
    s.AddOrUpdate(1, dtSShort, 1, &minusOne);
    // Signed shorts are read by their bits: -1 is stored as 0xFFFF and comes back as 65535, not as
    // -1.
    EXPECT_EQ(s.GetLongValue(1, 0), TOptionalLong(65535));
    uint16_t w = 0;
    EXPECT_TRUE(s.TryGetWordValue(1, 0, w));
    EXPECT_EQ(w, 65535);
    uint8_t b;
    // A byte read accepts no 16-bit tag. The variable b holds nothing until a call returns true,
    // so it is not looked at before that.
    EXPECT_FALSE(s.TryGetByteValue(1, 0, b));
    // The tag has one element, so both index 1 and index -1 lie outside it and must fail quietly.
    EXPECT_FALSE(s.TryGetWordValue(1, 1, w));
    EXPECT_FALSE(s.TryGetWordValue(1, -1, w));

    const uint8_t raw[3] = {7, 8, 9};
    s.AddOrUpdate(2, dtUndefined, 3, raw);
    // Undefined data can be read byte by byte, but not as a word or a long.
    EXPECT_TRUE(s.GetLongValue(2, 0).Missing);
    EXPECT_TRUE(s.TryGetByteValue(2, 2, b));
    EXPECT_EQ(b, 9);
    EXPECT_FALSE(s.TryGetWordValue(2, 0, w));

    const int32_t big = -5;
    s.AddOrUpdate(3, dtSLong, 1, &big);
    EXPECT_EQ(s.GetLongValue(3, 0).AsInt64(), -5);
    const uint32_t huge = 0xFFFFFFF0u;
    s.AddOrUpdate(4, dtLong, 1, &huge);
    // An unsigned long too big for the signed field keeps its bits: 0xFFFFFFF0 is held as -16.
    EXPECT_EQ(s.GetLongValue(4, 0).Value, static_cast<int32_t>(0xFFFFFFF0u));
    EXPECT_TRUE(s.GetLongValue(99, 0).Missing);

    // Two fractions of two longs each, 1/3 and 72/1, so index 1 is the second pair.
    const uint32_t frac[4] = {1, 3, 72, 1};
    s.AddOrUpdate(5, dtRational, 2, frac);
    EXPECT_EQ(s.GetFractionValue(5, 1), (TExifFraction{72, 1}));
    // Index 2 is past the end and yields the caller's default. The next line asks for a fraction
    // from a tag of long type and gets the blank fraction.
    EXPECT_EQ(s.GetFractionValue(5, 2, {9, 9}), (TExifFraction{9, 9}));
    EXPECT_EQ(s.GetFractionValue(4, 0), TExifFraction{});
}

TEST(TagAccess, OptionalLongComparison) {
    const TOptionalLong missing = TOptionalLong::MissingValue();
    EXPECT_TRUE(missing <= missing);
    // Comparing the stored numbers alone would make this true, as a missing value holds 0. A
    // missing value is ordered only against another missing one.
    EXPECT_FALSE(missing <= TOptionalLong(1));
    EXPECT_FALSE(TOptionalLong(1) <= missing);
    EXPECT_TRUE(TOptionalLong(-3) <= TOptionalLong(2));
    EXPECT_FALSE(TOptionalLong(3) <= TOptionalLong(2));
    EXPECT_EQ(static_cast<int64_t>(TOptionalLong(-7)), -7);
    // A missing value also converts to 0, so code that must tell the two apart has to look at
    // Missing.
    EXPECT_EQ(missing.AsInt64(), 0);
    EXPECT_EQ(missing.Value, 0);
}

TEST(TagAccess, ArrayElementsGrowAndReportOnlyChanges) {
    TTestOwner owner;
    TExifSection& s = owner[scExif];
    // Writing index 2 of an absent tag creates it with three elements, the first two being zero.
    s.SetWordValue(1, 2, 300);
    TExifTag* t = s.Find(1);
    EXPECT_EQ(t->DataType(), dtShort);
    EXPECT_EQ(t->AsString(), "0,0,300");
    // Writing the value already there must not raise the owner's change count.
    const int before = owner.changes;
    s.SetWordValue(1, 2, 300);
    EXPECT_EQ(owner.changes, before);
    // A new type carries the values over.
    s.SetLongWordValue(1, 0, 5);
    EXPECT_EQ(t->DataType(), dtLong);
    EXPECT_EQ(t->AsString(), "5,0,300");
    // Byte elements are shown as numbers, so 65 gives "65" and not the letter A.
    s.SetByteValue(2, 0, 65);
    EXPECT_EQ(s.Find(2)->AsString(), "65");

    // This section type limits edits. One short may grow to two, which is 4 bytes, while index 2
    // would need 6 bytes and raises. Creating a tag that was not loaded raises too.
    TExifSection plain(&owner, scExif);
    plain.LoadTag(1, dtShort, 1, 0);
    plain.SetWordValue(1, 1, 9); // 4 bytes: allowed
    EXPECT_THROW(plain.SetWordValue(1, 2, 9), EIllegalEditOfExifData);
    EXPECT_EQ(plain.Find(1)->ElementCount(), 2);
    EXPECT_THROW(plain.SetWordValue(2, 0, 9), EIllegalEditOfExifData);
}

TEST(TagAccess, FractionRemovalRules) {
    TTestOwner owner;
    TExifSection& s = owner[scGps];
    for (int i = 0; i < 3; ++i)
        s.SetFractionValue(2, i, {i + 1, 1});
    EXPECT_EQ(s.Find(2)->AsString(), "1,2,3");
    // A blank fraction at the last index shortens the array from 3 elements to 2.
    s.SetFractionValue(2, 2, {});
    EXPECT_EQ(s.Find(2)->ElementCount(), 2);
    // A blank fraction before the end only empties its slot. Dropping it would move later values
    // to other indexes, so the text becomes ",2".
    s.SetFractionValue(2, 0, {});
    EXPECT_EQ(s.Find(2)->AsString(), ",2");
    // Blank fractions never extend an array or create a tag, as the missing tag 3 below also
    // shows.
    s.SetFractionValue(2, 5, {});
    EXPECT_EQ(s.Find(2)->ElementCount(), 2);
    s.SetFractionValue(3, 0, {});
    EXPECT_EQ(s.Find(3), nullptr);
    s.SetFractionValue(4, 0, {-1, 3}, dtSRational);
    EXPECT_EQ(s.Find(4)->AsString(), "-1/3");
    // Blanking the only element leaves nothing, so the tag itself goes.
    s.SetFractionValue(4, 0, {});
    EXPECT_EQ(s.Find(4), nullptr);
}

TEST(TagAccess, FractionText) {
    struct Case {
        TExifFraction value;
        bool isSigned;
        const char* text;
    };
    // Numerators sit in signed fields, and isSigned decides how the bits are read. For example
    // -1294967296 + 4294967296 = 3000000000 when unsigned. A denominator of 0 gives no text, and
    // one of 1 is left out.
    const std::vector<Case> cases = {
        {{1, 0}, false, ""},
        {{72, 1}, false, "72"},
        {{10, 3}, false, "10/3"},
        {{-1294967296, 7}, false, "3000000000/7"},
        {{-1, 1}, false, "4294967295"},
        {{-1, 3}, true, "-1/3"},
        {{-5, 1}, true, "-5"},
        {{0, 1}, true, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FractionToText(c.value, c.isSigned), c.text);
        // The blank text is not tried backwards, since it parses to the default fraction and not
        // to {1, 0}.
        if (*c.text) {
            EXPECT_EQ(TextToFraction(c.text, c.isSigned), c.value);
        }
    }
    // Refused text gives the blank fraction, not an exception. 4294967296 is one more than 32 bits
    // hold, and "-1" fails because the text is read as unsigned unless the caller says otherwise.
    const char* refused[] = {"", "x", "1/", "/2", "4294967296", "-1", "1/2/3", " 1", "+1", "1.5"};
    for (const char* r : refused)
        EXPECT_EQ(TextToFraction(r), TExifFraction{}) << r;
    // One below the smallest 32-bit signed value. The next line shows that the smallest itself is
    // accepted, and that the denominator may be negative.
    EXPECT_EQ(TextToFraction("-2147483649", true), TExifFraction{});
    EXPECT_EQ(TextToFraction("-2147483648/-2", true), (TExifFraction{INT32_MIN, -2}));
}

TEST(TagAccess, AsStringOfEveryType) {
    TTestOwner owner;
    TExifSection& s = owner[scExif];
    const uint32_t longs[3] = {1, 2, 3};
    TExifTag* l = s.AddOrUpdate(1, dtLong, 3, longs);
    EXPECT_EQ(l->AsString(), "1,2,3");
    l->SetAsString("4,5");
    EXPECT_EQ(l->DataType(), dtLong);
    EXPECT_EQ(l->ElementCount(), 2);
    EXPECT_EQ(s.GetLongValue(1, 1), TOptionalLong(5));
    l->SetAsString("4294967297"); // low 32 bits kept
    // 4294967297 is 2^32 + 1, so 1 remains.
    EXPECT_EQ(s.GetLongValue(1, 0), TOptionalLong(1));

    const int8_t sb = -2;
    EXPECT_EQ(s.AddOrUpdate(2, dtSByte, 1, &sb)->AsString(), "-2");
    const int32_t ifd = -8;
    EXPECT_EQ(s.AddOrUpdate(3, dtIfd, 1, &ifd)->AsString(), "-8");
    const double d = 2.5;
    TExifTag* dt = s.AddOrUpdate(4, dtDouble, 1, &d);
    EXPECT_EQ(dt->AsString(), "2.5");
    dt->SetAsString("0.125");
    EXPECT_EQ(dt->AsString(), "0.125");
    const float f = 0.5f;
    EXPECT_EQ(s.AddOrUpdate(5, dtFloat, 1, &f)->AsString(), "0.5");
    const uint8_t raw[3] = {0x01, 0xAB, 0xFF};
    TExifTag* u = s.AddOrUpdate(6, dtUndefined, 3, raw);
    EXPECT_EQ(u->AsString(), "01ABFF");
    u->SetAsString("0aG1ff7"); // odd digit dropped, bad pair reads 0
    EXPECT_EQ(Bytes(*u), std::string("\x0A\x00\xFF", 3));
    EXPECT_EQ(u->AsString(), "0aG1ff7"); // the cache holds the text as given
    // Storing raw bytes has to discard the cached text, or the old string would be returned for
    // new data.
    u->SetRawData("\x01\x02\x03");
    EXPECT_EQ(u->AsString(), "010203");

    const uint32_t rat[2] = {3000000000u, 7};
    TExifTag* r = s.AddOrUpdate(7, dtRational, 1, rat);
    EXPECT_EQ(r->AsString(), "3000000000/7");
    r->SetAsString("3000000000/7, 1/2");
    // The numerator needs all 32 bits, so in the signed field it appears as a negative number.
    EXPECT_EQ(s.GetFractionValue(7, 0).Numerator, static_cast<int32_t>(3000000000u));
    EXPECT_EQ(s.GetFractionValue(7, 1), (TExifFraction{1, 2}));
    const int32_t srat[2] = {-7, 2};
    TExifTag* sr = s.AddOrUpdate(8, dtSRational, 1, srat);
    EXPECT_EQ(sr->AsString(), "-7/2");
    sr->SetAsString("-3/4");
    EXPECT_EQ(s.GetFractionValue(8, 0), (TExifFraction{-3, 4}));

    // Empty text leaves the tag in place with no elements, unlike SetStringValue with "", which
    // removes it.
    l->SetAsString("");
    EXPECT_EQ(l->ElementCount(), 0);
    EXPECT_EQ(l->AsString(), "");
}

TEST(TagAccess, RefusedTextLeavesTheTag) {
    TTestOwner owner;
    TExifSection& s = owner[scExif];
    const uint8_t b = 7;
    TExifTag* t = s.AddOrUpdate(1, dtByte, 1, &b);
    EXPECT_THROW(t->SetAsString("256"), ERangeError);
    // The first element is valid and the second is not. Nothing may be stored until the whole text
    // has parsed, so the tag still reads "7".
    EXPECT_THROW(t->SetAsString("1,x"), EConvertError);
    EXPECT_EQ(t->AsString(), "7");
    const uint16_t w = 1;
    TExifTag* sh = s.AddOrUpdate(2, dtShort, 1, &w);
    EXPECT_THROW(sh->SetAsString("65536"), ERangeError);
    EXPECT_THROW(sh->SetAsString("-1"), ERangeError);
    // A blank separates elements as well as a comma does. The text comes back as it was given, so
    // the element count below is what proves the split.
    sh->SetAsString("65535 2");
    EXPECT_EQ(sh->AsString(), "65535 2");
    EXPECT_EQ(s.Find(2)->ElementCount(), 2);
    const int16_t ss = 0;
    TExifTag* sst = s.AddOrUpdate(3, dtSShort, 1, &ss);
    sst->SetAsString("65535"); // low 16 bits kept
    // The kept bits are 0xFFFF, which the long read gives as 65535 again.
    EXPECT_EQ(s.GetLongValue(3, 0), TOptionalLong(65535));
    TExifTag* fl = s.AddOrUpdate(4, dtFloat, 1, "\0\0\0\0");
    EXPECT_THROW(fl->SetAsString("1;5"), EConvertError);
    fl->SetAsString("1,5"); // the comma separates two elements
    EXPECT_EQ(fl->ElementCount(), 2);
}

TEST(TagAccess, DateTimeReading) {
    TTestOwner owner;
    TExifSection& exif = owner[scExif];
    exif.SetStringValue(kDateTimeOriginal, "2011:08:05 15:28:28");
    const TDateTime base = EncodeDateTime(2011, 8, 5, 15, 28, 28, 0);
    EXPECT_DOUBLE_EQ(exif.GetDateTimeValue(kDateTimeOriginal, 0), base);
    struct Sub {
        const char* text;
        int msec;
    };
    // The digits are a decimal fraction of a second: "5" is 0.5 s or 500 ms, and "12" is 120 ms.
    // Digits past the third are cut, and text that is no number counts as 0.
    for (const Sub& c : {Sub{"5", 500}, Sub{"12", 120}, Sub{"123456", 123}, Sub{"x", 0}}) {
        SCOPED_TRACE(c.text);
        exif.SetStringValue(kSubSecOriginal, c.text);
        EXPECT_DOUBLE_EQ(exif.GetDateTimeValue(kDateTimeOriginal, kSubSecOriginal),
                         EncodeDateTime(2011, 8, 5, 15, 28, 28, c.msec));
    }
    // The main tag may live in another section; the sub-second tag is in Exif.
    owner[scMain].SetStringValue(kDateTime, "2011:08:05 15:28:28");
    exif.SetStringValue(kSubSecOriginal, "25");
    EXPECT_DOUBLE_EQ(owner[scMain].GetDateTimeValue(kDateTime, kSubSecOriginal),
                     EncodeDateTime(2011, 8, 5, 15, 28, 28, 250));

    // Wrong separators in the date, month 13, one character short, blanks, zeros, and a 30
    // February. Each must give the default untouched, even though a sub-second tag is present.
    const char* bad[] = {"2011-08-05 15:28:28", "2011:13:05 15:28:28", "2011:08:05 15:28:2",
                         "    :  :     :  :  ", "0000:00:00 00:00:00", "2011:02:30 10:00:00"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        exif.SetStringValue(kDateTimeOriginal, text);
        EXPECT_EQ(exif.GetDateTimeValue(kDateTimeOriginal, kSubSecOriginal, 42.0), 42.0);
    }
    // Characters 11, 14 and 17 are not examined.
    exif.SetStringValue(kDateTimeOriginal, "2011:08:05T15-28-28");
    // The sub-second tag still holds "25" from above; left there, it would add 250 ms and the
    // result would differ from base.
    exif.Remove(kSubSecOriginal);
    EXPECT_DOUBLE_EQ(exif.GetDateTimeValue(kDateTimeOriginal, kSubSecOriginal), base);
}

TEST(TagAccess, DateTimeWriting) {
    TTestOwner owner;
    TExifSection& exif = owner[scExif];
    const TDateTime when = EncodeDateTime(2011, 8, 5, 15, 28, 28, 5);
    exif.SetDateTimeValue(kDateTimeOriginal, kSubSecOriginal, when);
    EXPECT_EQ(exif.GetStringValue(kDateTimeOriginal), "2011:08:05 15:28:28");
    // With the switch off and no such tag present, the 5 ms are dropped without a sign.
    EXPECT_EQ(exif.Find(kSubSecOriginal), nullptr);

    owner.alwaysWritePreciseTimes = true;
    exif.SetDateTimeValue(kDateTimeOriginal, kSubSecOriginal, when);
    ASSERT_NE(exif.Find(kSubSecOriginal), nullptr);
    // Zero padding to three digits matters: a plain "5" would be read back as 500 ms.
    EXPECT_EQ(exif.GetStringValue(kSubSecOriginal), "005");
    EXPECT_DOUBLE_EQ(exif.GetDateTimeValue(kDateTimeOriginal, kSubSecOriginal), when);

    // An existing sub-second tag is always written, whatever its type was.
    owner.alwaysWritePreciseTimes = false;
    exif.Remove(kSubSecOriginal);
    // Makes a sub-second tag of the wrong type, four byte elements, which the write below must
    // turn into text.
    exif.SetByteValue(kSubSecOriginal, 3, 0);
    // The date goes to the main section while its 120 ms go to the tag in the Exif section.
    owner[scMain].SetDateTimeValue(kDateTime, kSubSecOriginal,
                                   EncodeDateTime(1999, 12, 31, 23, 59, 59, 120));
    EXPECT_EQ(owner[scMain].GetStringValue(kDateTime), "1999:12:31 23:59:59");
    EXPECT_EQ(exif.Find(kSubSecOriginal)->DataType(), dtAscii);
    EXPECT_EQ(exif.GetStringValue(kSubSecOriginal), "120");

    // A date-time of 0 stands for no value and removes both tags, though the switch is off.
    exif.SetDateTimeValue(kDateTimeOriginal, kSubSecOriginal, 0);
    EXPECT_EQ(exif.Find(kDateTimeOriginal), nullptr);
    EXPECT_EQ(exif.Find(kSubSecOriginal), nullptr);
}

TEST(TagAccess, HexText) {
    // The length is passed separately because the data begins with a NUL.
    EXPECT_EQ(BinToHexString("\x00\x7F\xA5", 3), "007FA5");
    EXPECT_EQ(BinToHexString("", 0), "");
}
