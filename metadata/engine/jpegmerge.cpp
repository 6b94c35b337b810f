// Saving a container into a JPEG: the segment merge for streams and files,
// the thumbnail property and copying one container into another.
#include "exifdata.h"
#include "platform/bytes.h"
#include "platform/exceptions.h"
#include "platform/newfile.h"
#include "tagids.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumbrel {

namespace {

constexpr uint16_t kInchesUnit = 2;
constexpr uint16_t kCentimetresUnit = 3;
constexpr int32_t kDefaultDpi = 72;
constexpr uint16_t kCentredPositioning = 1;
constexpr uint16_t kUncalibrated = 0xFFFF;
// The component order is Y Cb Cr.
constexpr std::pair<uint16_t, const char*> kRequiredExifUndefined[] = {
    {kExifVersionTagID, "0230"},
    {kComponentsConfigurationTagID, "\x01\x02\x03\x00"},
    {kFlashpixVersionTagID, "0100"}};

// The payload must fit one segment; checked before the target sees a byte.
void CheckSegmentPayload(TErrorKind tooLarge, int64_t size) {
    if (size > kMaxJPEGSegmentPayload)
        throw EExifException(tooLarge,
                             {std::to_string(size), std::to_string(kMaxJPEGSegmentPayload)});
}

// Copies count bytes from the source's position (nothing for count <= 0:
// CopyFrom would take a count of 0 as "everything").
void CopyBytes(TStream& target, TStream& source, int64_t count) {
    if (count > 0) target.CopyFrom(source, count);
}

// A directory this save makes: it has tags and none of them was read from a
// block (an Exif block without that directory, or a picture without Exif).
bool IsNewDirectory(const TExifSection& section) {
    for (const TExifTag* tag : section)
        if (tag->FileDataOffset() != 0) return false;
    return section.Count() != 0;
}

// An Exif or GPS directory made for a JPEG gets the tags the Exif standard
// requires there: in the Exif directory the versions, the component order,
// an uncalibrated colour space and the pixel size (zero here, set from the
// frame header by the merge); in the GPS directory its version. allNew: the
// picture had no Exif block, so every directory is made now.
void AddRequiredDirectoryTags(TExifSection& exif, TExifSection& gps, bool allNew) {
    if (allNew ? exif.Count() != 0 : IsNewDirectory(exif)) {
        for (const auto& [id, value] : kRequiredExifUndefined)
            if (!exif.Find(id)) exif.AddOrUpdate(id, dtUndefined, 4, value);
        if (!exif.Find(kColorSpaceTagID)) exif.SetWordValue(kColorSpaceTagID, 0, kUncalibrated);
        for (uint16_t id : {kPixelXDimensionTagID, kPixelYDimensionTagID})
            if (!exif.Find(id)) exif.SetWordValue(id, 0, 0);
    }
    if ((allNew ? gps.Count() != 0 : IsNewDirectory(gps)) && !gps.Find(kGPSVersionIDTagID))
        gps.AddOrUpdate(kGPSVersionIDTagID, dtByte, 4, kGPSVersionWritten);
}

// A block made for a picture that had none carries the IFD0 tags the Exif
// standard requires of a JPEG: the resolution of the JFIF header (jfif, its
// APP0 payload) when it gives one in dots per inch or centimetre, else 72
// dpi, and centred chroma.
void AddRequiredIfd0Tags(TExifSection& ifd0, const TMemoryStream* jfif) {
    uint16_t unit = kInchesUnit;
    int32_t x = kDefaultDpi, y = kDefaultDpi;
    if (jfif) {
        const auto* p = jfif->Memory();
        const uint16_t jx = LoadBigEndian16(p + 8);
        const uint16_t jy = LoadBigEndian16(p + 10);
        if ((p[7] == 1 || p[7] == 2) && jx != 0 && jy != 0) {
            unit = p[7] == 1 ? kInchesUnit : kCentimetresUnit;
            x = jx;
            y = jy;
        }
    }
    if (!ifd0.Find(kXResolutionTagID) || !ifd0.Find(kYResolutionTagID) ||
        !ifd0.Find(kResolutionUnitTagID)) {
        ifd0.SetFractionValue(kXResolutionTagID, 0, TExifFraction{x, 1});
        ifd0.SetFractionValue(kYResolutionTagID, 0, TExifFraction{y, 1});
        ifd0.SetWordValue(kResolutionUnitTagID, 0, unit);
    }
    if (!ifd0.Find(kYCbCrPositioningTagID))
        ifd0.SetWordValue(kYCbCrPositioningTagID, 0, kCentredPositioning);
}

// XMP payload of a packet: padding is there to be given up, so a packet that
// grew past the segment sheds its trailing white space before it is refused.
void BuildXmpPayload(TXMPPacket& packet, TMemoryStream& payload) {
    packet.SetHasSegmentHeader(true);
    packet.SaveToStream(payload);
    int64_t size = payload.Size();
    const auto* bytes = payload.Memory();
    while (size > kMaxJPEGSegmentPayload && (bytes[size - 1] == ' ' || bytes[size - 1] == '\t' ||
                                             bytes[size - 1] == '\n' || bytes[size - 1] == '\r'))
        --size;
    payload.SetSize(size);
    CheckSegmentPayload(TErrorKind::XmpPacketTooLarge, payload.Size());
}

// The segment is where a walk found it: fill, marker, length and payload.
bool SegmentStillAt(TCustomMemoryStream& source, IFoundJPEGSegment& segment) {
    TMemoryStream& payload = segment.Data();
    const int64_t fill = segment.FillOffset(), at = segment.MarkerOffset();
    const int64_t size = segment.SegmentSize();
    if (fill < 0 || fill > at || at > source.Size() || size > source.Size() - at ||
        size != payload.Size() + 4)
        return false;
    const uint8_t* p = source.Memory();
    for (int64_t i = fill; i < at; ++i)
        if (p[i] != 0xFF) return false;
    p += at;
    return p[0] == 0xFF && p[1] == segment.Marker() && LoadBigEndian16(p + 2) == size - 2 &&
           (payload.Size() == 0 ||
            std::memcmp(p + 4, payload.Memory(), static_cast<size_t>(payload.Size())) == 0);
}

} // namespace

