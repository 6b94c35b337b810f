/*
 * Holds one picture's Exif and XMP in a TExifData and puts a small set of reads and edits in front
 * of it. A read, from a file or from a head, fills that object; the getters then answer from it,
 * and the setters change it in memory. MergeInto writes the result, so edits belong between the
 * read and the merge. Exif and XMP can hold the same value, and the edits keep the two in step
 * where the packet can be read.
 */
#include "metadata/picture.h"

#include "copytags.h"
#include "exifdata.h"
#include "tagaccess.h"
#include "tagids.h"
#include "xmppacket.h"

#include "platform/jpegimage.h"
#include "platform/unicode.h"

#include <algorithm>

namespace lumbrel {

namespace {
// An Exif date is found by its directory as well as its number: DateTime sits in the main
// directory, the other two in the Exif one.
struct TDateTag {
    TSectionKind Section;
    uint16_t ID;
};
constexpr TDateTag kCaptureDateTags[] = {
    {scExif, kDateTimeOriginalTagID},
    {scExif, kDateTimeDigitizedTagID},
    {scMain, kDateTimeTagID},
};
// Name views a string literal, which lives as long as the program, so the table owns no text.
struct TXmpDate {
    TXMPSchemaKind Schema;
    std::u16string_view Name;
};
constexpr TXmpDate kCaptureXmpDates[] = {
    {skExif, u"DateTimeOriginal"}, {skExif, u"DateTimeDigitized"}, {skTIFF, u"DateTime"},
    {skXMPBasic, u"CreateDate"},   {skXMPBasic, u"ModifyDate"},    {skPhotoshop, u"DateCreated"},
};
} // namespace

TPictureMetadata::TPictureMetadata() : data_(std::make_unique<TExifData>()) {}
// Defined here, where TExifData is a complete type: the header just declares it, and unique_ptr
// cannot delete an incomplete type.
TPictureMetadata::~TPictureMetadata() = default;
// The moved-from object is left with a null data_, and the methods use data_ unchecked: afterwards
// it may be destroyed or assigned to, nothing else.
TPictureMetadata::TPictureMetadata(TPictureMetadata&&) noexcept = default;
TPictureMetadata& TPictureMetadata::operator=(TPictureMetadata&&) noexcept = default;

void TPictureMetadata::ReadFromFile(const std::string& path) {
    data_->ReadFromJpegFile(path);
}
void TPictureMetadata::ReadFromHead(TStream& head) {
    data_->ReadFromJpegStream(head);
}

std::string TPictureMetadata::CameraMake() const {
    return data_->CameraMake();
}
std::string TPictureMetadata::CameraModel() const {
    return data_->CameraModel();
}
std::u16string TPictureMetadata::Author() const {
    return data_->Author();
}
std::u16string TPictureMetadata::Comments() const {
    return data_->Comments();
}
TDateTime TPictureMetadata::DateTimeOriginal() const {
    return data_->DateTimeOriginal();
}
std::string TPictureMetadata::CaptureSubSeconds() const {
    return data_->SubsecTimeOriginal();
}
bool TPictureMetadata::HeightAfterScan() const {
    return data_->FrameHeight() == 0;
}
int TPictureMetadata::Orientation() const {
    return static_cast<int>(data_->Orientation());
}

// The result has two entries whatever the picture holds, so an index tells which tag a text came
// from.
std::vector<std::string> TPictureMetadata::CaptureOffsetTexts() const {
    const TExifSection& exif = (*data_)[scExif];
    return {exif.GetStringValue(kOffsetTimeOriginalTagID), exif.GetStringValue(kOffsetTimeTagID)};
}

std::optional<TGpsStamp> TPictureMetadata::GpsStamp() const {
    const TExifSection& gps = (*data_)[scGps];
    TGpsStamp stamp;
    if (!gps.TryGetStringValue(kGPSDateStampTagID, stamp.Date)) return std::nullopt;
    const TExifTag* time = gps.Find(kGPSTimeStampTagID);
    if (!time || time->DataType() != dtRational || time->ElementCount() < 3) return std::nullopt;
    uint32_t* parts[] = {&stamp.Hour, &stamp.Minute, &stamp.Second};
    for (int i = 0; i < 3; ++i) {
        const TExifFraction f = gps.GetFractionValue(kGPSTimeStampTagID, i);
        // One part without a usable value voids the whole stamp, rather than passing for a zero
        // hour, minute or second. The division after it drops fractions: seconds of 3050/100 give
        // 30.
        if (f.Denominator == 0) return std::nullopt;
        *parts[i] = static_cast<uint32_t>(f.Numerator) / static_cast<uint32_t>(f.Denominator);
    }
    return stamp;
}

// A missing thumbnail and one without data give the same empty vector.
std::vector<uint8_t> TPictureMetadata::EmbeddedThumbnail() const {
    TJPEGImage* thumbnail = data_->ThumbnailIfAny();
    if (!thumbnail || thumbnail->Empty()) return {};
    return thumbnail->Bytes();
}

bool TPictureMetadata::HasGpsPosition() const {
    const TExifSection& gps = (*data_)[scGps];
    // Tests the first rational alone, the degrees: a tag that is there but holds a missing value
    // is no position.
    const auto complete = [&](uint16_t id) {
        const TExifTag* tag = gps.Find(id);
        return tag && tag->DataType() == dtRational && tag->ElementCount() >= 1 &&
               !gps.GetFractionValue(id, 0).IsMissing();
    };
    // Exif needs both coordinates; a lone latitude falls through to the XMP test.
    if (complete(kGPSLatitudeTagID) && complete(kGPSLongitudeTagID)) return true;
    return HasXMPProperty(data_->XMPPacket(), skExif, u"GPSLatitude");
}

void TPictureMetadata::SetAuthor(const std::u16string& author) {
    data_->SetAuthor(author);
}
void TPictureMetadata::SetComments(const std::u16string& comments) {
    data_->SetComments(comments);
}
void TPictureMetadata::EnsureAuthorAndCommentsInCommonTags() {
    data_->EnsureAuthorAndCommentsInCommonTags();
}

// Edits dates that are there and creates none: an absent tag is skipped, and a callback that
// returns nullopt leaves its text alone. A callback adding one hour turns "2024:05:01 10:20:30"
// into "2024:05:01 11:20:30" in each Exif tag that holds it.
void TPictureMetadata::EditCaptureDates(const TDateEdit& exifDate, const TDateEdit& xmpDate) {
    for (const TDateTag& tag : kCaptureDateTags) {
        TExifSection& section = (*data_)[tag.Section];
        std::string text;
        if (!section.TryGetStringValue(tag.ID, text)) continue;
        if (const auto edited = exifDate(text)) section.SetStringValue(tag.ID, *edited);
    }
    // A packet that could not be read is copied as it was.
    if (!data_->PendingXMPSegment() && data_->XMPPacket().IsEmpty()) return;
    TXMPPacket& packet = data_->XMPPacket();
    for (const TXmpDate& date : kCaptureXmpDates) {
        TXMPSchema* schema = nullptr;
        TXMPProperty* property = nullptr;
        // The order of the tests matters: schema is null until FindSchema succeeds, and property
        // until FindProperty does. A property that is not simple has no single text to offer.
        if (!packet.FindSchema(date.Schema, schema) || !schema->FindProperty(date.Name, property) ||
            property->Kind() != pkSimple)
            continue;
        if (const auto edited = xmpDate(Utf16ToUtf8(property->Value())))
            property->WriteValue(Utf8ToUtf16(*edited));
    }
}

namespace {
// Text with nothing to read (a camera's blank-filled owner fields).
bool IsBlank(std::string_view text) {
    // The cast keeps bytes above 0x7F as text; where char is signed they would be negative and
    // count as blank. An empty text is blank too.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The items of an XPKeywords text, "a;b;c", each trimmed.
std::vector<std::u16string> KeywordItems(std::u16string_view text) {
    std::vector<std::u16string> items;
    const auto blank = [](char16_t c) { return c <= u' '; };
    // Ends because start becomes size + 1 after the last item. In "a; b;" the last pass begins at
    // the end of the text and finds an empty item, which is dropped, leaving "a" and "b".
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(u';', start);
        if (end == std::u16string_view::npos) end = text.size();
        std::u16string_view item = text.substr(start, end - start);
        while (!item.empty() && blank(item.front()))
            item.remove_prefix(1);
        while (!item.empty() && blank(item.back()))
            item.remove_suffix(1);
        if (!item.empty()) items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

// The words XPKeywords lacks, added behind what it holds.
void AddKeywords(TExifSection& main, const std::vector<std::u16string>& words) {
    const std::u16string had = main.GetWideStringValue(kXPKeywordsTagID);
    std::vector<std::u16string> items = KeywordItems(had);
    const size_t before = items.size();
    for (const std::u16string& word : words)
        if (std::find(items.begin(), items.end(), word) == items.end()) items.push_back(word);
    // With no new word the tag keeps its exact text, spacing included. Otherwise it is rebuilt
    // from the trimmed items: "a; b;;c" with the words b and d becomes "a;b;c;d". A word given
    // twice is added once, since the search also covers those just added.
    if (items.size() == before && !had.empty()) return;
    std::u16string joined;
    for (const std::u16string& item : items)
        joined += (joined.empty() ? u"" : u";") + item;
    main.SetWideStringValue(kXPKeywordsTagID, joined);
}
} // namespace

void TPictureMetadata::ApplyCopyTags(const TCopyTags& tags) {
    if (tags.Empty()) return;
    TExifData& data = *data_;
    TExifSection& main = data[scMain];
    TXMPPacket& packet = data.XMPPacket();
    // A packet that could not be read is copied as it was: the Exif part is
    // written alone.
    const bool xmp = !data.UnreadableXMPSegment();
    TCopyTags xmpTags = tags;
    if (!tags.Copyright.empty()) {
        const bool own = !IsBlank(main.GetStringValue(kCopyrightTagID)) ||
                         (xmp && HasXMPText(packet, skDublinCore, u"rights"));
        if (own && !tags.ReplaceCopyright) {
            xmpTags.Copyright.clear();
        } else if (IsAsciiText(tags.Copyright)) {
            main.SetStringValue(kCopyrightTagID,
                                std::string(tags.Copyright.begin(), tags.Copyright.end()));
        } else {
            // Exif text is ASCII: an older copyright there would contradict the XMP one.
            main.Remove(kCopyrightTagID);
        }
        xmpTags.ReplaceCopyright = true;
    }
    if (!tags.Keywords.empty()) AddKeywords(main, tags.Keywords);
    if (xmp) WriteCopyTagsXMP(packet, xmpTags);
}

void TPictureMetadata::SetGpsPosition(const TGeoPosition& position) {
    TExifData& data = *data_;
    TExifSection& gps = data[scGps];
    const TExifTag* version = gps.Find(kGPSVersionIDTagID);
    // A version of the wrong type or length is replaced; a well-formed one stays, whatever its
    // number.
    if (!version || version->DataType() != dtByte || version->ElementCount() != 4)
        gps.AddOrUpdate(kGPSVersionIDTagID, dtByte, 4, kGPSVersionWritten);
    // Latitude and longitude are set whatever the directory holds; a caller that must keep a
    // picture's own position asks HasGpsPosition first.
    data.GPSLatitude().SetDegrees(position.Latitude);
    data.GPSLongitude().SetDegrees(position.Longitude);
    // Tests whether an altitude was given, not its value: 0 metres is written.
    if (position.Altitude && !gps.Find(kGPSAltitudeTagID)) data.SetGPSAltitude(*position.Altitude);
    // Both stamps must be absent: filling in one beside an existing other would join a date and a
    // time from two different instants.
    if (!gps.Find(kGPSDateStampTagID) && !gps.Find(kGPSTimeStampTagID))
        data.SetGPSDateTimeUTC(UnixSecondsToDateTime(position.UtcSeconds));
    if (IsBlank(data.GPSMapDatum())) data.SetGPSMapDatum("WGS-84");
    // The mirrors above only update what the packet has; a packet that
    // could not be read is copied as it was.
    TXMPPacket& packet = data.XMPPacket();
    if (!data.UnreadableXMPSegment()) WriteGeoPositionXMP(packet, position);
}

// The head is needed again here because the bytes that are not replaced are copied from it.
void TPictureMetadata::MergeInto(TStream& head, TStream& target) {
    data_->MergeIntoJpegStream(head, target);
}

} // namespace lumbrel
