// Values over several tags or bits: flash, versions, resolutions, ISO speed
// list and GPS coordinates, with their XMP mirrors and Assign rules.
#include "compositevalues.h"
#include "exifdata.h"
#include "platform/exceptions.h"
#include "property_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace lumbrel {
namespace {

using test::ReadXmp;
using test::XmpValue;
using test::XmpWith;

// A missing tag gives a marker text, which keeps it distinct from a tag that exists with no data.
std::string Bytes(const TExifTag* tag) {
    return tag ? std::string(reinterpret_cast<const char*>(tag->Data()),
                             static_cast<size_t>(tag->DataSize()))
               : std::string("<absent>");
}

// Walks from the Exif schema through the Flash structure to one of its fields. A miss at any of
// the three levels gives the same marker, so a failed comparison doesn't tell which level was
// missing.
std::u16string FlashField(TXMPPacket& packet, std::u16string_view field) {
    TXMPSchema* schema = nullptr;
    TXMPProperty* flash = nullptr;
    TXMPProperty* item = nullptr;
    if (!packet.FindSchema(skExif, schema) || !schema->FindProperty(u"Flash", flash) ||
        !flash->FindSubProperty(field, item))
        return u"<none>";
    return item->Value();
}

// ------------------------------------------------------------------- flash

TEST(FlashInfo, ReadsTheFlagsWord) {
    struct Case {
        uint16_t flags;
        bool fired, present, redEye;
        TExifFlashMode mode;
        TExifStrobeLight strobe;
    };
    // Bit 0 is fired, bits 1-2 the strobe result, bits 3-4 the mode, bit 5 a missing flash and bit
    // 6 red-eye reduction. For example 0x55 is 0101 0101: fired, strobe 2 (undetected), mode 2
    // (suppression), present and red-eye. Strobe value 1, as in 0x02, has no meaning of its own
    // and reads as no detection.
    const Case cases[] = {
        {0x19, true, true, false, efAuto, esNoDetectionFunction},
        {0x00, false, true, false, efUnknown, esNoDetectionFunction},
        {0x20, false, false, false, efUnknown, esNoDetectionFunction},
        {0x0F, true, true, false, efCompulsoryFire, esDetected},
        {0x55, true, true, true, efCompulsorySuppression, esUndetected},
        {0x02, false, true, false, efUnknown, esNoDetectionFunction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        TExifData data;
        // The zero case writes no tag at all, so it checks that an absent tag reads like a zero
        // word. Present is then true, because the bit marks a missing flash.
        if (c.flags) data[scExif].SetWordValue(TExifFlashInfo::kFlagsTagID, 0, c.flags);
        const TExifFlashInfo& flash = data.Flash();
        EXPECT_EQ(flash.Fired(), c.fired);
        EXPECT_EQ(flash.Present(), c.present);
        EXPECT_EQ(flash.RedEyeReduction(), c.redEye);
        EXPECT_EQ(flash.Mode(), c.mode);
        EXPECT_EQ(flash.StrobeLight(), c.strobe);
    }
}

TEST(FlashInfo, SettersRewriteTheWordAndItsXmpStructure) {
    TExifData data;
    // The packet starts without an Exif schema, and under the default update-only policy the
    // setters would leave it empty. This policy makes them create the structure.
    data.XMPPacket().SetUpdatePolicy(upAlwaysWrite);
    data[scExif].SetWordValue(TExifFlashInfo::kFlagsTagID, 0, 0x19);
    TExifFlashInfo& flash = data.Flash();
    flash.SetRedEyeReduction(true);
    // 0x19 with bit 6 (0x40) added gives 0x59; the fired and mode bits stay as they were.
    EXPECT_EQ(flash.Flags(), 0x59);
    EXPECT_TRUE(flash.RedEyeReduction());
    TXMPPacket& packet = data.XMPPacket();
    EXPECT_EQ(FlashField(packet, u"Fired"), u"True");
    EXPECT_EQ(FlashField(packet, u"Function"), u"False");
    EXPECT_EQ(FlashField(packet, u"Mode"), u"3");
    EXPECT_EQ(FlashField(packet, u"RedEyeMode"), u"True");
    EXPECT_EQ(FlashField(packet, u"Return"), u"0");

    flash.SetStrobeLight(esDetected);
    // Detected is 3 in bits 1-2, which adds 0x06: 0x59 becomes 0x5F.
    EXPECT_EQ(flash.Flags(), 0x5F);
    EXPECT_EQ(FlashField(packet, u"Return"), u"3");
    flash.SetMode(efCompulsorySuppression);
    flash.SetPresent(false);
    // Mode 2 replaces mode 3 in bits 3-4, turning 0x5F into 0x57. Clearing present then sets bit 5
    // (0x20), which gives 0x77. The XMP field Function follows that inverted bit, hence True for a
    // missing flash.
    EXPECT_EQ(flash.Flags(), 0x77);
    EXPECT_EQ(FlashField(packet, u"Function"), u"True");

    // Every bit off: the tag and the structure go.
    flash.SetFired(false);
    // The word goes from 0x76 to 0x70 here, then to 0x60, 0x40 and 0 with the next three calls.
    // Present has to be set to true to clear its bit.
    flash.SetStrobeLight(esNoDetectionFunction);
    flash.SetMode(efUnknown);
    flash.SetPresent(true);
    flash.SetRedEyeReduction(false);
    EXPECT_EQ(data[scExif].Find(TExifFlashInfo::kFlagsTagID), nullptr);
    EXPECT_EQ(XmpValue(packet, skExif, u"Flash"), u"<none>");
}

TEST(FlashInfo, WithoutAnExifSchemaThePacketStaysEmpty) {
    TExifData data;
    // A new container only updates XMP that is already there, so the tag is written while the
    // packet gains nothing.
    data.Flash().SetFired(true);
    EXPECT_EQ(data.Flash().Flags(), 0x01);
    EXPECT_TRUE(data.XMPPacket().IsEmpty());
}

TEST(FlashInfo, EnergyAndAssign) {
    TExifData source;
    source[scExif].SetWordValue(TExifFlashInfo::kFlagsTagID, 0, 0x19);
    source.Flash().SetEnergy({15, 2});
    EXPECT_EQ(source.Flash().Energy(), (TExifFraction{15, 2}));

    TExifData data;
    // Puts an old FlashEnergy in the packet so that the update-only policy has a property to
    // rewrite when the source is assigned.
    ReadXmp(data, XmpWith("<exif:FlashEnergy>1</exif:FlashEnergy>"));
    data.SetFlash(&source.Flash());
    EXPECT_EQ(data.Flash().Flags(), 0x19);
    EXPECT_EQ(data.Flash().Energy(), (TExifFraction{15, 2}));
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"FlashEnergy"), u"15/2");

