// The container's typed properties: each reading and writing rule once, with
// its XMP mirror, over containers whose tags are set up directly.
#include "exifdata.h"
#include "platform/exceptions.h"
#include "platform/unicode.h"
#include "property_test_support.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"
#include "tagaccess.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumbrel {
namespace {

using test::ReadXmp;
using test::XmpValue;
using test::XmpWith;

// Artist holds narrow text and the two XP tags hold wide text; those three sit in the main
// section, while UserComment sits in the Exif section. Looking an id up in the wrong section finds
// nothing, which would make an absence check pass for no reason.
constexpr uint16_t kArtist = 315, kXPAuthor = 40093, kXPComment = 40092, kUserComment = 37510;

// Gives a tag's raw stored bytes, terminators included, since the length comes from DataSize and
// not from the first NUL. A null tag becomes a marker text, so a missing tag fails a comparison
// readably, and a tag that exists with no data (an empty string) stays distinct from one that
// isn't there.
std::string Bytes(const TExifTag* tag) {
    return tag ? std::string(reinterpret_cast<const char*>(tag->Data()),
                             static_cast<size_t>(tag->DataSize()))
               : std::string("<absent>");
}

// Stores bytes directly in a section, going round the typed setters, so a test can set up content
// they would not write. The byte count doubles as the element count, which holds only for types of
// one byte per element, such as the UNDEFINED, BYTE and ASCII used here.
void PutUndefined(TExifSection& section, uint16_t id, const std::string& bytes,
                  TTagDataType type = dtUndefined) {
    section.AddOrUpdate(id, type, static_cast<int32_t>(bytes.size()), bytes.data());
}

// Splits each code unit by arithmetic, low byte first, so the result doesn't depend on the host's
// byte order: U+00F1 becomes F1 00. It adds neither a header nor a terminator; callers append
// those themselves. A surrogate pair simply comes out as two units.
std::string Utf16Le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// ------------------------------------------------------------------ Author

TEST(Author, WritesArtistOrXPAuthorAsTheFileHadThem) {
    // In the "before" fields an empty optional means the tag is never set; in the "after" fields
    // it means the tag must be gone. An empty string would be a different statement in both
    // places.
    struct Case {
        const char* name;
        std::optional<std::string> artist;
        std::optional<std::u16string> xpAuthor;
        std::u16string value;
        std::optional<std::string> artistAfter; // the tag's bytes, NUL included
        std::optional<std::u16string> xpAuthorAfter;
    };
    // Artist is rewritten only if it was there and the name is ASCII; a name it can't hold removes
    // it, so "Núria" over "Pere" leaves XPAuthor alone. XPAuthor is written when it exists already
    // or when Artist won't carry the name. The explicit length 5 keeps the NUL, which a string
    // built from a bare literal would drop.
    const Case cases[] = {
        {"ascii name over Artist only", "Pere", {}, u"Joan", std::string("Joan\0", 5), {}},
        {"non-ascii name over Artist only", "Pere", {}, u"Núria", {}, u"Núria"},
        {"ascii name over both", "Pere", u"Pere", u"Joan", std::string("Joan\0", 5), u"Joan"},
        {"ascii name on a fresh picture", {}, {}, u"Joan", {}, u"Joan"},
        {"ascii name over XPAuthor only", {}, u"Pere", u"Joan", {}, u"Joan"},
        {"empty name removes both", "Pere", u"Pere", u"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        if (c.artist) data[scMain].SetStringValue(kArtist, *c.artist);
        if (c.xpAuthor) data[scMain].SetWideStringValue(kXPAuthor, *c.xpAuthor);
        data.SetAuthor(c.value);
        const TExifTag* artist = data[scMain].Find(kArtist);
        if (c.artistAfter) {
            ASSERT_NE(artist, nullptr);
            EXPECT_EQ(artist->DataType(), dtAscii);
            EXPECT_EQ(Bytes(artist), *c.artistAfter);
        } else {
            EXPECT_EQ(artist, nullptr);
        }
        EXPECT_EQ(data[scMain].Find(kXPAuthor) != nullptr, c.xpAuthorAfter.has_value());
        if (c.xpAuthorAfter) {
            EXPECT_EQ(data[scMain].GetWideStringValue(kXPAuthor), *c.xpAuthorAfter);
        }
        // Whichever tag ended up with the name, the reader must give it back unchanged, so a stale
        // value left in the other tag would show here.
        EXPECT_EQ(data.Author(), c.value);
    }
}

// Artist stays in place when XPAuthor is added, so the last check proves precedence and not mere
// presence.
TEST(Author, ReadsXPAuthorFirstThenArtistWidened) {
    TExifData data;
    EXPECT_EQ(data.Author(), u"");
    // Enforcement goes off before the byte 0xE9 is stored, since that byte is outside ASCII. Alone
    // at the end of the text it would start a UTF-8 sequence that never completes, which is what
    // sends the reader to its fallback.
    data.SetEnforceASCII(false);
    data[scMain].SetStringValue(kArtist, "Jos\xE9"); // not UTF-8: taken as Windows-1252
    EXPECT_EQ(data.Author(), u"José");
    data[scMain].SetWideStringValue(kXPAuthor, u"Anna");
    EXPECT_EQ(data.Author(), u"Anna");
}

// Some cameras write an unset owner as blanks (Nikon: 36 of them): text with
// nothing to read is no author, in either tag.
TEST(Author, OnlyBlanksNulsOrControlCharactersAreNoAuthor) {
    struct Case {
        const char* name;
        std::optional<std::string> artist;
        std::optional<std::u16string> xpAuthor;
        std::u16string expected;
    };
    // Each tag is judged by itself: a blank XPAuthor doesn't end the search, so "Pere" is still
    // found in Artist. Blanks include the wide U+3000. The last case fixes that the test for
    // blanks does not trim: " Pere " keeps both its spaces.
    const Case cases[] = {
        {"36 blanks in Artist", std::string(36, ' '), {}, u""},
        {"controls and blanks in Artist", "\t\x01 \x7f", {}, u""},
        {"blank XPAuthor, Artist read", "Pere", u"   ", u"Pere"},
        {"XPAuthor of wide blanks, Artist of blanks", "  ", std::u16string(u"\u3000 \n"), u""},
        {"a name with blanks around stays as it is", " Pere ", {}, u" Pere "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        if (c.artist) data[scMain].SetStringValue(kArtist, *c.artist);
        if (c.xpAuthor) data[scMain].SetWideStringValue(kXPAuthor, *c.xpAuthor);
        EXPECT_EQ(data.Author(), c.expected);
    }
}

// ---------------------------------------------------------------- Comments

TEST(Comments, WriteCreatesXPCommentAndRewritesAnExistingUserComment) {
    TExifData data;
    // On a fresh container the comment goes to XPComment alone; UserComment takes part in a write
    // only when the picture already has one.
    data.SetComments(u"Hi");
    EXPECT_EQ(data[scMain].GetWideStringValue(kXPComment), u"Hi");
    EXPECT_EQ(data[scExif].Find(kUserComment), nullptr); // never created

    // Forty zero bytes count as blank, so this tag may be overwritten. The wrong type, BYTE, is
    // deliberate: the rewrite has to set the type as well as the data.
    PutUndefined(data[scExif], kUserComment, std::string(40, '\0'), dtByte);
    data.SetComments(u"Hi");
    const TExifTag* comment = data[scExif].Find(kUserComment);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->DataType(), dtUndefined);
    // Eight header bytes plus two characters of two bytes each make 12, with no terminator. The
    // tag shrinks from 40 elements, so nothing of the old padding remains behind the text.
    EXPECT_EQ(comment->ElementCount(), 12);
    EXPECT_EQ(Bytes(comment), std::string("UNICODE\0H\0i\0", 12));
    EXPECT_EQ(data.Comments(), u"Hi");

    // An empty comment removes both tags. Were only XPComment removed, the reader would fall back
    // to UserComment and bring "Hi" back.
    data.SetComments(u"");
    EXPECT_EQ(data[scMain].Find(kXPComment), nullptr);
    EXPECT_EQ(data[scExif].Find(kUserComment), nullptr);
    EXPECT_EQ(data.Comments(), u"");
}

// Decoding is chosen by the first eight bytes, and the text follows them. Every case leaves
// XPComment unset, because a readable XPComment would be returned before UserComment is looked at.
TEST(Comments, ReadsUserCommentByItsHeader) {
    // The lengths are given because the headers contain NULs: built from the bare literal, the
    // ASCII one would be 5 bytes instead of 8 and the text after it would start in the wrong
    // place.
    const std::string ascii("ASCII\0\0\0", 8), unicode("UNICODE\0", 8);
    struct Case {
        const char* name;
        std::string bytes;
        TTagDataType type;
        std::u16string expected;
    };
    // Padding after the text, blanks and NULs alike, is cut off, unlike in an author's name. The
    // type may be UNDEFINED or BYTE but not ASCII. The size limit shows at "T": 8 + 1 = 9 elements
    // are refused although the header is good, while a 10-element comment is read in the fixed
    // layout test further down.
    const Case cases[] = {
        {"ascii with blanks and NULs", ascii + "Trip   " + std::string(3, '\0'), dtUndefined,
         u"Trip"},
        {"unicode with blanks and NULs", unicode + Utf16Le(u"Trip   ") + std::string(4, '\0'),
         dtUndefined, u"Trip"},
        {"unicode keeps non-ascii text", unicode + Utf16Le(u"Cañón"), dtUndefined, u"Cañón"},
        {"zero header", std::string(8, '\0') + "Trip", dtUndefined, u""},
        {"unknown header", std::string("JIS\0\0\0\0\0Trip", 12), dtUndefined, u""},
        {"BYTE type accepted", ascii + "Trip", dtByte, u"Trip"},
        {"ASCII type refused", ascii + "Trip", dtAscii, u""},
        {"nine elements refused", ascii + "T", dtUndefined, u""},
        {"blanks only", ascii + "      ", dtUndefined, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        PutUndefined(data[scExif], kUserComment, c.bytes, c.type);
        EXPECT_EQ(data.Comments(), c.expected);
    }
    // With readable text in both tags, XPComment wins.
    TExifData both;
    PutUndefined(both[scExif], kUserComment, ascii + "Old");
    both[scMain].SetWideStringValue(kXPComment, u"New");
    EXPECT_EQ(both.Comments(), u"New");
}

// Binary data where the comment goes (some phones fill UserComment with
// kilobytes of it) and text with nothing to read are no comment.
TEST(Comments, BlankOrBinaryCommentsAreNoComment) {
    const std::string ascii("ASCII\0\0\0", 8), unicode("UNICODE\0", 8);
    std::string blob = "\n";
    // The line feed already in the blob is followed at once by a NUL, and at least every seventh
    // byte after that is NUL too, with the rest spread over the whole byte range. The sequence is
    // computed, not random, so a failure repeats exactly.
    for (int i = 0; i < 4096; ++i)
        blob.push_back(static_cast<char>(i % 7 == 0 ? 0 : (i * 37) & 0xFF));
    struct Case {
        const char* name;
        std::optional<std::u16string> xpComment;
        std::string userComment;
        std::u16string expected;
    };
    // NULs at the end are padding, but NULs with text after them mark the data as binary, so
    // "Trip", three NULs and "abc" give nothing. Control characters are weighed against the rest:
    // 4 of 6 is too many, and so is 3 of 4 in XPComment. Tab, CR and LF don't count against the
    // text. The split literals keep "a" and "b" from being read as further hex digits of the
    // escape before them.
    const Case cases[] = {
        {"ASCII blanks", {}, ascii + std::string(36, ' '), u""},
        {"binary under ASCII", {}, ascii + blob, u""},
        {"binary under UNICODE", {}, unicode + blob, u""},
        {"a NUL inside the text", {}, ascii + std::string("Trip\0\0\0abc", 10), u""},
        {"mostly control characters",
         {},
         ascii + "\x01\x02\x03\x04"
                 "ab",
         u""},
        {"tab and line breaks are text", {}, ascii + "Viaje\tal\r\nmar", u"Viaje\tal\r\nmar"},
        {"blank XPComment, UserComment read", u"  \t", ascii + "Trip", u"Trip"},
        {"mostly control characters in XPComment",
         u"\x01\x02\x03"
         u"a",
         ascii + "Trip", u"Trip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        PutUndefined(data[scExif], kUserComment, c.userComment);
        // XPComment is set only where the case names one; where it turns out blank or mostly
        // control characters, the reader must go on to UserComment instead of stopping with an
        // empty result.
        if (c.xpComment) data[scMain].SetWideStringValue(kXPComment, *c.xpComment);
        EXPECT_EQ(data.Comments(), c.expected);
    }
}

// A UserComment that holds something other than a comment of ours (binary
// data, text in a code not read here) stays byte for byte; a blank one is
// replaced like a readable one. XPComment gets the value either way.
TEST(Comments, WriteKeepsAUserCommentThatHoldsNoComment) {
    const std::string ascii("ASCII\0\0\0", 8);
    // Holds all the signs of binary data under a valid ASCII header: NULs with bytes after them,
    // bytes above 0x7F and a long run of control characters. The header alone must not make the
    // tag count as a comment that may be replaced.
    const std::string blob =
        ascii + "\n" + std::string(8, '\0') + "\x01\x9f\xff\x10" + std::string(2000, '\x02');
    // The expected rewrite is the 8-byte header plus 15 characters of two bytes, 38 bytes in all.
    // The leading blank belongs to the value and has to survive.
    const std::string note = std::string("UNICODE\0", 8) + Utf16Le(u" Original:a.jpg");
    struct Case {
        const char* name;
        std::string before, after;
    };
    // The reader gives an empty comment for "zeros" and for "Trip" under a zero header alike, yet
    // the first is replaced and the second kept. An empty result from Comments() is therefore not
    // enough to decide whether the tag may be overwritten; the writer has to look at the bytes.
    const Case cases[] = {
        {"binary under ASCII", blob, blob},
        {"text in JIS", std::string("JIS\0\0\0\0\0\x1b$B", 11),
         std::string("JIS\0\0\0\0\0\x1b$B", 11)},
        {"text under a zero header", std::string(8, '\0') + "Trip", std::string(8, '\0') + "Trip"},
        {"zeros", std::string(264, '\0'), note},
        {"ASCII blanks", ascii + std::string(36, ' '), note},
        {"ASCII text", ascii + "Trip", note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        PutUndefined(data[scExif], kUserComment, c.before);
        data.SetComments(u" Original:a.jpg");
        EXPECT_EQ(Bytes(data[scExif].Find(kUserComment)), c.after);
        EXPECT_EQ(data[scMain].GetWideStringValue(kXPComment), u" Original:a.jpg");
        // Holds even where the old UserComment was kept, because XPComment is read first and now
        // carries the new value.
        EXPECT_EQ(data.Comments(), u" Original:a.jpg");
    }
}

// With a fixed layout a tag can't take more bytes than it has. The 40 bytes of XPComment have room
// for "Hello", but UserComment has 10 and would need 8 + 5 * 2 = 18, so it is emptied instead of
// keeping the old text or making the call fail.
TEST(Comments, FixedLayoutEmptiesAUserCommentThatCannotGrow) {
    test::TiffBuilder b;
    const uint32_t ifd0Pos = b.NextPos();
    // All zeros, so XPComment exists and has room but reads as blank. That lets the check before
    // the write see "ab" from UserComment.
    const std::string xpComment(40, '\0');
    const uint32_t ifd0 = b.Ifd({b.Undefined(kXPComment, xpComment, dtByte),
                                 test::TiffBuilder::Field(34665, dtLong, 1, 0)});
    // The main directory must come first in the block. Its link to the Exif directory is written
    // as 0 for now, since that directory's position isn't known until it is built; SetField then
    // fills in the field at index 1.
    ASSERT_EQ(ifd0, ifd0Pos);
    const uint32_t exif = b.Ifd({b.Undefined(kUserComment, std::string("ASCII\0\0\0ab", 10))});
    b.SetField(ifd0, 1, exif);
    TCustomExifData data;
    test::ReadJpeg(data, test::MakeJpeg({test::JpegSegment(0xE1, test::ExifPayload(b.bytes))}));
    ASSERT_EQ(data.Comments(), u"ab");
    data.SetComments(u"Hello");
    const TExifTag* comment = data[scExif].Find(kUserComment);
    ASSERT_NE(comment, nullptr);
    // The tag itself stays, with no elements. Leaving "ab" in it would let the two comment tags
    // contradict each other.
    EXPECT_EQ(comment->ElementCount(), 0);
    EXPECT_EQ(comment->DataType(), dtUndefined);
    EXPECT_EQ(data.Comments(), u"Hello");
}

// -------------------------------------------------------------- date-times

TEST(DateTimeProperties, ReadTextAndSubSeconds) {
    struct Case {
        std::string text;
        std::optional<std::string> subSec;
        TDateTime expected;
    };
    const TDateTime base = EncodeDateTime(2009, 7, 14, 18, 30, 5, 0);
    // Sub-seconds are the digits after a decimal point, not a count: "5" is half a second, 500 ms,
    // and "1234" gives 123 ms. Unreadable sub-seconds are ignored and the time stands, but a fault
    // in the main text, such as one character too many or 30 February, makes the whole value 0,
    // which means no date.
    const Case cases[] = {
        {"2009:07:14 18:30:05", "5", EncodeDateTime(2009, 7, 14, 18, 30, 5, 500)},
        {"2009:07:14 18:30:05", "123", EncodeDateTime(2009, 7, 14, 18, 30, 5, 123)},
        {"2009:07:14 18:30:05", "1234", EncodeDateTime(2009, 7, 14, 18, 30, 5, 123)},
        {"2009:07:14 18:30:05", {}, base},
        {"2009:07:14 18:30:05", "ab", base},
        {"2009:07:14 18:30:05X", {}, 0},
        {"    :  :     :  :  ", {}, 0},
        {"0000:00:00 00:00:00", {}, 0},
        {"2009:02:30 10:00:00", {}, 0},
        {"", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.subSec.value_or("-"));
        TExifData data;
        data[scExif].SetStringValue(36867, c.text);
        if (c.subSec) data[scExif].SetStringValue(37521, *c.subSec);
        EXPECT_DOUBLE_EQ(data.DateTimeOriginal(), c.expected);
    }
    // DateTime lives in IFD0, its sub-seconds in the Exif directory.
    TExifData data;
    data[scMain].SetStringValue(306, "2009:07:14 18:30:05");
    // "25" is again a fraction, so it adds 250 ms and not 25.
    data[scExif].SetStringValue(37520, "25");
    EXPECT_DOUBLE_EQ(data.DateTime(), EncodeDateTime(2009, 7, 14, 18, 30, 5, 250));
}

// Sub-seconds are written when precise times are switched on, or when the companion tag is there
// already. Otherwise the milliseconds are dropped from the tags.
TEST(DateTimeProperties, WriteWithAndWithoutSubSeconds) {
    const TDateTime noon = EncodeDateTime(2010, 1, 2, 12, 0, 0, 7);
    TExifData data;
    data.SetAlwaysWritePreciseTimes(true);
    data.SetDateTimeOriginal(noon);
    EXPECT_EQ(data[scExif].GetStringValue(36867), "2010:01:02 12:00:00");
    // Padded to three digits because the reader takes the text as a fraction: a plain "7" would
    // come back as 700 ms instead of 7.
    EXPECT_EQ(data.SubsecTimeOriginal(), "007");
    EXPECT_DOUBLE_EQ(data.DateTimeOriginal(), noon);

    TExifData plain;
    plain.SetDateTimeOriginal(noon);
    EXPECT_EQ(plain[scExif].GetStringValue(36867), "2010:01:02 12:00:00");
    EXPECT_EQ(plain[scExif].Find(37521), nullptr);
    // Gives the picture a companion tag with an old value. If the next write left it alone, the
    // new time would be read back with 900 ms added.
    plain.SetSubsecTimeOriginal("9");
    plain.SetDateTimeOriginal(noon); // an existing companion is kept up to date
    EXPECT_EQ(plain.SubsecTimeOriginal(), "007");

    // Zero stands for no date and removes the companion along with the main tag; an orphaned
    // fraction could otherwise attach itself to a date written later.
    data.SetDateTimeOriginal(0);
    EXPECT_EQ(data[scExif].Find(36867), nullptr);
    EXPECT_EQ(data[scExif].Find(37521), nullptr);
    EXPECT_DOUBLE_EQ(data.DateTimeOriginal(), 0);
}

TEST(DateTimeProperties, RepeatedAndAlternatingValuesAreWrittenExactly) {
    // The writer reuses its last conversion; values in turn must not mix.
    const TDateTime a = EncodeDateTime(2001, 2, 3, 4, 5, 6, 789);
    const TDateTime b = EncodeDateTime(2011, 12, 13, 14, 15, 16, 17);
    TExifData data;
    data.SetAlwaysWritePreciseTimes(true);
    // The order a, a, b, a covers a repeated value, a changed one and a return to an earlier one.
    // All parts of a date, sub-seconds included, must change together: if b's fraction were kept
    // for the last write, SubsecTime would read "017" instead of "789".
    data.SetDateTime(a);
    data.SetDateTimeOriginal(a);
    data.SetDateTimeDigitized(b);
    data.SetDateTime(a);
    EXPECT_EQ(data[scMain].GetStringValue(306), "2001:02:03 04:05:06");
    EXPECT_EQ(data.SubsecTime(), "789");
    EXPECT_EQ(data[scExif].GetStringValue(36867), "2001:02:03 04:05:06");
    EXPECT_EQ(data[scExif].GetStringValue(36868), "2011:12:13 14:15:16");
    EXPECT_EQ(data.SubsecTimeDigitized(), "017");
}

// The packet is given the element beforehand because, under the default policy, a mirror is
// updated only where it exists.
TEST(DateTimeProperties, MirrorIntoAnExistingXmpDate) {
    TExifData data;
    ReadXmp(data, XmpWith("<exif:DateTimeOriginal>2000-01-01T00:00:00</exif:DateTimeOriginal>"));
    data.SetDateTimeOriginal(EncodeDateTime(2009, 5, 17, 14, 3, 22, 0));
    // The mirror is written in full form, with milliseconds and a Z, although the old text had
    // neither.
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"DateTimeOriginal"), u"2009-05-17T14:03:22.000Z");
    data.SetDateTimeOriginal(0);
    // XmpValue gives this marker for a property that isn't in the packet, so the date must be
    // removed and not left behind with an empty value.
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"DateTimeOriginal"), u"<none>");
}

// ----------------------------------------------------------- ASCII strings

TEST(StringProperties, NonAsciiTextIsRefusedBeforeAnythingChanges) {
    TExifData data;
    ReadXmp(data, XmpWith("<tiff:Make>Canon</tiff:Make>"));
    data.SetCameraMake("Canon");
    // The whole packet text is kept for comparison, so a change anywhere in it would show, not
    // just one in the mirrored element.
    const std::string packetBefore = data.XMPPacket().GetRawPacket();
    // One text is valid UTF-8 and the other is not; both contain a byte above 0x7F, and that is
    // enough to refuse them.
    for (const std::string& text : {std::string("Ca\xC3\xB1on"), std::string("A\x80")}) {
        // The check has to come before the first write, in the tag and in the mirror. If it came
        // between the two, a refused call would leave them with different values.
        EXPECT_THROW(data.SetCameraMake(text), ENotOnlyASCIIError);
        EXPECT_EQ(data.CameraMake(), "Canon");
        EXPECT_EQ(data.XMPPacket().GetRawPacket(), packetBefore);
    }
    data.SetEnforceASCII(false);
    data.SetCameraMake("Ca\xC3\xB1on");
    EXPECT_EQ(data.CameraMake(), "Ca\xC3\xB1on");
    // Counts bytes, not characters: "Cañon" takes 6 bytes in UTF-8, since ñ needs two, and the
    // terminator makes 7.
    EXPECT_EQ(data[scMain].Find(271)->ElementCount(), 7);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, u"Make"), u"Cañon");
}

