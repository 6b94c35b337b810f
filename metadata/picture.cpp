#include "metadata/picture.h"

#include "exifdata.h"
#include "tagids.h"
#include "xmppacket.h"

#include "platform/jpegimage.h"
#include "platform/unicode.h"

namespace lumbrel {

namespace {
struct TDateTag {
    TSectionKind Section;
    uint16_t ID;
};
constexpr TDateTag kCaptureDateTags[] = {
    {scExif, kDateTimeOriginalTagID},
    {scExif, kDateTimeDigitizedTagID},
    {scMain, kDateTimeTagID},
};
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
TPictureMetadata::~TPictureMetadata() = default;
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
int TPictureMetadata::Orientation() const {
    return static_cast<int>(data_->Orientation());
}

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
        if (f.Denominator == 0) return std::nullopt;
        *parts[i] = static_cast<uint32_t>(f.Numerator) / static_cast<uint32_t>(f.Denominator);
    }
    return stamp;
}

std::vector<uint8_t> TPictureMetadata::EmbeddedThumbnail() const {
    TJPEGImage* thumbnail = data_->ThumbnailIfAny();
    if (!thumbnail || thumbnail->Empty()) return {};
    return thumbnail->Bytes();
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
        if (!packet.FindSchema(date.Schema, schema) || !schema->FindProperty(date.Name, property) ||
            property->Kind() != pkSimple)
            continue;
        if (const auto edited = xmpDate(Utf16ToUtf8(property->Value())))
            property->WriteValue(Utf8ToUtf16(*edited));
    }
}

void TPictureMetadata::MergeInto(TStream& head, TStream& target) {
    data_->MergeIntoJpegStream(head, target);
}

} // namespace lumbrel