    // Assigning null removes both the flags and the energy, which leaves the Exif section with no
    // tags, and takes the XMP energy along.
    data.SetFlash(nullptr);
    EXPECT_EQ(data[scExif].Count(), 0);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"FlashEnergy"), u"<none>");
}

// ---------------------------------------------------------------- versions

TEST(Versions, DigitsAndRawNumbers) {
    TExifData data;
    data.ExifVersion().SetAsString("2.21");
    // The literal is split because "\0221" would be read as the octal escape \022 followed by a 1.
    // The text 2.21 is stored as four digits, 0221, without the dot.
    EXPECT_EQ(Bytes(data[scExif].Find(36864)), std::string("\0"
                                                           "221",
                                                           4));
    EXPECT_EQ(data[scExif].Find(36864)->DataType(), dtUndefined);
    EXPECT_EQ(data.ExifVersion().AsString(), "2.21");

    data[scExif].AddOrUpdate(40960, dtUndefined, 4, "0100");
    EXPECT_EQ(data.FlashPixVersion().AsString(), "1.00");
    data[scInterop].AddOrUpdate(2, dtUndefined, 4, "0220");
    EXPECT_EQ(data.InteropVersion().AsString(), "2.20");

    // The GPS version holds one plain number per byte, not ASCII digits as in the three versions
    // above. Setting the release therefore changes only the third byte, from 2 2 0 0 to 2 2 1 0.
    const uint8_t raw[] = {2, 2, 0, 0};
    data[scGps].AddOrUpdate(0, dtByte, 4, raw);
    EXPECT_EQ(data.GPSVersion().Major(), 2);
    EXPECT_EQ(data.GPSVersion().Minor(), 2);
    EXPECT_EQ(data.GPSVersion().Release(), 0);
    data.GPSVersion().SetRelease(1);
    EXPECT_EQ(Bytes(data[scGps].Find(0)), std::string("\2\2\1\0", 4));

    // A missing minor part is filled with zeros, so 3 reads back as 3.00, while an empty text
    // removes the tag instead of storing zeros.
    data.ExifVersion().SetAsString("3");
    EXPECT_EQ(data.ExifVersion().AsString(), "3.00");
    data.ExifVersion().SetAsString("");
    EXPECT_EQ(data[scExif].Find(36864), nullptr);
    EXPECT_EQ(data.ExifVersion().AsString(), "");
}