// One table drives several string properties through the same cycle of writing, reading and
// clearing. A new property needs just a row, as long as its setter and getter have these
// signatures.
TEST(StringProperties, EachWritesItsTagAndMirror) {
    struct Case {
        void (TCustomExifData::*set)(const std::string&);
        std::string (TCustomExifData::*get)() const;
        TSectionKind section;
        uint16_t id;
        TXMPSchemaKind schema; // skUnknown: no mirror
        std::u16string_view xmpName;
        // An element to put in the packet beforehand, because the default policy doesn't create
        // mirrors. It is empty for properties that have none.
        const char* xmpElement;
    };
    const Case cases[] = {
        {&TCustomExifData::SetCameraModel, &TCustomExifData::CameraModel, scMain, 272, skTIFF,
         u"Model", "<tiff:Model>x</tiff:Model>"},
        {&TCustomExifData::SetCopyright, &TCustomExifData::Copyright, scMain, 33432, skDublinCore,
         u"rights",
         "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">x</rdf:li></rdf:Alt>"
         "</dc:rights>"},
        {&TCustomExifData::SetSoftware, &TCustomExifData::Software, scMain, 305, skXMPBasic,
         u"CreatorTool", "<xmp:CreatorTool>x</xmp:CreatorTool>"},
        {&TCustomExifData::SetImageUniqueID, &TCustomExifData::ImageUniqueID, scExif, 42016, skExif,
         u"ImageUniqueID", "<exif:ImageUniqueID>x</exif:ImageUniqueID>"},
        {&TCustomExifData::SetGPSMapDatum, &TCustomExifData::GPSMapDatum, scGps, 18, skExif,
         u"GPSMapDatum", "<exif:GPSMapDatum>x</exif:GPSMapDatum>"},
        {&TCustomExifData::SetInteropTypeName, &TCustomExifData::InteropTypeName, scInterop, 1,
         skUnknown, u"", ""},
        {&TCustomExifData::SetGPSDateStamp, &TCustomExifData::GPSDateStamp, scGps, 29, skUnknown,
         u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TExifData data;
        ReadXmp(data, XmpWith(c.xmpElement));
        (data.*c.set)("WGS-84");
        EXPECT_EQ((data.*c.get)(), "WGS-84");
        EXPECT_EQ(data[c.section].Find(c.id)->DataType(), dtAscii);
        if (c.schema != skUnknown) {
            EXPECT_EQ(XmpValue(data.XMPPacket(), c.schema, c.xmpName), u"WGS-84");
        }
        (data.*c.set)("");
        // An empty string removes the tag instead of storing a lone terminator, and removes the
        // mirrored element with it.
        EXPECT_EQ(data[c.section].Find(c.id), nullptr);
        if (c.schema != skUnknown) {
            EXPECT_EQ(XmpValue(data.XMPPacket(), c.schema, c.xmpName), u"<none>");
        }
    }
}

// Subject and ImageDescription share one XMP property, dc:description. Clearing the image
// description must therefore leave that property alone while a subject still needs it.
TEST(StringProperties, ClearingTheDescriptionSparesTheSubjectsXmp) {
    TExifData data;
    ReadXmp(data, XmpWith("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old"
                          "</rdf:li></rdf:Alt></dc:description>"));
    data.SetSubject(u"Harbour");
    data.SetImageDescription("");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skDublinCore, u"description"), u"Harbour");
    // A text that isn't empty does take the shared property over, so the last one written is what
    // the packet shows.
    data.SetImageDescription("Boats");
    EXPECT_EQ(data.ImageDescription(), "Boats");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skDublinCore, u"description"), u"Boats");
    // With the subject gone first, nothing lays claim to the property any more, and clearing the
    // description can remove it.
    data.SetSubject(u"");
    data.SetImageDescription("");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skDublinCore, u"description"), u"<none>");
}