// ------------------------------------------------------------- head layout

TJPEGMarkers TJpegHeadLayout::Wanted() {
    TJPEGMarkers wanted = kSOFMarkers;
    for (const uint8_t marker : {jmApp0, jmApp1, jmSOS})
        wanted.Include(marker);
    return wanted;
}

void TJpegHeadLayout::Take(const IFoundJPEGSegmentPtr& segment) {
    if (Done) return;
    const uint8_t marker = segment->Marker();
    if (marker == jmSOS) {
        Done = true;
        return;
    }
    TMemoryStream& payload = segment->Data();
    payload.SetPosition(0);
    if (kSOFMarkers.Contains(marker)) {
        if (!Frame && payload.Size() >= 6) Frame = segment;
    } else if (marker == jmApp0) {
        App0.push_back(segment);
        Dropped.push_back(segment);
        if (!Jfif && payload.Size() >= 12 && std::memcmp(payload.Memory(), "JFIF\0", 5) == 0)
            Jfif = &payload;
    } else if (marker == jmApp1) {
        if (!HasExif && HasExifHeader(payload)) {
            HasExif = true;
            Dropped.push_back(segment);
        } else if (!HasXmp && IsXMPSegmentPayload(payload)) {
            HasXmp = true;
            Dropped.push_back(segment);
        }
    }
    payload.SetPosition(0);
}

TJpegHeadLayout TJpegHeadLayout::Walk(TStream& source) {
    TJpegHeadLayout head;
    for (const IFoundJPEGSegmentPtr& segment : ParseJPEGHeader(source, Wanted())) {
        head.Take(segment);
        if (head.Done) break;
    }
    return head;
}

const TJpegHeadLayout* TCustomExifData::ReadLayoutFor(TStream& source) {
    if (&source != readStream_ || source.Position() != readStart_ || source.Size() != readSize_)
        return nullptr;
    auto& memory = *source.AsMemoryStream();
    for (const IFoundJPEGSegmentPtr& segment : readLayout_.Dropped)
        if (!SegmentStillAt(memory, *segment)) return nullptr;
    if (readLayout_.Frame && !SegmentStillAt(memory, *readLayout_.Frame)) return nullptr;
    return &readLayout_;
}

// --------------------------------------------------------------- thumbnail

TJPEGImage& TExifData::Thumbnail() {
    if (!thumbnail_) {
        thumbnail_ = std::make_unique<TJPEGImage>();
        thumbnailDataSize_ = -1;
        thumbnail_->OnChange = [this](TJPEGImage* sender) { ThumbnailChanged(sender); };
    }
    return *thumbnail_;
}

void TExifData::SetThumbnail(const TJPEGImage* image) {
    if (!image) {
        thumbnail_.reset();
        thumbnailDataSize_ = -1;
        return;
    }
    if (image == thumbnail_.get()) return;
    Thumbnail().Assign(*image);
}

void TExifData::ThumbnailChanged(TJPEGImage* sender) {
    thumbnailDataSize_ = -1;
    SetModified(true);
    if (!sender || sender != thumbnail_.get()) return;
    TExifSection& ifd1 = Section(scThumbnail);
    if (!ifd1.Find(kImageWidthTagID) && !ifd1.Find(kImageLengthTagID)) return;
    int width, height;
    try {
        width = sender->Width();
        height = sender->Height();
    } catch (const EInvalidGraphic&) {
        // A thumbnail whose size cannot be read leaves the size tags as read.
        return;
    }
    ifd1.SetWordValue(kImageWidthTagID, 0, static_cast<uint16_t>(width));
    ifd1.SetWordValue(kImageLengthTagID, 0, static_cast<uint16_t>(height));
}

// ------------------------------------------------------------------ assign