TEST(Versions, AssignCopiesOrRemoves) {
    TExifData source, data;
    source.ExifVersion().SetAsString("2.30");
    data.SetExifVersion(&source.ExifVersion());
    EXPECT_EQ(data.ExifVersion().AsString(), "2.30");
    data.SetFlashPixVersion(&source.ExifVersion()); // another kind, same value
    EXPECT_EQ(data.FlashPixVersion().AsString(), "2.30");
    // A source without the tag acts like null: the destination's tag is removed, not left at its
    // old value.
    TExifData empty;
    data.SetExifVersion(&empty.ExifVersion());
    EXPECT_EQ(data[scExif].Find(36864), nullptr);
    data.SetFlashPixVersion(nullptr);
    EXPECT_EQ(data[scExif].Find(40960), nullptr);
}

// ------------------------------------------------------------- resolutions

TEST(Resolutions, SettersAndXmpMirror) {
    TExifData data;
    ReadXmp(data, XmpWith("<tiff:XResolution>1</tiff:XResolution>"
                          "<tiff:YResolution>1</tiff:YResolution>"
                          "<tiff:ResolutionUnit>3</tiff:ResolutionUnit>"));
    TImageResolution& res = data.Resolution();
    // The packet says unit 3, yet the getter gives 1: it goes by the tag, which doesn't exist yet,
    // and not by the XMP value.
    EXPECT_EQ(res.Unit(), 1); // absent
    res.SetX({300, 1});
    res.SetY({600, 2});
    res.SetUnit(2);
    EXPECT_EQ(res.X(), (TExifFraction{300, 1}));
    EXPECT_EQ(res.Y(), (TExifFraction{600, 2}));
    EXPECT_EQ(res.Unit(), 2);
    // A denominator of 1 is dropped in the XMP text, but other fractions aren't reduced: 600/2
    // stays as it is and doesn't become 300.
    EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, u"XResolution"), u"300");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, u"YResolution"), u"600/2");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, u"ResolutionUnit"), u"2");
    // Unit 1 removes the XMP property only. The tag itself stays, as a SHORT.
    res.SetUnit(1);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, u"ResolutionUnit"), u"<none>");
    EXPECT_EQ(data[scMain].Find(296)->DataType(), dtShort);
}