// ------------------------------------------------------------- enumerations

TEST(EnumProperties, ReadLimitsAndWrites) {
    struct Case {
        const char* name;
        TSectionKind section;
        uint16_t id;
        TTagDataType type;
        uint16_t stored;
        bool inRange;
        int expected;
    };
    // Out-of-range values become "undefined" while the limit is on and come through as stored
    // while it is off. Only the low byte of a SHORT counts: 0x0106 is read as 6, the same value
    // the thumbnail case stores. BYTE is accepted beside SHORT, but LONG is refused even when its
    // value would be valid.
    const Case cases[] = {
        {"orientation 3", scMain, 274, dtShort, 3, true, toBottomRight},
        {"orientation 9 in range", scMain, 274, dtShort, 9, true, toUndefined},
        {"orientation 9 as read", scMain, 274, dtShort, 9, false, 9},
        {"orientation low byte only", scMain, 274, dtShort, 0x0106, true, toRightTop},
        {"orientation as BYTE", scMain, 274, dtByte, 8, true, toLeftBottom},
        {"orientation as LONG refused", scMain, 274, dtLong, 3, true, toUndefined},
        {"rating 5", scMain, 18246, dtShort, 5, true, urFiveStars},
        {"rating 6 in range", scMain, 18246, dtShort, 6, true, urUndefined},
        {"thumbnail orientation", scThumbnail, 274, dtShort, 6, true, toRightTop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        data.SetEnsureEnumsInRange(c.inRange);
        // Widened to four bytes so that the same variable can serve as data for BYTE, SHORT and
        // LONG tags without a read past its end; with the low byte first, the shorter types still
        // pick up the right value.
        const uint32_t value = c.stored;
        data[c.section].AddOrUpdate(c.id, c.type, 1, &value); // little-endian host
        // The main orientation is the default reading; the rating and thumbnail rows replace it
        // with their own getter. A row for another property needs a branch here too, or it would
        // be compared with the orientation.
        int read = data.Orientation();
        if (c.id == 18246) read = data.UserRating();
        if (c.section == scThumbnail) read = data.ThumbnailOrientation();
        EXPECT_EQ(read, c.expected);
    }
    TExifData data;
    EXPECT_EQ(data.Orientation(), toUndefined);
    data.SetOrientation(toLeftTop);
    EXPECT_EQ(data[scMain].Find(274)->DataType(), dtShort);
    EXPECT_EQ(data.Orientation(), toLeftTop);
    // Writing the undefined value removes the tag, so reading gives the same answer as for a
    // picture that never had one.
    data.SetOrientation(toUndefined);
    EXPECT_EQ(data[scMain].Find(274), nullptr);
}

// These enumerations are stored as a single UNDEFINED byte instead of a SHORT, and their mirrors
// hold the plain number as text.
TEST(EnumProperties, ByteEnumsUseUndefinedTagsAndIntegerMirrors) {
    TExifData data;
    ReadXmp(data,
            XmpWith("<exif:FileSource>1</exif:FileSource><exif:SceneType>0</exif:SceneType>"));
    data.SetFileSource(fsDigitalCamera);
    const TExifTag* tag = data[scExif].Find(41728);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->DataType(), dtUndefined);
    EXPECT_EQ(data.FileSource(), fsDigitalCamera);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"FileSource"), u"3");
    data.SetSceneType(esDirectlyPhotographed);
    EXPECT_EQ(data.SceneType(), esDirectlyPhotographed);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"SceneType"), u"1");

    // The value 4 is put straight into the section because it has no name in the enumeration. It
    // reads as unknown while the limit is on and as 4 once it is off.
    const uint8_t four = 4;
    data[scExif].AddOrUpdate(41728, dtUndefined, 1, &four);
    EXPECT_EQ(data.FileSource(), fsUnknown);
    data.SetEnsureEnumsInRange(false);
    EXPECT_EQ(data.FileSource(), 4);

    data.SetFileSource(fsUnknown);
    EXPECT_EQ(data[scExif].Find(41728), nullptr);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"FileSource"), u"<none>");
}