void TExifData::Assign(TCustomExifData* source) {
    if (!source) {
        Clear(true);
        return;
    }
    if (source == this) return;
    TOwnerUpdate update(this);
    for (TSectionKind kind : {scMain, scExif, scInterop, scGps, scThumbnail, scMakerNote})
        Section(kind).Assign(source->Sections(kind));
    if (auto* other = dynamic_cast<TExifData*>(source))
        SetThumbnail(other->ThumbnailIfAny());
    else if (Section(scThumbnail).Count() == 0)
        thumbnail_.reset();
}

// ------------------------------------------------------------------- merge

void TExifData::SetPixelDimensionsFromSOF(uint32_t width, uint32_t height) {
    // Through the properties, so the XMP mirrors follow.
    SetPixelXDimension(TOptionalLong(static_cast<int64_t>(width)));
    SetPixelYDimension(TOptionalLong(static_cast<int64_t>(height)));
}

void TExifData::MergeIntoJpegStream(TStream& source, TStream& target) {
    if (!HasJPEGHeader(source)) throw EInvalidJPEGHeader();
    const int64_t start = source.Position();
    TJpegHeadLayout walked;
    const TJpegHeadLayout* recorded = ReadLayoutFor(source);
    if (!recorded) walked = TJpegHeadLayout::Walk(source);
    const TJpegHeadLayout& head = recorded ? *recorded : walked;
    // Everything that can fail is done before the target sees a byte: the
    // segment walk, the new payloads and their size checks.
    if (!IsEmpty()) AddRequiredTags(head.HasExif, head.Jfif);
    if (head.Frame) {
        TMemoryStream& frame = head.Frame->Data();
        SetPixelDimensionsIfRecorded(SOFImageWidth(frame), SOFImageHeight(frame));
    }
    TMemoryStream exifPayload;
    const bool writeExif = !IsEmpty();
    if (writeExif) {
        SaveToStream(exifPayload);
        CheckSegmentPayload(TErrorKind::ExifBlockTooLarge, exifPayload.Size());
    }
    // A segment not parsed, or one that could not be, goes as it was read.
    const IFoundJPEGSegmentPtr pendingXMP =
        PendingXMPSegment() ? PendingXMPSegment() : UnreadableXMPSegment();
    TMemoryStream xmpPayload;
    const bool writeNewXMP = !pendingXMP && !XMPPacket().IsEmpty();
    if (writeNewXMP) BuildXmpPayload(XMPPacket(), xmpPayload);

    // The new head is grown once: what is written here, and as much again
    // for image data that a caller may append (a small picture's).
    if (auto* memory = dynamic_cast<TMemoryStream*>(&target)) {
        const int64_t written = memory->Position() + (source.Size() - start) + exifPayload.Size() +
                                xmpPayload.Size() + 64;
        memory->Reserve(written + written / 2);
    }
    // The new head: SOI, the APP0s, the Exif, the XMP.
    const uint8_t soi[2] = {0xFF, jmSOI};
    target.WriteBuffer(soi, 2);
    for (const IFoundJPEGSegmentPtr& segment : head.App0)
        WriteJPEGSegment(target, *segment);
    if (writeExif) WriteJPEGSegment(target, jmApp1, exifPayload);
    if (pendingXMP)
        WriteJPEGSegment(target, *pendingXMP);
    else if (writeNewXMP)
        WriteJPEGSegment(target, jmApp1, xmpPayload);
    // Then every other byte of the source as it was. A dropped segment goes
    // with the fill bytes before its marker: kept, they could join what
    // follows into a marker that was not there.
    source.SetPosition(start + 2);
    for (const IFoundJPEGSegmentPtr& segment : head.Dropped) {
        CopyBytes(target, source, segment->FillOffset() - source.Position());
        source.SetPosition(segment->MarkerOffset() + segment->SegmentSize());
    }
    CopyBytes(target, source, source.Size() - source.Position());
    target.SetSize(target.Position());
}

// A picture without Exif gets a fresh block, and a directory made in an
// existing block is new too: each carries the tags the Exif standard
// requires of a JPEG.
void TExifData::AddRequiredTags(bool hadExif, const TMemoryStream* jfif) {
    if (!hadExif) AddRequiredIfd0Tags(Section(scMain), jfif);
    AddRequiredDirectoryTags(Section(scExif), Section(scGps), !hadExif);
}

// The frame size, only for a picture that records it.
void TExifData::SetPixelDimensionsIfRecorded(uint32_t width, uint32_t height) {
    const TExifSection& exif = Section(scExif);
    if (exif.Find(kPixelXDimensionTagID) || exif.Find(kPixelYDimensionTagID))
        SetPixelDimensionsFromSOF(width, height);
}

void TExifData::MergeIntoJpegFile(const std::string& fileName) {
    TMemoryStream source;
    source.LoadFromFile(fileName);
    if (!HasJPEGHeader(source)) throw EInvalidJPEGHeader();
    TMemoryStream target;
    MergeIntoJpegStream(source, target);
    ReplaceFileContents(fileName, {reinterpret_cast<const char*>(target.Memory()),
                                   static_cast<size_t>(target.Size())});
}

} // namespace lumbrel