TEST(Resolutions, AssignCopiesTagsOrRemovesThemWhenTheSourceLacksOne) {
    TExifData source;
    source.Resolution().SetX({72, 1});
    source.Resolution().SetY({72, 1});
    source.Resolution().SetUnit(2);

    TExifData data;
    ReadXmp(data, XmpWith("<tiff:XResolution>1</tiff:XResolution>"
                          "<tiff:YResolution>1</tiff:YResolution>"
                          "<tiff:ResolutionUnit>3</tiff:ResolutionUnit>"));
    data.SetResolution(&source.Resolution());
    EXPECT_EQ(data.Resolution().X(), (TExifFraction{72, 1}));
    EXPECT_EQ(data.Resolution().Unit(), 2);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, u"XResolution"), u"72");
    data.SetThumbnailResolution(&source.Resolution()); // no XMP for the thumbnail
    EXPECT_EQ(data.ThumbnailResolution().Y(), (TExifFraction{72, 1}));

    // One missing resolution makes the whole source count as absent. X and the unit are removed
    // along with Y, though the source does have an X, so no mix of old and new values remains.
    TExifData withoutY;
    withoutY.Resolution().SetX({72, 1});
    data.SetResolution(&withoutY.Resolution());
    EXPECT_EQ(data[scMain].Find(282), nullptr);
    EXPECT_EQ(data[scMain].Find(283), nullptr);
    EXPECT_EQ(data[scMain].Find(296), nullptr);
    for (std::u16string_view name : {u"XResolution", u"YResolution", u"ResolutionUnit"})
        EXPECT_EQ(XmpValue(data.XMPPacket(), skTIFF, name), u"<none>");
    data.SetThumbnailResolution(nullptr);
    EXPECT_EQ(data[scThumbnail].Count(), 0);
}

// ------------------------------------------------------------- ISO ratings

TEST(ISOSpeedRatings, AssignCopiesShortValuesOnly) {
    TExifData data;
    ReadXmp(data, XmpWith("<exif:ISOSpeedRatings><rdf:Seq><rdf:li>50</rdf:li></rdf:Seq>"
                          "</exif:ISOSpeedRatings>"));
    // Signed shorts are accepted as a source, but the copy is stored as unsigned SHORT. Both
    // values reach the XMP property as one comma-separated text.
    TExifData signedShorts;
    const int16_t values[] = {100, 200};
    signedShorts[scExif].AddOrUpdate(TISOSpeedRatings::kTagID, dtSShort, 2, values);
    data.SetISOSpeedRatings(&signedShorts.ISOSpeedRatings());
    EXPECT_EQ(data[scExif].Find(TISOSpeedRatings::kTagID)->DataType(), dtShort);
    EXPECT_EQ(data.ISOSpeedRatings().Count(), 2);
    EXPECT_EQ(data.ISOSpeedRatings().Items(1), 200);
    EXPECT_EQ(data.ISOSpeedRatings().AsString(), "100,200");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"ISOSpeedRatings"), u"100,200");

    // A list stored as signed bytes isn't accepted. It counts as an empty source, so the
    // assignment removes the earlier 100,200 from the tag and from XMP instead of keeping it.
    TExifData signedBytes;
    const int8_t bytes[] = {100};
    signedBytes[scExif].AddOrUpdate(TISOSpeedRatings::kTagID, dtSByte, 1, bytes);
    data.SetISOSpeedRatings(&signedBytes.ISOSpeedRatings());
    EXPECT_EQ(data[scExif].Find(TISOSpeedRatings::kTagID), nullptr);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"ISOSpeedRatings"), u"<none>");
}

// ---------------------------------------------------------- GPS coordinates

void PutCoordinate(TExifData& data, uint16_t valueTag, std::initializer_list<TExifFraction> parts,
                   const std::string& ref) {
    int i = 0;
    for (TExifFraction f : parts)
        data[scGps].SetFractionValue(valueTag, i++, f);
    // The reference letter lives in the tag just below the value: 1 for latitude tag 2, and 3 for
    // longitude tag 4.
    data[scGps].SetStringValue(static_cast<uint16_t>(valueTag - 1), ref);
}