TEST(EnumProperties, UserRatingMirrorsIntoBothSchemas) {
    TExifData data;
    ReadXmp(data,
            XmpWith("<MicrosoftPhoto:Rating>1</MicrosoftPhoto:Rating><xmp:Rating>1</xmp:Rating>"));
    data.SetUserRating(urThreeStars);
    uint16_t stored = 0;
    EXPECT_TRUE(data[scMain].TryGetWordValue(18246, 0, stored));
    EXPECT_EQ(stored, 3);
    // The two schemas use different scales: the tag and xmp:Rating hold the number of stars, while
    // MicrosoftPhoto:Rating maps 3 stars to 50 and 5 stars to 99. Copying the star count into both
    // would be wrong.
    EXPECT_EQ(XmpValue(data.XMPPacket(), skMicrosoftPhoto, u"Rating"), u"50");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skXMPBasic, u"Rating"), u"3");
    data.SetUserRating(urFiveStars);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skMicrosoftPhoto, u"Rating"), u"99");
    data.SetUserRating(urUndefined);
    EXPECT_EQ(data[scMain].Find(18246), nullptr);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skMicrosoftPhoto, u"Rating"), u"<none>");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skXMPBasic, u"Rating"), u"<none>");
}

// References are stored as text, and the first character decides without regard to case: "v" works
// like "V", and "true" is read by its T. An empty or unknown text counts as missing. A letter has
// meaning only within its tag: M is magnetic north in tag 14 but miles per hour in tag 12.
TEST(EnumProperties, GpsReferenceLetters) {
    struct Case {
        uint16_t id;
        std::string stored;
        int expected;
    };
    const Case cases[] = {
        {9, "A", stMeasurementActive},
        {9, "v", stMeasurementVoid},
        {9, "X", stMissingOrInvalid},
        {9, "", stMissingOrInvalid},
        {10, "3", mm3D},
        {12, "n", srKnots},
        {14, "M", drMagneticNorth},
        {16, "true", drTrueNorth},
        {25, "K", dsKilometres},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TExifData data;
        data[scGps].SetStringValue(c.id, c.stored);
        // The tag id picks the getter. An id added to the table without a branch below would leave
        // this 0 and never test its property.
        int read = 0;
        switch (c.id) {
        case 9:
            read = data.GPSStatus();
            break;
        case 10:
            read = data.GPSMeasureMode();
            break;
        case 12:
            read = data.GPSSpeedRef();
            break;
        case 14:
            read = data.GPSTrackRef();
            break;
        case 16:
            read = data.GPSImgDirectionRef();
            break;
        case 25:
            read = data.GPSDestDistanceRef();
            break;
        }
        EXPECT_EQ(read, c.expected);
    }
    TExifData data;
    ReadXmp(data, XmpWith("<exif:GPSSpeedRef>K</exif:GPSSpeedRef>"));
    data.SetGPSSpeedRef(srMilesPerHour);
    // A reference is written as one letter and its terminator, so the tag has two bytes.
    EXPECT_EQ(Bytes(data[scGps].Find(12)), std::string("M\0", 2));
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSSpeedRef"), u"M");
    data.SetGPSSpeedRef(srMissingOrInvalid);
    EXPECT_EQ(data[scGps].Find(12), nullptr);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSSpeedRef"), u"<none>");
}

