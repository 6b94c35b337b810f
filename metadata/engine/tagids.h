// The standard EXIF/TIFF tags the engine uses: one table of number, name,
// section and XMP mirror, and the named constants taken from it. Maker-note
// tags are the maker's own and stay with the maker notes (makernotes.cpp).
#pragma once

#include "tagtypes.h"
#include "xmppacket.h"

#include <cstdint>
#include <string_view>

namespace lumbrel {

// The XMP property a tag's value is mirrored to; Schema skUnknown: none. The
// namespace's prefix and URI are those of kXMPKnownSchemas.
struct TXMPMirror {
    TXMPSchemaKind Schema = skUnknown;
    std::u16string_view Name;

    constexpr bool Empty() const { return Schema == skUnknown; }
};

struct TTagInfo {
    uint16_t ID;
    std::string_view Name;
    // The directory the tag belongs to. IFD1 (scThumbnail) reuses the IFD0
    // numbers of the image's size, compression, resolution and orientation,
    // without mirrors. scNone: any directory.
    TSectionKind Section;
    TXMPMirror Mirror = {};
    // A second property the value is mirrored to.
    TXMPMirror AlsoMirror = {};
};

inline constexpr TTagInfo kTagTable[] = {
    // IFD0
    {256, "ImageWidth", scMain},
    {257, "ImageLength", scMain},
    {259, "Compression", scMain},
    {270, "ImageDescription", scMain, {skDublinCore, u"description"}},
    {271, "Make", scMain, {skTIFF, u"Make"}},
    {272, "Model", scMain, {skTIFF, u"Model"}},
    {274, "Orientation", scMain, {skTIFF, u"Orientation"}},
    {282, "XResolution", scMain, {skTIFF, u"XResolution"}},
    {283, "YResolution", scMain, {skTIFF, u"YResolution"}},
    {296, "ResolutionUnit", scMain, {skTIFF, u"ResolutionUnit"}},
    {305, "Software", scMain, {skTIFF, u"Software"}, {skXMPBasic, u"CreatorTool"}},
    {306, "DateTime", scMain, {skTIFF, u"DateTime"}},
    {315, "Artist", scMain, {skTIFF, u"Artist"}},
    {531, "YCbCrPositioning", scMain},
    // The Windows star rating; MicrosoftPhoto:Rating takes it as a percentage.
    {18246, "Rating", scMain, {skXMPBasic, u"Rating"}, {skMicrosoftPhoto, u"Rating"}},
    {33432, "Copyright", scMain, {skDublinCore, u"rights"}},
    {34665, "ExifPointer", scMain},
    {34853, "GPSPointer", scMain},
    // Windows' UTF-16 texts in BYTE tags, XPTitle to XPSubject.
    {40091, "XPTitle", scMain, {skDublinCore, u"title"}},
    {40092, "XPComment", scMain, {skExif, u"UserComment"}},
    {40093, "XPAuthor", scMain, {skDublinCore, u"creator"}},
    {40094,
     "XPKeywords",
     scMain,
     {skDublinCore, u"subject"},
     {skMicrosoftPhoto, u"LastKeywordXMP"}},
    {40095, "XPSubject", scMain, {skDublinCore, u"description"}},
    // Filler a writer may leave in any directory.
    {59932, "Padding", scNone},

    // Exif sub-directory
    {34852, "SpectralSensitivity", scExif, {skExif, u"SpectralSensitivity"}},
    {34855, "ISOSpeedRatings", scExif, {skExif, u"ISOSpeedRatings"}},
    {36864, "ExifVersion", scExif},
    {36867, "DateTimeOriginal", scExif, {skExif, u"DateTimeOriginal"}},
    {36868, "DateTimeDigitized", scExif, {skExif, u"DateTimeDigitized"}},
    // The offsets from UTC of DateTime, DateTimeOriginal and DateTimeDigitized
    // ("+02:00"); XMP dates carry their own.
    {36880, "OffsetTime", scExif},
    {36881, "OffsetTimeOriginal", scExif},
    {36882, "OffsetTimeDigitized", scExif},
    {37121, "ComponentsConfiguration", scExif},
    {37385, "Flash", scExif, {skExif, u"Flash"}},
    {37500, "MakerNote", scExif},
    {37510, "UserComment", scExif, {skExif, u"UserComment"}},
    {37520, "SubsecTime", scExif},
    {37521, "SubsecTimeOriginal", scExif},
    {37522, "SubsecTimeDigitized", scExif},
    {40960, "FlashpixVersion", scExif},
    {40961, "ColorSpace", scExif},
    {40962, "PixelXDimension", scExif, {skExif, u"PixelXDimension"}},
    {40963, "PixelYDimension", scExif, {skExif, u"PixelYDimension"}},
    {40964, "RelatedSoundFile", scExif, {skExif, u"RelatedSoundFile"}},
    {40965, "InteropPointer", scExif},
    {41483, "FlashEnergy", scExif, {skExif, u"FlashEnergy"}},
    {41486, "FocalPlaneXResolution", scExif, {skExif, u"FocalPlaneXResolution"}},
    {41487, "FocalPlaneYResolution", scExif, {skExif, u"FocalPlaneYResolution"}},
    {41488, "FocalPlaneResolutionUnit", scExif, {skExif, u"FocalPlaneResolutionUnit"}},
    {41728, "FileSource", scExif, {skExif, u"FileSource"}},
    {41729, "SceneType", scExif, {skExif, u"SceneType"}},
    {42016, "ImageUniqueID", scExif, {skExif, u"ImageUniqueID"}},
    // Signed shift of the maker note's value offsets.
    {59933, "OffsetSchema", scExif},

    // Interoperability directory
    {1, "InteropIndex", scInterop},
    {2, "InteropVersion", scInterop},

    // GPS directory. Each coordinate's reference letter is the tag before it.
    {0, "GPSVersionID", scGps},
    {2, "GPSLatitude", scGps, {skExif, u"GPSLatitude"}},
    {4, "GPSLongitude", scGps, {skExif, u"GPSLongitude"}},
    {5, "GPSAltitudeRef", scGps, {skExif, u"GPSAltitudeRef"}},
    {6, "GPSAltitude", scGps, {skExif, u"GPSAltitude"}},
    {7, "GPSTimeStamp", scGps, {skExif, u"GPSTimeStamp"}},
    {8, "GPSSatellites", scGps, {skExif, u"GPSSatellites"}},
    {9, "GPSStatus", scGps, {skExif, u"GPSStatus"}},
    {10, "GPSMeasureMode", scGps, {skExif, u"GPSMeasureMode"}},
    {12, "GPSSpeedRef", scGps, {skExif, u"GPSSpeedRef"}},
    {14, "GPSTrackRef", scGps, {skExif, u"GPSTrackRef"}},
    {16, "GPSImgDirectionRef", scGps, {skExif, u"GPSImgDirectionRef"}},
    {18, "GPSMapDatum", scGps, {skExif, u"GPSMapDatum"}},
    {20, "GPSDestLatitude", scGps, {skExif, u"GPSDestLatitude"}},
    {22, "GPSDestLongitude", scGps, {skExif, u"GPSDestLongitude"}},
    {23, "GPSDestBearingRef", scGps, {skExif, u"GPSDestBearingRef"}},
    {25, "GPSDestDistanceRef", scGps, {skExif, u"GPSDestDistanceRef"}},
    {29, "GPSDateStamp", scGps},

    // IFD1: where the thumbnail's JPEG data lies.
    {513, "ThumbnailOffset", scThumbnail},
    {514, "ThumbnailLength", scThumbnail},
};

// The row of a tag named in the table; naming a tag the table lacks does not
// compile.
consteval const TTagInfo& TagInfo(std::string_view name) {
    for (const TTagInfo& tag : kTagTable)
        if (tag.Name == name) return tag;
    throw "tag not in kTagTable";
}

// The XMP mirror of a tag of a section; none for a tag the table does not
// place in that section (so none for IFD1's).
constexpr TXMPMirror XMPMirrorOf(TSectionKind section, uint16_t id) {
    for (const TTagInfo& tag : kTagTable)
        if (tag.ID == id && tag.Section == section) return tag.Mirror;
    return {};
}

// Each name once, each number once per section.
consteval bool TagTableIsUnique() {
    for (const TTagInfo& a : kTagTable)
        for (const TTagInfo& b : kTagTable)
            if (&a != &b && (a.Name == b.Name || (a.ID == b.ID && a.Section == b.Section)))
                return false;
    return true;
}
static_assert(TagTableIsUnique());

// IFD0
inline constexpr uint16_t kImageWidthTagID = TagInfo("ImageWidth").ID;
inline constexpr uint16_t kImageLengthTagID = TagInfo("ImageLength").ID;
inline constexpr uint16_t kCompressionTagID = TagInfo("Compression").ID;
inline constexpr uint16_t kImageDescriptionTagID = TagInfo("ImageDescription").ID;
inline constexpr uint16_t kMakeTagID = TagInfo("Make").ID;
inline constexpr uint16_t kModelTagID = TagInfo("Model").ID;
inline constexpr uint16_t kOrientationTagID = TagInfo("Orientation").ID;
inline constexpr uint16_t kXResolutionTagID = TagInfo("XResolution").ID;
inline constexpr uint16_t kYResolutionTagID = TagInfo("YResolution").ID;
inline constexpr uint16_t kResolutionUnitTagID = TagInfo("ResolutionUnit").ID;
inline constexpr uint16_t kSoftwareTagID = TagInfo("Software").ID;
inline constexpr uint16_t kDateTimeTagID = TagInfo("DateTime").ID;
inline constexpr uint16_t kArtistTagID = TagInfo("Artist").ID;
inline constexpr uint16_t kYCbCrPositioningTagID = TagInfo("YCbCrPositioning").ID;
inline constexpr uint16_t kRatingTagID = TagInfo("Rating").ID;
inline constexpr uint16_t kCopyrightTagID = TagInfo("Copyright").ID;
inline constexpr uint16_t kExifPointerTagID = TagInfo("ExifPointer").ID;
inline constexpr uint16_t kGPSPointerTagID = TagInfo("GPSPointer").ID;
inline constexpr uint16_t kXPTitleTagID = TagInfo("XPTitle").ID;
inline constexpr uint16_t kXPCommentTagID = TagInfo("XPComment").ID;
inline constexpr uint16_t kXPAuthorTagID = TagInfo("XPAuthor").ID;
inline constexpr uint16_t kXPKeywordsTagID = TagInfo("XPKeywords").ID;
inline constexpr uint16_t kXPSubjectTagID = TagInfo("XPSubject").ID;
inline constexpr uint16_t kPaddingTagID = TagInfo("Padding").ID;
// Exif sub-directory
inline constexpr uint16_t kSpectralSensitivityTagID = TagInfo("SpectralSensitivity").ID;
inline constexpr uint16_t kISOSpeedRatingsTagID = TagInfo("ISOSpeedRatings").ID;
inline constexpr uint16_t kExifVersionTagID = TagInfo("ExifVersion").ID;
inline constexpr uint16_t kDateTimeOriginalTagID = TagInfo("DateTimeOriginal").ID;
inline constexpr uint16_t kDateTimeDigitizedTagID = TagInfo("DateTimeDigitized").ID;
inline constexpr uint16_t kOffsetTimeTagID = TagInfo("OffsetTime").ID;
inline constexpr uint16_t kOffsetTimeOriginalTagID = TagInfo("OffsetTimeOriginal").ID;
inline constexpr uint16_t kOffsetTimeDigitizedTagID = TagInfo("OffsetTimeDigitized").ID;
inline constexpr uint16_t kComponentsConfigurationTagID = TagInfo("ComponentsConfiguration").ID;
inline constexpr uint16_t kFlashTagID = TagInfo("Flash").ID;
inline constexpr uint16_t kMakerNoteTagID = TagInfo("MakerNote").ID;
inline constexpr uint16_t kUserCommentTagID = TagInfo("UserComment").ID;
inline constexpr uint16_t kSubsecTimeTagID = TagInfo("SubsecTime").ID;
inline constexpr uint16_t kSubsecTimeOriginalTagID = TagInfo("SubsecTimeOriginal").ID;
inline constexpr uint16_t kSubsecTimeDigitizedTagID = TagInfo("SubsecTimeDigitized").ID;
inline constexpr uint16_t kFlashpixVersionTagID = TagInfo("FlashpixVersion").ID;
inline constexpr uint16_t kColorSpaceTagID = TagInfo("ColorSpace").ID;
inline constexpr uint16_t kPixelXDimensionTagID = TagInfo("PixelXDimension").ID;
inline constexpr uint16_t kPixelYDimensionTagID = TagInfo("PixelYDimension").ID;
inline constexpr uint16_t kRelatedSoundFileTagID = TagInfo("RelatedSoundFile").ID;
inline constexpr uint16_t kInteropPointerTagID = TagInfo("InteropPointer").ID;
inline constexpr uint16_t kFlashEnergyTagID = TagInfo("FlashEnergy").ID;
inline constexpr uint16_t kFocalPlaneXResolutionTagID = TagInfo("FocalPlaneXResolution").ID;
inline constexpr uint16_t kFocalPlaneYResolutionTagID = TagInfo("FocalPlaneYResolution").ID;
inline constexpr uint16_t kFocalPlaneResolutionUnitTagID = TagInfo("FocalPlaneResolutionUnit").ID;
inline constexpr uint16_t kFileSourceTagID = TagInfo("FileSource").ID;
inline constexpr uint16_t kSceneTypeTagID = TagInfo("SceneType").ID;
inline constexpr uint16_t kImageUniqueIDTagID = TagInfo("ImageUniqueID").ID;
inline constexpr uint16_t kOffsetSchemaTagID = TagInfo("OffsetSchema").ID;
// Interoperability directory
inline constexpr uint16_t kInteropIndexTagID = TagInfo("InteropIndex").ID;
inline constexpr uint16_t kInteropVersionTagID = TagInfo("InteropVersion").ID;
// GPS directory
inline constexpr uint16_t kGPSVersionIDTagID = TagInfo("GPSVersionID").ID;
// GPSVersionID 2.3.0.0, the version of the Exif standard the engine writes.
inline constexpr uint8_t kGPSVersionWritten[4] = {2, 3, 0, 0};
inline constexpr uint16_t kGPSLatitudeTagID = TagInfo("GPSLatitude").ID;
inline constexpr uint16_t kGPSLongitudeTagID = TagInfo("GPSLongitude").ID;
inline constexpr uint16_t kGPSAltitudeRefTagID = TagInfo("GPSAltitudeRef").ID;
inline constexpr uint16_t kGPSAltitudeTagID = TagInfo("GPSAltitude").ID;
inline constexpr uint16_t kGPSTimeStampTagID = TagInfo("GPSTimeStamp").ID;
inline constexpr uint16_t kGPSSatellitesTagID = TagInfo("GPSSatellites").ID;
inline constexpr uint16_t kGPSStatusTagID = TagInfo("GPSStatus").ID;
inline constexpr uint16_t kGPSMeasureModeTagID = TagInfo("GPSMeasureMode").ID;
inline constexpr uint16_t kGPSSpeedRefTagID = TagInfo("GPSSpeedRef").ID;
inline constexpr uint16_t kGPSTrackRefTagID = TagInfo("GPSTrackRef").ID;
inline constexpr uint16_t kGPSImgDirectionRefTagID = TagInfo("GPSImgDirectionRef").ID;
inline constexpr uint16_t kGPSMapDatumTagID = TagInfo("GPSMapDatum").ID;
inline constexpr uint16_t kGPSDestLatitudeTagID = TagInfo("GPSDestLatitude").ID;
inline constexpr uint16_t kGPSDestLongitudeTagID = TagInfo("GPSDestLongitude").ID;
inline constexpr uint16_t kGPSDestBearingRefTagID = TagInfo("GPSDestBearingRef").ID;
inline constexpr uint16_t kGPSDestDistanceRefTagID = TagInfo("GPSDestDistanceRef").ID;
inline constexpr uint16_t kGPSDateStampTagID = TagInfo("GPSDateStamp").ID;
// IFD1
inline constexpr uint16_t kThumbnailOffsetTagID = TagInfo("ThumbnailOffset").ID;
inline constexpr uint16_t kThumbnailLengthTagID = TagInfo("ThumbnailLength").ID;

} // namespace lumbrel