TEST(GPSCoordinates, TextForm) {
    struct Case {
        std::initializer_list<TExifFraction> parts;
        std::string ref;
        std::string expected;
        char direction;
    };
    // Degrees and minutes are the least that gives a text; one part alone, or a zero denominator,
    // gives an empty one. Minutes of 61/2 print as 30.5, but seconds of 1234/100 stay a fraction.
    // The text keeps the letter as stored, while Direction gives it in upper case, so "s" yields
    // 'S'. Direction doesn't need a valid value: the last two cases still give 'N'.
    const Case cases[] = {
        {{{12, 1}, {30, 1}, {0, 1}}, "N", "12,30,0N", 'N'},
        {{{12, 1}, {30, 1}}, "N", "12,30N", 'N'},
        {{{12, 1}, {61, 2}}, "s", "12,30.5s", 'S'},
        {{{12, 1}, {30, 1}, {1234, 100}}, "", "12,30,1234/100", '\0'},
        {{{12, 1}}, "N", "", 'N'},
        {{{12, 0}, {30, 1}, {0, 1}}, "N", "", 'N'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TExifData data;
        PutCoordinate(data, 2, c.parts, c.ref);
        EXPECT_EQ(data.GPSLatitude().AsString(), c.expected);
        EXPECT_EQ(data.GPSLatitude().Direction(), c.direction);
    }
}

TEST(GPSCoordinates, DirectionChangeRewritesTheReferenceAndTheXmpText) {
    TExifData data;
    ReadXmp(data, XmpWith("<exif:GPSLongitude>2,10,0E</exif:GPSLongitude>"));
    PutCoordinate(data, 4, {{2, 1}, {10, 1}, {0, 1}}, "E");
    // A lower-case letter is stored in upper case with its terminating zero, two bytes in all.
    data.GPSLongitude().SetDirection('w');
    EXPECT_EQ(Bytes(data[scGps].Find(3)), std::string("W\0", 2));
    EXPECT_EQ(data.GPSLongitude().AsString(), "2,10,0W");
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSLongitude"), u"2,10,0W");
    // A zero direction removes the reference tag and the XMP text, but the three fractions in tag
    // 4 stay.
    data.GPSLongitude().SetDirection('\0');
    EXPECT_EQ(data[scGps].Find(3), nullptr);
    EXPECT_EQ(data[scGps].Find(4)->ElementCount(), 3);
    EXPECT_EQ(XmpValue(data.XMPPacket(), skExif, u"GPSLongitude"), u"<none>");
}

TEST(GPSCoordinates, AssignCopiesIntoTheOwnTags) {
    TExifData source;
    PutCoordinate(source, 2, {{41, 1}, {23, 1}, {3, 1}}, "N");
    TExifData data;
    data.SetGPSLatitude(&source.GPSLatitude());
    EXPECT_EQ(data.GPSLatitude().AsString(), "41,23,3N");
    // A destination from a position: the destination's own tags 20 and 19.
    data.SetGPSDestLatitude(&source.GPSLatitude());
    // The copy goes by the role of the tags and not by their numbers: the source's 2 and 1 land in
    // 20 and 19.
    EXPECT_EQ(data[scGps].Find(20)->ElementCount(), 3);
    EXPECT_EQ(data.GPSDestLatitude().AsString(), "41,23,3N");
    EXPECT_EQ(data[scGps].Find(2)->ElementCount(), 3); // the position is untouched

    // An empty source removes the value and its reference together. The destination coordinate
    // holds its own copy and keeps its text.
    TExifData empty;
    data.SetGPSLatitude(&empty.GPSLatitude());
    EXPECT_EQ(data[scGps].Find(1), nullptr);
    EXPECT_EQ(data[scGps].Find(2), nullptr);
    EXPECT_EQ(data.GPSDestLatitude().AsString(), "41,23,3N");

    TGPSCoordinate& latitude = data.GPSDestLatitude();
    // The source has no longitude tags, so it is the kind of coordinate that is refused here, not
    // its content. The exception comes before any change: the old text is still there afterwards.
    EXPECT_THROW(latitude.Assign(&source.GPSLongitude()), EConvertError);
    EXPECT_EQ(data.GPSDestLatitude().AsString(), "41,23,3N");
}

} // namespace
} // namespace lumbrel