TEST(EnumProperties, GpsAltitudeReference) {
    struct Case {
        std::optional<uint8_t> stored;
        bool inRange;
        int expected;
    };
    // The enumeration keeps a place for a missing tag, so its values lie one above the stored
    // byte: with the limit off, a stored 2 comes back as 3. A missing tag has to be told apart
    // from a stored 0, which means above sea level.
    const Case cases[] = {
        {{}, true, alTagMissing},
        {0, true, alAboveSeaLevel},
        {1, true, alBelowSeaLevel},
        {2, true, alTagMissing},
        {2, false, 3},
    };
    for (const Case& c : cases) {
        TExifData data;
        data.SetEnsureEnumsInRange(c.inRange);
        if (c.stored) data[scGps].SetByteValue(5, 0, *c.stored);
        EXPECT_EQ(data.GPSAltitudeRef(), c.expected);
    }
    TExifData data;
    ReadXmp(data, XmpWith("<exif:GPSAltitudeRef>0</exif:GPSAltitudeRef>"));
    data.SetGPSAltitudeRef(alBelowSeaLevel);
    EXPECT_EQ(data[scGps].Find(5)->DataType(), dtByte);
    // Shows the same offset on the way out: what goes into the tag and the mirror is 1, not the
    // enumeration's own number.
    EXPECT_EQ(data[scGps].Find(5)->Data()[0], 1);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSAltitudeRef"), u"1");
    data.SetGPSAltitudeRef(alTagMissing);
    EXPECT_EQ(data[scGps].Find(5), nullptr);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSAltitudeRef"), u"<none>");
}

