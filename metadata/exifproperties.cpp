// The typed properties of TCustomExifData: single metadata values read from
// and written to their tags, with their XMP mirrors.
#include "metadata/exifdata.h"

#include "metadata/tagaccess.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace lumbrel {

namespace {

// Tag numbers of the properties.
namespace tag {
// A tag number means something only together with its section, so the constants are grouped by the
// section they are used with. These belong to scMain; Orientation is also used with scThumbnail,
// where it holds the thumbnail's own orientation.
constexpr uint16_t ImageDescription = 270, Make = 271, Model = 272, Orientation = 274,
                   Software = 305, DateTime = 306, Artist = 315, UserRating = 18246,
                   Copyright = 33432, XPTitle = 40091, XPComment = 40092, XPAuthor = 40093,
                   XPKeywords = 40094, XPSubject = 40095;
// Tags of scExif. SubsecTime is read and written here by its own property, although it refines
// DateTime, which lives in scMain.
constexpr uint16_t SpectralSensitivity = 34852, DateTimeOriginal = 36867, DateTimeDigitized = 36868,
                   UserComment = 37510, SubsecTime = 37520, SubsecTimeOriginal = 37521,
                   SubsecTimeDigitized = 37522, PixelXDimension = 40962, PixelYDimension = 40963,
                   RelatedSoundFile = 40964, FileSource = 41728, SceneType = 41729,
                   ImageUniqueID = 42016;
constexpr uint16_t InteropTypeName = 1;
constexpr uint16_t GPSAltitudeRef = 5, GPSTimeStamp = 7, GPSSatellites = 8, GPSStatus = 9,
                   GPSMeasureMode = 10, GPSSpeedRef = 12, GPSTrackRef = 14, GPSImgDirectionRef = 16,
                   GPSMapDatum = 18, GPSDestBearingRef = 23, GPSDestDistanceRef = 25,
                   GPSDateStamp = 29;
} // namespace tag

// The 8-byte character-code headers of UserComment.
constexpr std::string_view kUnicodeHeader{"UNICODE\0", 8};
// The explicit length keeps the padding NULs in the view. Built from the literal alone, it would
// end at the first NUL and could never equal the 8 bytes taken from a tag.
constexpr std::string_view kAsciiHeader{"ASCII\0\0\0", 8};

// MicrosoftPhoto ratings of one to five stars.
constexpr std::u16string_view kMicrosoftRatings[] = {u"", u"1", u"25", u"50", u"75", u"99"};

// Tag element counts are signed 32-bit, so a larger size raises ERangeError here instead of
// wrapping to a negative count.
int32_t CountOf(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw ERangeError("Range check error");
    return static_cast<int32_t>(n);
}

// Tag strings are taken as UTF-8, while XMP values are UTF-16. The setters pass their std::string
// values through here before mirroring them.
std::u16string Wide(const std::string& text) {
    return Utf8ToUtf16(text);
}

// The ordinal of a reference letter (first letter 1, ...), 0 for anything
// else.
uint8_t LetterOrdinal(const std::string& text, std::string_view letters) {
    // Only the first character counts, in either case. With "KMN", both "N" and "nautical" give 3,
    // and "x" gives 0.
    if (text.empty()) return 0;
    char c = text[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t at = letters.find(c);
    return at == std::string_view::npos ? 0 : static_cast<uint8_t>(at + 1);
}

// The inverse of LetterOrdinal: with "AV", 2 gives "V". Ordinal 0 and ordinals past the last
// letter give an empty string, so an enum value cast from outside its range never indexes beyond
// the letters.
std::string OrdinalLetter(uint8_t ordinal, std::string_view letters) {
    if (ordinal == 0 || ordinal > letters.size()) return {};
    return std::string(1, letters[ordinal - 1u]);
}

// Tells whether a section can take new or longer tags. Those of TExifData can; the fixed-size ones
// of the base container refuse edits that would move data in the file.
bool IsExtendable(const TExifSection& section) {
    return dynamic_cast<const TExtendableExifSection*>(&section) != nullptr;
}

// The text after a UserComment header, without trailing characters below
// "!"; empty for an unknown header. UNICODE text is in the byte order of the
// block it came from, as other EXIF readers and writers take it.
std::u16string UserCommentText(const TExifTag& tag, TByteOrder order) {
    // Offset of the low byte within each two-byte unit; the high byte sits at 1 - lo. Big-endian
    // bytes 00 41 have lo = 1, so 41 becomes the low byte and the unit is 0x0041, "A".
    const int lo = order == boBigEndian ? 1 : 0;
    const auto* p = reinterpret_cast<const char*>(tag.Data());
    const size_t size = static_cast<size_t>(tag.DataSize());
    // Reads 8 bytes without testing the size. The caller must pass a tag of single-byte elements
    // with at least 8 of them, which Comments() ensures by demanding more than 9; the size - 8
    // below depends on it too.
    const std::string_view header(p, 8);
    if (header == kUnicodeHeader) {
        std::u16string text;
        text.reserve((size - 8) / 2);
        // The i + 1 < size test ignores an odd byte at the end: with 11 bytes, the unit at 8 and 9
        // is read and byte 10 is dropped.
        for (size_t i = 8; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(
                static_cast<uint8_t>(p[i + static_cast<size_t>(lo)]) |
                (static_cast<uint8_t>(p[i + 1 - static_cast<size_t>(lo)]) << 8)));
        // Drops the NULs, blanks and control characters that pad a comment field, so a field
        // holding only padding reads as empty.
        while (!text.empty() && text.back() < u'!')
            text.pop_back();
        return text;
    }
    if (header == kAsciiHeader) {
        std::string_view text(p + 8, size - 8);
        // The cast matters where char is signed: bytes of 0x80 and up would compare as negative,
        // and the end of a non-ASCII UTF-8 text would be trimmed away as padding.
        while (!text.empty() && static_cast<uint8_t>(text.back()) < '!')
            text.remove_suffix(1);
        return Utf8ToUtf16(text);
    }
    return {};
}

// A "UNICODE" UserComment value in the block's byte order.
std::vector<uint8_t> UnicodeUserComment(std::u16string_view text, TByteOrder order) {
    // The result is the 8-byte header followed by two bytes per UTF-16 unit, without a terminator:
    // "Hi" takes 12 bytes. The order must be the one UserCommentText is given when reading, so
    // both sides use Endianness().
    std::vector<uint8_t> bytes(kUnicodeHeader.begin(), kUnicodeHeader.end());
    bytes.reserve(8 + 2 * text.size());
    const bool bigEndian = order == boBigEndian;
    for (char16_t c : text) {
        const auto low = static_cast<uint8_t>(c & 0xFF), high = static_cast<uint8_t>(c >> 8);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

bool HasXMPProperty(const TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name) {
    TXMPSchema* schema = nullptr;
    TXMPProperty* property = nullptr;
    // The order of the two tests matters: schema is still null until FindSchema has succeeded.
    return packet.FindSchema(kind, schema) && schema->FindProperty(name, property);
}

// The date of GPSDateStamp ("YYYY:MM:DD"), or 0.
TDateTime GPSDate(const std::string& text) {
    // Fields are taken from fixed positions, so any other length is refused first. The characters
    // between the fields are not looked at. A result of 0 means "no date", which GPSDateTimeUTC
    // uses to choose its fallback.
    if (text.size() != 10) return 0;
    const std::string_view t(text);
    int32_t year, month, day;
    TDateTime date;
    // Text that is not a number and a day that does not exist, such as month 13, both end as 0
    // rather than as an exception.
    if (!TryStrToInt(t.substr(0, 4), year) || !TryStrToInt(t.substr(5, 2), month) ||
        !TryStrToInt(t.substr(8, 2), day) || !TryEncodeDate(year, month, day, date))
        return 0;
    return date;
}

// The time of GPSTimeStamp (hours, minutes, seconds as RATIONAL), when all
// three are usable.
bool GPSTime(const TExifSection& gps, TDateTime& time) {
    const TExifTag* stamp = gps.Find(tag::GPSTimeStamp);
    // GetFractionValue is only asked once the tag is known to exist and to be an unsigned
    // RATIONAL; anything else counts as having no time.
    if (!stamp || stamp->DataType() != dtRational) return false;
    uint32_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const TExifFraction f = gps.GetFractionValue(tag::GPSTimeStamp, i);
        // Must come before the division. One unusable part rejects the whole time, since a partly
        // known time could not be told from a real one.
        if (f.Denominator == 0) return false;
        // The casts treat both halves as unsigned, as RATIONAL defines them. The integer division
        // drops fractions, so seconds stored as 599/10 become 59.
        parts[i] = static_cast<uint32_t>(f.Numerator) / static_cast<uint32_t>(f.Denominator);
    }
    // Out-of-range parts are refused rather than carried over, so a time with 60 seconds is no
    // time at all.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
    return TryEncodeTime(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                         static_cast<int>(parts[2]), 0, time);
}

} // namespace

// ------------------------------------------------------------- shared rules

uint8_t TCustomExifData::ReadEnum(TSectionKind kind, uint16_t id, uint8_t limit) const {
    uint16_t word;
    // A tag that is absent or cannot be read as a word gives 0, the same ordinal that WriteEnum
    // turns into a removed tag.
    if (!ConstSection(kind).TryGetWordValue(id, 0, word)) return 0;
    const auto ordinal = static_cast<uint8_t>(word & 0xFF);
    // With EnsureEnumsInRange on, an ordinal above the limit reads as 0: a rating of 7 is reported
    // as no rating. With it off, the ordinal is passed on and the caller casts it to an enum value
    // that has no name. The tag itself is not altered either way.
    return EnsureEnumsInRange() && ordinal > limit ? 0 : ordinal;
}

namespace {

void WriteEnum(TExifSection& section, uint16_t id, uint8_t ordinal) {
    // Ordinal 0 stands for "not set" and is expressed by the tag's absence, not by a stored zero.
    // The XMP side is left to the callers.
    if (ordinal == 0)
        section.Remove(id);
    else
        section.SetWordValue(id, 0, ordinal);
}

void WriteByteEnum(TExifSection& section, uint16_t id, uint8_t ordinal, TXMPPacket& packet,
                   std::u16string_view xmpName) {
    // Tag and XMP property go together, so that neither keeps a value the other no longer has.
    if (ordinal == 0) {
        section.Remove(id);
        packet.RemoveProperty(skExif, xmpName);
        return;
    }
    // These enums are stored as a single byte of type UNDEFINED, unlike the word that WriteEnum
    // stores.
    section.SetArrayElement(id, dtUndefined, 0, &ordinal);
    packet.WriteProperty(skExif, xmpName, static_cast<int>(ordinal));
}

uint8_t ReadByteEnum(const TExifSection& section, uint16_t id, uint8_t limit, bool inRange) {
    uint8_t value;
    if (!section.TryGetByteValue(id, 0, value)) return 0;
    // Same rule as in ReadEnum. The option comes in as a parameter because this is a free function
    // without access to the container.
    return inRange && value > limit ? 0 : value;
}

} // namespace

// ----------------------------------------------------------------- IFD0

std::string TCustomExifData::CameraMake() const {
    // The getters in this file read tags only. XMP is a mirror that the setters write to, so a
    // value present only in the packet is not seen here.
    return ConstSection(scMain).GetStringValue(tag::Make);
}
void TCustomExifData::SetCameraMake(const std::string& value) {
    Section(scMain).SetStringValue(tag::Make, value);
    // XMPPacket() parses a pending segment first, so the property is written into the picture's
    // own packet and not into an empty one that would hide what the file held.
    XMPPacket().WriteProperty(skTIFF, u"Make", pkSimple, Wide(value));
}

std::string TCustomExifData::CameraModel() const {
    return ConstSection(scMain).GetStringValue(tag::Model);
}
void TCustomExifData::SetCameraModel(const std::string& value) {
    Section(scMain).SetStringValue(tag::Model, value);
    XMPPacket().WriteProperty(skTIFF, u"Model", pkSimple, Wide(value));
}

std::string TCustomExifData::Copyright() const {
    return ConstSection(scMain).GetStringValue(tag::Copyright);
}
void TCustomExifData::SetCopyright(const std::string& value) {
    Section(scMain).SetStringValue(tag::Copyright, value);
    // Goes to the Dublin Core "rights" property as a language alternative, not to the TIFF schema
    // that takes the make and model.
    XMPPacket().WriteProperty(skDublinCore, u"rights", pkAltLang, Wide(value));
}

TDateTime TCustomExifData::DateTime() const {
    return ConstSection(scMain).GetDateTimeValue(tag::DateTime, tag::SubsecTime);
}
void TCustomExifData::SetDateTime(TDateTime value) {
    Section(scMain).SetDateTimeValue(tag::DateTime, tag::SubsecTime, value);
    XMPPacket().WriteProperty(skTIFF, u"DateTime", value, false);
}

std::string TCustomExifData::ImageDescription() const {
    return ConstSection(scMain).GetStringValue(tag::ImageDescription);
}
void TCustomExifData::SetImageDescription(const std::string& value) {
    Section(scMain).SetStringValue(tag::ImageDescription, value);
    TXMPPacket& packet = XMPPacket();
    // XPSubject mirrors to the same property: emptying the description
    // must not wipe what the subject put there.
    const TExifTag* subject = Section(scMain).Find(tag::XPSubject);
    // The tag has been written by now; only the mirror is skipped. An XPSubject without elements
    // does not protect the property, and under upRemove the write goes ahead because that policy
    // is not about keeping values.
    if (value.empty() && packet.UpdatePolicy() != upRemove && subject &&
        subject->ElementCount() > 0)
        return;
    packet.WriteProperty(skDublinCore, u"description", pkAltLang, Wide(value));
}

TTiffOrientation TCustomExifData::Orientation() const {
    return static_cast<TTiffOrientation>(ReadEnum(scMain, tag::Orientation, toLeftBottom));
}
void TCustomExifData::SetOrientation(TTiffOrientation value) {
    // Tag and mirror follow the same rule: toUndefined removes the tag and sends an empty value to
    // XMP, while 6 is stored as the word 6 and mirrored as the text "6".
    WriteEnum(Section(scMain), tag::Orientation, value);
    XMPPacket().WriteProperty(skTIFF, u"Orientation", pkSimple,
                              value == toUndefined ? std::u16string() : Wide(IntToStr(value)));
}

std::string TCustomExifData::Software() const {
    return ConstSection(scMain).GetStringValue(tag::Software);
}
void TCustomExifData::SetSoftware(const std::string& value) {
    Section(scMain).SetStringValue(tag::Software, value);
    TXMPPacket& packet = XMPPacket();
    // The one tag has two counterparts in XMP, and both are written so that readers of either
    // schema see the same name.
    packet.WriteProperty(skXMPBasic, u"CreatorTool", pkSimple, Wide(value));
    packet.WriteProperty(skTIFF, u"Software", pkSimple, Wide(value));
}

std::u16string TCustomExifData::Author() const {
    const TExifSection& main = ConstSection(scMain);
    // XPAuthor comes first because it is UTF-16 and can hold any name; Artist is the fallback for
    // pictures that have no XPAuthor text.
    std::u16string result = main.GetWideStringValue(tag::XPAuthor);
    if (result.empty()) result = Wide(main.GetStringValue(tag::Artist));
    return result;
}

void TCustomExifData::SetAuthor(const std::u16string& value) {
    // The XMP mirrors are written before the tags because the tag part below has several early
    // returns; each of them leaves XMP already up to date.
    TXMPPacket& packet = XMPPacket();
    packet.WriteProperty(skDublinCore, u"creator", pkSeq, value);
    packet.WriteProperty(skTIFF, u"Artist", pkSimple, value);
    TExifSection& main = Section(scMain);
    if (value.empty()) {
        // Both tags have to go: if Artist stayed, Author() would fall back to it and return the
        // old name.
        main.Remove({tag::Artist, tag::XPAuthor});
        return;
    }
    // Artist is only kept for ASCII text. Setting "José" removes Artist and stores XPAuthor.
    // Setting "Ann" updates an existing Artist, and also XPAuthor if present; with no Artist in
    // the picture, only XPAuthor is written.
    if (!IsAsciiText(value)) {
        main.Remove(tag::Artist);
    } else if (TExifTag* artist = main.Find(tag::Artist)) {
        // A picture that kept its author in Artist keeps it there alone.
        const std::string text(value.begin(), value.end());
        // An ASCII tag counts its terminating NUL, so "Ann" is stored as 4 elements.
        artist->UpdateData(dtAscii, CountOf(text.size() + 1), text.c_str());
        if (!main.Find(tag::XPAuthor)) return;
    }
    main.SetWideStringValue(tag::XPAuthor, value);
}

std::u16string TCustomExifData::Comments() const {
    std::u16string result = ConstSection(scMain).GetWideStringValue(tag::XPComment);
    if (!result.empty()) return result;
    const TExifTag* comment = ConstSection(scExif).Find(tag::UserComment);
    // BYTE and UNDEFINED both have one-byte elements, so the element count is also the byte count.
    // More than 9 means the 8-byte header and at least two bytes of text, which UserCommentText
    // relies on.
    if (!comment || (comment->DataType() != dtByte && comment->DataType() != dtUndefined) ||
        comment->ElementCount() <= 9)
        return {};
    return UserCommentText(*comment, Endianness());
}

void TCustomExifData::SetComments(const std::u16string& value) {
    XMPPacket().WriteProperty(skExif, u"UserComment", pkAltLang, value);
    // Both places are cleared, because Comments() would otherwise fall back from the missing
    // XPComment to the old UserComment.
    if (value.empty()) {
        Section(scMain).Remove(tag::XPComment);
        Section(scExif).Remove(tag::UserComment);
        return;
    }
    Section(scMain).SetWideStringValue(tag::XPComment, value);
    TExifSection& exif = Section(scExif);
    TExifTag* comment = exif.Find(tag::UserComment);
    // An absent UserComment is not created here; EnsureAuthorAndCommentsInCommonTags does that
    // when it is wanted.
    if (!comment) return;
    const std::vector<uint8_t> bytes = UnicodeUserComment(value, Endianness());
    const auto size = static_cast<int64_t>(bytes.size());
    // "Hello" needs 8 + 10 = 18 bytes. In a fixed-size section, a tag that came with 16 bytes is
    // emptied, and the text is still found through XPComment, written above. An extendable section
    // simply takes the longer value.
    if (size > comment->InitialDataSize() && !IsExtendable(exif)) {
        // The fixed layout has no room: an empty comment beats a stale one.
        comment->SetElementCount(0);
        return;
    }
    // The tag becomes UNDEFINED even if it was BYTE before, and its text is always written with
    // the UNICODE header, whatever header it had.
    comment->UpdateData(dtUndefined, CountOf(bytes.size()), bytes.data());
}

void TCustomExifData::EnsureAuthorAndCommentsInCommonTags() {
    // Both values are read through the getters before anything is written, so they come from
    // whichever tag holds them. The steps below only fill gaps: an existing Artist text,
    // UserComment tag or XMP property is left as it is.
    const std::u16string author = Author();
    const std::u16string comments = Comments();
    TExifSection& main = Section(scMain);
    TExifSection& exif = Section(scExif);
    // Artist is filled only with ASCII text and only where the section may grow, since a new tag
    // would move data in a fixed layout.
    if (!author.empty() && IsAsciiText(author) && IsExtendable(main) &&
        main.GetStringValue(tag::Artist).empty())
        main.SetStringValue(tag::Artist, std::string(author.begin(), author.end()));
    // Tests for the tag, not for its text: a UserComment that exists but is empty stays empty.
    if (!comments.empty() && IsExtendable(exif) && !exif.Find(tag::UserComment)) {
        const std::vector<uint8_t> bytes = UnicodeUserComment(comments, Endianness());
        exif.AddOrUpdate(tag::UserComment, dtUndefined, CountOf(bytes.size()), bytes.data());
    }
    // A packet that could not be read is not replaced by a new one.
    TXMPPacket& packet = XMPPacket();
    // Tested after the XMPPacket() call above, because a pending segment is parsed only there. The
    // tags have been completed by this point; only the XMP part is given up.
    if (unreadableXMPSegment_) return;
    // upAlwaysWrite overrides the packet's own update policy, since the purpose is to create the
    // property where it is missing.
    if (!author.empty() && !HasXMPProperty(packet, skDublinCore, u"creator"))
        packet.WritePropertyWithPolicy(upAlwaysWrite, skDublinCore, u"creator", pkSeq, author);
    if (!comments.empty() && !HasXMPProperty(packet, skExif, u"UserComment"))
        packet.WritePropertyWithPolicy(upAlwaysWrite, skExif, u"UserComment", pkAltLang, comments);
}

std::u16string TCustomExifData::Keywords() const {
    return ConstSection(scMain).GetWideStringValue(tag::XPKeywords);
}
void TCustomExifData::SetKeywords(const std::u16string& value) {
    Section(scMain).SetWideStringValue(tag::XPKeywords, value);
    TXMPPacket& packet = XMPPacket();
    // Dublin Core's "subject" holds the keywords. The Subject property goes to "description"
    // instead, so the two names must not be matched up.
    packet.WriteProperty(skDublinCore, u"subject", pkBag, value);
    packet.WriteProperty(skMicrosoftPhoto, u"LastKeywordXMP", pkBag, value);
}

std::u16string TCustomExifData::Subject() const {
    return ConstSection(scMain).GetWideStringValue(tag::XPSubject);
}
void TCustomExifData::SetSubject(const std::u16string& value) {
    Section(scMain).SetWideStringValue(tag::XPSubject, value);
    // This is the property SetImageDescription mirrors to as well; when both setters are given
    // text, the later call decides what it holds.
    XMPPacket().WriteProperty(skDublinCore, u"description", pkAltLang, value);
}

std::u16string TCustomExifData::Title() const {
    return ConstSection(scMain).GetWideStringValue(tag::XPTitle);
}
void TCustomExifData::SetTitle(const std::u16string& value) {
    Section(scMain).SetWideStringValue(tag::XPTitle, value);
    XMPPacket().WriteProperty(skDublinCore, u"title", pkAltLang, value);
}

TWindowsStarRating TCustomExifData::UserRating() const {
    return static_cast<TWindowsStarRating>(ReadEnum(scMain, tag::UserRating, urFiveStars));
}
void TCustomExifData::SetUserRating(TWindowsStarRating value) {
    WriteEnum(Section(scMain), tag::UserRating, value);
    // Guards the six-entry table below against an ordinal above five stars, which can come from a
    // rating read with EnsureEnumsInRange off. Such a value gets an empty MicrosoftPhoto rating.
    const bool known = value <= urFiveStars;
    TXMPPacket& packet = XMPPacket();
    // The two schemas use different scales: four stars are "75" for MicrosoftPhoto but "4" for XMP
    // Basic. The table's entry 0 is empty, so an undefined rating sends an empty value to both.
    packet.WriteProperty(skMicrosoftPhoto, u"Rating", pkSimple,
                         known ? kMicrosoftRatings[value] : std::u16string_view());
    packet.WriteProperty(skXMPBasic, u"Rating", pkSimple,
                         value == urUndefined ? std::u16string() : Wide(IntToStr(value)));
}

// ------------------------------------------------------------ Exif IFD

TDateTime TCustomExifData::DateTimeOriginal() const {
    return ConstSection(scExif).GetDateTimeValue(tag::DateTimeOriginal, tag::SubsecTimeOriginal);
}
void TCustomExifData::SetDateTimeOriginal(TDateTime value) {
    Section(scExif).SetDateTimeValue(tag::DateTimeOriginal, tag::SubsecTimeOriginal, value);
    XMPPacket().WriteProperty(skExif, u"DateTimeOriginal", value, false);
}

TDateTime TCustomExifData::DateTimeDigitized() const {
    return ConstSection(scExif).GetDateTimeValue(tag::DateTimeDigitized, tag::SubsecTimeDigitized);
}
void TCustomExifData::SetDateTimeDigitized(TDateTime value) {
    Section(scExif).SetDateTimeValue(tag::DateTimeDigitized, tag::SubsecTimeDigitized, value);
    XMPPacket().WriteProperty(skExif, u"DateTimeDigitized", value, false);
}

TExifFileSource TCustomExifData::FileSource() const {
    return static_cast<TExifFileSource>(
        ReadByteEnum(ConstSection(scExif), tag::FileSource, fsDigitalCamera, EnsureEnumsInRange()));
}
void TCustomExifData::SetFileSource(TExifFileSource value) {
    // The value 0 removes the tag and the XMP property; any other is stored as one UNDEFINED byte
    // and mirrored as a number.
    WriteByteEnum(Section(scExif), tag::FileSource, value, XMPPacket(), u"FileSource");
}

std::string TCustomExifData::ImageUniqueID() const {
    return ConstSection(scExif).GetStringValue(tag::ImageUniqueID);
}
void TCustomExifData::SetImageUniqueID(const std::string& value) {
    Section(scExif).SetStringValue(tag::ImageUniqueID, value);
    XMPPacket().WriteProperty(skExif, u"ImageUniqueID", pkSimple, Wide(value));
}

std::string TCustomExifData::RelatedSoundFile() const {
    return ConstSection(scExif).GetStringValue(tag::RelatedSoundFile);
}
void TCustomExifData::SetRelatedSoundFile(const std::string& value) {
    Section(scExif).SetStringValue(tag::RelatedSoundFile, value);
    XMPPacket().WriteProperty(skExif, u"RelatedSoundFile", pkSimple, Wide(value));
}

TExifSceneType TCustomExifData::SceneType() const {
    return static_cast<TExifSceneType>(ReadByteEnum(ConstSection(scExif), tag::SceneType,
                                                    esDirectlyPhotographed, EnsureEnumsInRange()));
}
void TCustomExifData::SetSceneType(TExifSceneType value) {
    WriteByteEnum(Section(scExif), tag::SceneType, value, XMPPacket(), u"SceneType");
}

std::string TCustomExifData::SpectralSensitivity() const {
    return ConstSection(scExif).GetStringValue(tag::SpectralSensitivity);
}
void TCustomExifData::SetSpectralSensitivity(const std::string& value) {
    Section(scExif).SetStringValue(tag::SpectralSensitivity, value);
    XMPPacket().WriteProperty(skExif, u"SpectralSensitivity", pkSimple, Wide(value));
}

std::string TCustomExifData::SubsecTime() const {
    return ConstSection(scExif).GetStringValue(tag::SubsecTime);
}
void TCustomExifData::SetSubsecTime(const std::string& value) {
    // The sub-second setters change the tag alone and have no XMP mirror. SetDateTime and its two
    // siblings pass the same tag numbers on when they store a time.
    Section(scExif).SetStringValue(tag::SubsecTime, value);
}

std::string TCustomExifData::SubsecTimeOriginal() const {
    return ConstSection(scExif).GetStringValue(tag::SubsecTimeOriginal);
}
void TCustomExifData::SetSubsecTimeOriginal(const std::string& value) {
    Section(scExif).SetStringValue(tag::SubsecTimeOriginal, value);
}

std::string TCustomExifData::SubsecTimeDigitized() const {
    return ConstSection(scExif).GetStringValue(tag::SubsecTimeDigitized);
}
void TCustomExifData::SetSubsecTimeDigitized(const std::string& value) {
    Section(scExif).SetStringValue(tag::SubsecTimeDigitized, value);
}

// ------------------------------------------------------------ Interop IFD

std::string TCustomExifData::InteropTypeName() const {
    return ConstSection(scInterop).GetStringValue(tag::InteropTypeName);
}
void TCustomExifData::SetInteropTypeName(const std::string& value) {
    // Interop values have no XMP counterpart here, so only the tag changes.
    Section(scInterop).SetStringValue(tag::InteropTypeName, value);
}

// ---------------------------------------------------------------- GPS IFD

TGPSAltitudeRef TCustomExifData::GPSAltitudeRef() const {
    uint8_t stored;
    if (!ConstSection(scGps).TryGetByteValue(tag::GPSAltitudeRef, 0, stored)) return alTagMissing;
    // Stored values are 0 and 1, so a missing tag cannot be reported as 0 the way the other enums
    // do it. The enum therefore runs one ahead of the byte: stored 0 gives ordinal 1 and stored 1
    // gives ordinal 2.
    if (stored > 1 && EnsureEnumsInRange()) return alTagMissing;
    return static_cast<TGPSAltitudeRef>(stored + 1);
}
void TCustomExifData::SetGPSAltitudeRef(TGPSAltitudeRef value) {
    if (value == alTagMissing) {
        Section(scGps).Remove(tag::GPSAltitudeRef);
        XMPPacket().RemoveProperty(skExif, u"GPSAltitudeRef");
        return;
    }
    // Undoes the shift made by the getter. alTagMissing has no stored byte and must have been
    // dealt with above.
    const auto stored = static_cast<uint8_t>(value - 1);
    Section(scGps).SetByteValue(tag::GPSAltitudeRef, 0, stored);
    XMPPacket().WriteProperty(skExif, u"GPSAltitudeRef", static_cast<int>(stored));
}

std::string TCustomExifData::GPSSatellites() const {
    return ConstSection(scGps).GetStringValue(tag::GPSSatellites);
}
void TCustomExifData::SetGPSSatellites(const std::string& value) {
    Section(scGps).SetStringValue(tag::GPSSatellites, value);
    XMPPacket().WriteProperty(skExif, u"GPSSatellites", pkSimple, Wide(value));
}

namespace {

uint8_t ReadLetter(const TExifSection& gps, uint16_t id, std::string_view letters) {
    // The position in the letter string plus one is the enum's ordinal. The string must therefore
    // list the letters in the enum's order and be the same in the getter and the setter of a
    // property.
    return LetterOrdinal(gps.GetStringValue(id), letters);
}

void WriteLetter(TExifSection& gps, uint16_t id, std::string_view letters, uint8_t ordinal,
                 TXMPPacket& packet, std::u16string_view xmpName) {
    // One string serves both the tag and the mirror, so the two cannot differ; an ordinal without
    // a letter passes an empty string to both.
    const std::string letter = OrdinalLetter(ordinal, letters);
    gps.SetStringValue(id, letter);
    packet.WriteProperty(skExif, xmpName, pkSimple, Wide(letter));
}

} // namespace

TGPSStatus TCustomExifData::GPSStatus() const {
    return static_cast<TGPSStatus>(ReadLetter(ConstSection(scGps), tag::GPSStatus, "AV"));
}
void TCustomExifData::SetGPSStatus(TGPSStatus value) {
    WriteLetter(Section(scGps), tag::GPSStatus, "AV", value, XMPPacket(), u"GPSStatus");
}

TGPSMeasureMode TCustomExifData::GPSMeasureMode() const {
    // The characters stand for positions, not numbers: a stored "2" gives ordinal 1 and a stored
    // "3" gives ordinal 2.
    return static_cast<TGPSMeasureMode>(ReadLetter(ConstSection(scGps), tag::GPSMeasureMode, "23"));
}
void TCustomExifData::SetGPSMeasureMode(TGPSMeasureMode value) {
    WriteLetter(Section(scGps), tag::GPSMeasureMode, "23", value, XMPPacket(), u"GPSMeasureMode");
}

TGPSSpeedRef TCustomExifData::GPSSpeedRef() const {
    return static_cast<TGPSSpeedRef>(ReadLetter(ConstSection(scGps), tag::GPSSpeedRef, "KMN"));
}
void TCustomExifData::SetGPSSpeedRef(TGPSSpeedRef value) {
    WriteLetter(Section(scGps), tag::GPSSpeedRef, "KMN", value, XMPPacket(), u"GPSSpeedRef");
}

TGPSDirectionRef TCustomExifData::GPSTrackRef() const {
    return static_cast<TGPSDirectionRef>(ReadLetter(ConstSection(scGps), tag::GPSTrackRef, "TM"));
}
void TCustomExifData::SetGPSTrackRef(TGPSDirectionRef value) {
    WriteLetter(Section(scGps), tag::GPSTrackRef, "TM", value, XMPPacket(), u"GPSTrackRef");
}

TGPSDirectionRef TCustomExifData::GPSImgDirectionRef() const {
    return static_cast<TGPSDirectionRef>(
        ReadLetter(ConstSection(scGps), tag::GPSImgDirectionRef, "TM"));
}
void TCustomExifData::SetGPSImgDirectionRef(TGPSDirectionRef value) {
    WriteLetter(Section(scGps), tag::GPSImgDirectionRef, "TM", value, XMPPacket(),
                u"GPSImgDirectionRef");
}

TGPSDirectionRef TCustomExifData::GPSDestBearingRef() const {
    return static_cast<TGPSDirectionRef>(
        ReadLetter(ConstSection(scGps), tag::GPSDestBearingRef, "TM"));
}
void TCustomExifData::SetGPSDestBearingRef(TGPSDirectionRef value) {
    WriteLetter(Section(scGps), tag::GPSDestBearingRef, "TM", value, XMPPacket(),
                u"GPSDestBearingRef");
}

TGPSDistanceRef TCustomExifData::GPSDestDistanceRef() const {
    return static_cast<TGPSDistanceRef>(
        ReadLetter(ConstSection(scGps), tag::GPSDestDistanceRef, "KMN"));
}
void TCustomExifData::SetGPSDestDistanceRef(TGPSDistanceRef value) {
    WriteLetter(Section(scGps), tag::GPSDestDistanceRef, "KMN", value, XMPPacket(),
                u"GPSDestDistanceRef");
}

std::string TCustomExifData::GPSMapDatum() const {
    return ConstSection(scGps).GetStringValue(tag::GPSMapDatum);
}
void TCustomExifData::SetGPSMapDatum(const std::string& value) {
    Section(scGps).SetStringValue(tag::GPSMapDatum, value);
    XMPPacket().WriteProperty(skExif, u"GPSMapDatum", pkSimple, Wide(value));
}

TDateTime TCustomExifData::GPSDateTimeUTC() const {
    const TExifSection& gps = ConstSection(scGps);
    TDateTime date = GPSDate(gps.GetStringValue(tag::GPSDateStamp));
    TDateTime time;
    // Without a usable time the stamped date is returned alone, or 0 when that is missing too.
    if (!GPSTime(gps, time)) return date;
    if (date == 0) {
        // A receiver that stamped only the time: the day is the capture's.
        date = DateTime();
        if (date == 0) date = DateTimeOriginal();
        // Cuts off the capture's time of day, which would otherwise be added to the GPS time. If
        // neither capture date is set, date stays 0 and the result is the bare time.
        date = std::trunc(date);
    }
    // In a TDateTime before day 0, the fraction still counts forward from midnight although the
    // number is negative. Day -2 at 06:00 is therefore -2.25, and the time has to be subtracted.
    return date >= 0 ? date + time : date - time;
}

void TCustomExifData::SetGPSDateTimeUTC(TDateTime value) {
    // Brackets the tag and XMP writes below, so that they are reported as one change instead of
    // one per tag element.
    TOwnerUpdate update(this);
    TExifSection& gps = Section(scGps);
    if (value == 0) {
        gps.Remove({tag::GPSDateStamp, tag::GPSTimeStamp});
        // One XMP property stands for both tags, because it is written with the full date and
        // time; there is no separate date to remove.
        XMPPacket().RemoveProperty(skExif, u"GPSTimeStamp");
        return;
    }
    TDateParts d;
    TTimeParts t;
    DecodeDateTime(value, d, t);
    // Zero padding gives the ten-character form that GPSDate expects, such as "2024:05:01".
    gps.SetStringValue(tag::GPSDateStamp, Format("%.4d:%.2d:%.2d", d.year, d.month, d.day));
    const int parts[3] = {t.hour, t.minute, t.second};
    // Whole numbers over 1: 13:05:09 is stored as 13/1, 5/1, 9/1. Parts of a second are not kept
    // in the tag.
    for (int i = 0; i < 3; ++i)
        gps.SetFractionValue(tag::GPSTimeStamp, i, TExifFraction{parts[i], 1});
    XMPPacket().WriteProperty(skExif, u"GPSTimeStamp", value, false);
}

std::string TCustomExifData::GPSDateStamp() const {
    return ConstSection(scGps).GetStringValue(tag::GPSDateStamp);
}
void TCustomExifData::SetGPSDateStamp(const std::string& value) {
    // The text is stored as given, without a check or an XMP mirror. If it is not a date GPSDate
    // can read, GPSDateTimeUTC takes the day from the capture time when there is a usable GPS
    // time.
    Section(scGps).SetStringValue(tag::GPSDateStamp, value);
}

// ------------------------------------------------------------------ IFD1

TTiffOrientation TCustomExifData::ThumbnailOrientation() const {
    return static_cast<TTiffOrientation>(ReadEnum(scThumbnail, tag::Orientation, toLeftBottom));
}
void TCustomExifData::SetThumbnailOrientation(TTiffOrientation value) {
    // Concerns the thumbnail in IFD1 only; the picture's own orientation and the XMP mirror stay
    // as they are.
    WriteEnum(Section(scThumbnail), tag::Orientation, value);
}

// ------------------------------------------------------ pixel dimensions

TOptionalLong TCustomExifData::PixelXDimension() const {
    return ConstSection(scExif).GetLongValue(tag::PixelXDimension, 0);
}
void TCustomExifData::SetPixelXDimension(const TOptionalLong& value) {
    SetPixelDimension(tag::PixelXDimension, u"PixelXDimension", value);
}

TOptionalLong TCustomExifData::PixelYDimension() const {
    return ConstSection(scExif).GetLongValue(tag::PixelYDimension, 0);
}
void TCustomExifData::SetPixelYDimension(const TOptionalLong& value) {
    SetPixelDimension(tag::PixelYDimension, u"PixelYDimension", value);
}

void TCustomExifData::SetPixelDimension(uint16_t id, std::u16string_view xmpName,
                                        const TOptionalLong& value) {
    TExifSection& exif = Section(scExif);
    // A missing value means the tag and its mirror are removed; 0 is an ordinary value and is
    // stored.
    if (value.Missing) {
        exif.Remove(id);
        XMPPacket().RemoveProperty(skExif, xmpName);
        return;
    }
    TExifTag* existing = exif.Find(id);
    // A one-element SHORT stays SHORT while the value fits, so the tag keeps its size: 4000 is
    // written in place, whereas 70000 turns the tag into a LONG.
    if (existing && existing->DataType() == dtShort && existing->ElementCount() == 1 &&
        value.Value >= 0 && value.Value <= 65535) {
        exif.SetWordValue(id, 0, static_cast<uint16_t>(value.Value));
    } else if (existing) {
        // Reached for a value too large for SHORT and for a tag of another type or count; all of
        // them end as a single LONG.
        existing->UpdateData(dtLong, 1, &value.Value);
    } else {
        // A new tag is created as LONG whatever the value, so 4000 is a LONG here but stays a
        // SHORT in a picture that already had one.
        exif.AddTag(id, dtLong, 1)->UpdateData(dtLong, 1, &value.Value);
    }
    XMPPacket().WriteProperty(skExif, xmpName, static_cast<int>(value.Value));
}

} // namespace lumbrel