// ---------------------------------------------------------- GPS date-time

TEST(GpsDateTime, ReadsDateStampAndTimeStamp) {
    struct Case {
        const char* name;
        std::string date;
        // Numerator and denominator for hours, minutes and seconds, in that order. An empty list
        // leaves the time tag out altogether.
        std::vector<std::pair<uint32_t, uint32_t>> time;
        std::string dateTime; // IFD0 DateTime
        TDateTime expected;
    };
    // Each part is truncated by itself: 37/2 hours gives 18, with the half hour not carried into
    // the minutes, and 599/100 seconds gives 5. A bad time, with a zero denominator or hour 24,
    // costs only the time and the date stays. Without a date stamp the day comes from DateTime,
    // whose own 23:59 is ignored. The date needs its full width, so "2009:7:14" gives 0.
    const Case cases[] = {
        {"both",
         "2009:07:14",
         {{18, 1}, {30, 1}, {5, 1}},
         "",
         EncodeDateTime(2009, 7, 14, 18, 30, 5, 0)},
        {"fractions truncated",
         "2009:07:14",
         {{37, 2}, {30, 1}, {599, 100}},
         "",
         EncodeDateTime(2009, 7, 14, 18, 30, 5, 0)},
        {"date only", "2009:07:14", {}, "", EncodeDate(2009, 7, 14)},
        {"zero denominator", "2009:07:14", {{18, 1}, {30, 0}, {5, 1}}, "", EncodeDate(2009, 7, 14)},
        {"time out of range", "2009:07:14", {{24, 1}, {0, 1}, {0, 1}}, "", EncodeDate(2009, 7, 14)},
        {"time with the capture day",
         "",
         {{6, 1}, {0, 1}, {0, 1}},
         "2009:07:15 23:59:00",
         EncodeDateTime(2009, 7, 15, 6, 0, 0, 0)},
        {"bad date", "2009:13:01", {}, "", 0},
        {"short date", "2009:7:14", {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        data[scGps].SetStringValue(29, c.date);
        for (size_t i = 0; i < c.time.size(); ++i)
            data[scGps].SetFractionValue(
                7, static_cast<int>(i),
                {static_cast<int32_t>(c.time[i].first), static_cast<int32_t>(c.time[i].second)});
        data[scMain].SetStringValue(306, c.dateTime);
        EXPECT_DOUBLE_EQ(data.GPSDateTimeUTC(), c.expected);
    }
}

TEST(GpsDateTime, WritesBothTagsInOneChange) {
    TExifData data;
    ReadXmp(data, XmpWith("<exif:GPSTimeStamp>2000-01-01T00:00:00Z</exif:GPSTimeStamp>"));
    int changes = 0;
    // Attached after the packet is read, so the count covers just the write that follows. One
    // notice for the date, time and mirror together means a listener isn't called while only some
    // of them are updated.
    data.OnChange = [&](TCustomExifData&) { ++changes; };
    data.SetGPSDateTimeUTC(EncodeDateTime(2009, 7, 14, 18, 30, 5, 250));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(data.GPSDateStamp(), "2009:07:14");
    // The tag gets whole seconds while the mirror below keeps the 250 ms, so a value read back
    // from the tags is a quarter of a second earlier than the one written.
    EXPECT_EQ(data[scGps].Find(7)->AsString(), "18,30,5");
    EXPECT_DOUBLE_EQ(data.GPSDateTimeUTC(), EncodeDateTime(2009, 7, 14, 18, 30, 5, 0));
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSTimeStamp"), u"2009-07-14T18:30:05.250Z");
    data.SetGPSDateTimeUTC(0);
    // An empty section shows that both tags went and that the write had left nothing else there.
    EXPECT_EQ(data[scGps].Count(), 0);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSTimeStamp"), u"<none>");
}

// -------------------------------------------------------- pixel dimensions

TEST(PixelDimensions, KeepShortWhenItFitsElseLong) {
    struct Case {
        const char* name;
        std::optional<TTagDataType> existingType;
        int32_t existingCount;
        int32_t value;
        TTagDataType expectedType;
    };
    // A single SHORT is kept while the value fits in 16 bits: 640 does, 70000 is above 65535 and
    // turns the tag into a LONG. A LONG is never narrowed. A tag with two elements is malformed
    // for a dimension, so it is replaced by one LONG even though 640 would fit.
    const Case cases[] = {
        {"absent", {}, 0, 640, dtLong},
        {"short fits", dtShort, 1, 640, dtShort},
        {"short too small", dtShort, 1, 70000, dtLong},
        {"two shorts", dtShort, 2, 640, dtLong},
        {"long stays long", dtLong, 1, 640, dtLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        ReadXmp(data, XmpWith("<exif:PixelXDimension>1</exif:PixelXDimension>"));
        // Creates the tag with a type and a count but no chosen value, since only its shape
        // influences how the new dimension is stored.
        if (c.existingType) data[scExif].AddTag(40962, *c.existingType, c.existingCount);
        data.SetPixelXDimension(c.value);
        const TExifTag* tag = data[scExif].Find(40962);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->DataType(), c.expectedType);
        EXPECT_EQ(tag->ElementCount(), 1);
        EXPECT_EQ(data.PixelXDimension(), TOptionalLong(c.value));
        EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"PixelXDimension"),
                  Utf8ToUtf16(std::to_string(c.value)));
    }
    TExifData data;
    data.SetPixelYDimension(480);
    // A missing value is the way to delete a dimension; 0 would be an ordinary number.
    data.SetPixelYDimension(TOptionalLong::MissingValue());
    EXPECT_EQ(data[scExif].Find(40963), nullptr);
    EXPECT_TRUE(data.PixelYDimension().Missing);
}

// ------------------------------------------------------------ XMP mirrors

TEST(XmpMirrors, UpdateOnlyWhatThePacketHolds) {
    TExifData data;
    ReadXmp(data, test::SampleXmpPacket("Ana"));
    data.SetAuthor(u"Joan");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skDublinCore, u"creator"), u"Joan");
    // Changed: the packet is written from the tree, no longer as read.
    EXPECT_NE(data.XMPPacket().GetRawPacket().find("Joan"), std::string::npos);
    // Not held: nothing is created.
    EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, u"Artist"), u"<none>");
    data.SetCameraMake("Canon");
    data.SetComments(u"Hi");
    // The make and the comment would need elements from schemas the packet doesn't hold. A count
    // still at 1 shows that no empty schema was added for them either.
    EXPECT_EQ(data.XMPPacket().SchemaCount(), 1);

    TExifData bare;
    bare.SetAuthor(u"Joan");
    bare.SetComments(u"Hi");
    bare.SetKeywords(u"a;b");
    bare.SetUserRating(urOneStar);
    // Flash is changed through an object of its own and not by a setter of the container, so it is
    // checked separately that it follows the same policy.
    bare.Flash().SetFired(true);
    EXPECT_TRUE(bare.XMPPacket().IsEmpty());
}

// The opposite policy: mirrors are created in an empty packet, and one property may feed several
// of them, as the author does dc:creator and tiff:Artist.
TEST(XmpMirrors, AlwaysWriteCreatesTheWideTextMirrors) {
    TExifData data;
    data.XMPPacket().SetUpdatePolicy(upAlwaysWrite);
    data.SetAuthor(u"Núria");
    data.SetComments(u"Hola");
    data.SetKeywords(u"mar;barca");
    data.SetTitle(u"Port");
    TXMPPacket& packet = data.XMPPacket();
    EXPECT_EQ(XmpValue(packet, skDublinCore, u"creator"), u"Núria");
    EXPECT_EQ(XmpValue(packet, skTIFF, u"Artist"), u"Núria");
    EXPECT_EQ(XmpValue(packet, skExif, u"UserComment"), u"Hola");
    // The container separates keywords with semicolons, while the packet gives them with a comma
    // in both places. Keywords() below must still return the semicolon form.
    EXPECT_EQ(XmpValue(packet, skDublinCore, u"subject"), u"mar,barca");
    EXPECT_EQ(XmpValue(packet, skMicrosoftPhoto, u"LastKeywordXMP"), u"mar,barca");
    EXPECT_EQ(XmpValue(packet, skDublinCore, u"title"), u"Port");
    EXPECT_EQ(data.Keywords(), u"mar;barca");
    EXPECT_EQ(data.Title(), u"Port");
}

// Fixes the order of the two writes. Swapping them would make the exception come before the mirror
// is touched, and the packet would still say "Ana".
TEST(XmpMirrors, AuthorUpdatesXmpEvenWhenTheTagWriteFails) {
    // A fixed layout cannot take a new XPAuthor tag; the mirror came first.
    test::TiffBuilder b;
    b.Ifd({b.Ascii(271, "Canon")});
    TCustomExifData data;
    test::ReadJpeg(
        data,
        test::MakeJpeg({test::JpegSegment(0xE1, test::ExifPayload(b.bytes)),
                        test::JpegSegment(0xE1, test::XmpPayload(test::SampleXmpPacket("Ana")))}));
    EXPECT_THROW(data.SetAuthor(u"Joan"), EIllegalEditOfExifData);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skDublinCore, u"creator"), u"Joan");
    // The failed write left no author tag, and the reader doesn't turn to XMP for one, so the name
    // now in the packet isn't returned.
    EXPECT_EQ(data.Author(), u"");
}

// The eight header bytes are the same in either order; just the two-byte characters after them
// turn round, so "H" is 00 48 in an MM block and 48 00 in an II block.
TEST(Comments, UnicodeUserCommentFollowsTheBlockByteOrder) {
    struct Case {
        const char* file;
        std::string bytes; // "Hi" as the block's order stores it
    } cases[] = {
        {"samples/Konica_Minolta_DiMAGE_Z3.jpg", std::string("UNICODE\0\0H\0i", 12)}, // MM
        {"samples/Canon_40D.jpg", std::string("UNICODE\0H\0i\0", 12)},                // II
    };
    for (const auto& c : cases) {
        TExifData data;
        data.ReadFromJpegFile(test::DataFile(c.file));
        // SetComments doesn't create a UserComment, so the sample has to bring one along;
        // otherwise the test would have nothing to inspect.
        ASSERT_NE(data[scExif].Find(37510), nullptr) << c.file;
        data.SetComments(u"Hi");
        const TExifTag* comment = data[scExif].Find(37510);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment->Data()), 12), c.bytes)
            << c.file;
        // XPComment is read first and would hide a mistake in the byte order.
        data[scMain].Remove(40092); // read back from UserComment alone
        EXPECT_EQ(data.Comments(), u"Hi") << c.file;
    }
}

// ------------------------------------------------------------- common tags

TEST(CommonTags, AuthorAndCommentsAreAddedWhereMissingAndKeptWhereThere) {
    struct Case {
        const char* name;
        std::u16string author, comments;
        std::optional<std::string> artist;      // before
        std::optional<std::string> packet;      // XMP segment before
        std::optional<std::string> userComment; // bytes before
        std::optional<std::string> artistAfter; // the tag's text
        std::u16string creatorAfter, xmpCommentAfter;
        std::string userCommentAfter;
    };
    const std::string unicodeHola = std::string("UNICODE\0", 8) + Utf16Le(u"Hola");
    const std::string asciiVell = std::string("ASCII\0\0\0", 8) + "vell";
    // Under its ASCII header this has NULs followed by further data and then a run of bytes above
    // 0x7F, so it is neither blank nor readable.
    const std::string binary =
        std::string("ASCII\0\0\0\n\0\0\x01\x02", 13) + std::string(64, '\xa5');
    // Each place is filled independently and only if it holds nothing readable. An existing
    // "Pere", "Ana" or "Adeu" stays though it differs from the new value, and a blank Artist or
    // UserComment counts as missing. A binary UserComment is kept, yet the XMP comment is still
    // added. A name outside ASCII gets no Artist but does reach dc:creator. A packet that can't be
    // parsed is left without mirrors.
    const Case cases[] = {
        {"fresh picture", u"Joan", u"Hola", {}, {}, {}, "Joan", u"Joan", u"Hola", unicodeHola},
        {"non-ASCII author gets no Artist",
         u"Núria",
         u"",
         {},
         {},
         {},
         {},
         u"Núria",
         u"<none>",
         "<absent>"},
        {"what is there stays", u"Joan", u"Hola", "Pere",
         XmpWith("<dc:creator><rdf:Seq><rdf:li>Ana</rdf:li></rdf:Seq></dc:creator>"
                 "<exif:UserComment><rdf:Alt><rdf:li xml:lang=\"x-default\">Adeu</rdf:li>"
                 "</rdf:Alt></exif:UserComment>"),
         asciiVell, "Pere", u"Ana", u"Adeu", asciiVell},
        {"an unreadable packet gets no mirror",
         u"Joan",
         u"Hola",
         {},
         "<x:xmpmeta>not rdf",
         {},
         "Joan",
         u"<none>",
         u"<none>",
         unicodeHola},
        {"nothing to write", u"", u"", {}, {}, {}, {}, u"<none>", u"<none>", "<absent>"},
        {"blank Artist and UserComment are missing",
         u"Joan",
         u"Hola",
         std::string(36, ' '),
         {},
         std::string("ASCII\0\0\0", 8) + std::string(36, ' '),
         "Joan",
         u"Joan",
         u"Hola",
         unicodeHola},
        {"a binary UserComment stays",
         u"Joan",
         u"Hola",
         {},
         {},
         binary,
         "Joan",
         u"Joan",
         u"Hola",
         binary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifData data;
        if (c.packet) ReadXmp(data, *c.packet);
        if (c.artist) data[scMain].SetStringValue(kArtist, *c.artist);
        if (c.userComment) PutUndefined(data[scExif], kUserComment, *c.userComment);
        // The XP tags are set in the section and not through SetAuthor and SetComments, since
        // those would themselves rewrite existing tags and mirrors and blur what the call under
        // test does.
        if (!c.author.empty()) data[scMain].SetWideStringValue(kXPAuthor, c.author);
        if (!c.comments.empty()) data[scMain].SetWideStringValue(kXPComment, c.comments);
        // Unlike the setters under the default policy, this call creates mirrors in a picture that
        // had no packet, and creates a UserComment where there was none.
        data.EnsureAuthorAndCommentsInCommonTags();
        EXPECT_EQ(data[scMain].Find(kArtist) != nullptr, c.artistAfter.has_value());
        if (c.artistAfter) {
            EXPECT_EQ(data[scMain].GetStringValue(kArtist), *c.artistAfter);
        }
        EXPECT_EQ(Bytes(data[scExif].Find(kUserComment)), c.userCommentAfter);
        EXPECT_EQ(XmpValue(data.XMPPacket(), skDublinCore, u"creator"), c.creatorAfter);
        EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"UserComment"), c.xmpCommentAfter);
        // With nothing to copy, the call must not leave an empty packet structure behind, which
        // would add XMP to a picture that never had it.
        if (c.author.empty() && c.comments.empty()) {
            EXPECT_TRUE(data.XMPPacket().IsEmpty());
        }
    }
}

// This call is an extra service, so where a fixed layout has no room for new tags it skips them
// quietly. SetAuthor in the same situation throws, because there the caller asked for that very
// write.
TEST(CommonTags, FixedLayoutGetsNoNewTags) {
    test::TiffBuilder b;
    b.Ifd({b.Ascii(271, "Canon"),
           b.Undefined(kXPAuthor, Utf16Le(u"Joan") + std::string(2, '\0'), 1)});
    TCustomExifData data;
    test::ReadJpeg(data, test::MakeJpeg({test::JpegSegment(0xE1, test::ExifPayload(b.bytes))}));
    // Makes sure there is an author to copy; without one the checks below would pass simply
    // because there was nothing to do.
    ASSERT_EQ(data.Author(), u"Joan");
    EXPECT_NO_THROW(data.EnsureAuthorAndCommentsInCommonTags());
    EXPECT_EQ(data[scMain].Find(kArtist), nullptr);
    EXPECT_EQ(data[scExif].Find(kUserComment), nullptr);
}

} // namespace
} // namespace lumbrel
