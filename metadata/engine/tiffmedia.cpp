// Capture fields of TIFF-based RAW files, of a JPEG and of Fujifilm RAF.
// Only the directory entries and the few values needed are read: a RAW's
// other values (maker notes, private blocks) can be megabytes.
#include "mediareaders.h"

#include "byteorder.h"
#include "exifdata.h"
#include "tagids.h"
#include "tiffreader.h"

#include "platform/datetext.h"
#include "platform/exceptions.h"
#include "platform/format.h"

#include <algorithm>
#include <set>

namespace lumbrel {

namespace {

// Tags found only here: where RAW files keep their JPEG previews.
constexpr uint16_t kNewSubfileTypeID = 0x00FE;
constexpr uint16_t kStripOffsetsID = 0x0111;
constexpr uint16_t kStripByteCountsID = 0x0117;
constexpr uint16_t kSubIFDsID = 0x014A;
constexpr uint16_t kPanasonicJpgFromRawID = 0x002E;

// Besides 42: Panasonic RW2 and Olympus ORF ("RO", "RS" as written in
// either order).
constexpr uint16_t kTiffMagics[] = {42, 0x55, 0x4F52, 0x5352};
// Text values longer than this are not a make, model or date.
constexpr int32_t kMaxTextValue = 256;
// SubIFDs followed for a preview.
constexpr int kMaxSubDirectories = 8;

// An ASCII value up to its first NUL, trailing blanks dropped; empty when
// absent or not text.
std::string TextValue(const TTiffInfo& info, const TTiffDirectory& dir, uint16_t id) {
    const TTiffDirectoryEntry* entry = FindEntry(dir, id);
    if (!entry || entry->DataType != dtAscii || entry->ElementCount <= 0 ||
        entry->ElementCount > kMaxTextValue)
        return {};
    const std::vector<uint8_t> bytes =
        ReadMediaBytes(*info.Stream, info.Base + entry->DataOffset, entry->ElementCount);
    std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The capture time from the text of an Exif tag, whichever way it is read.
// A file may hold it twice (CR3's CMT1 and CMT2, a RAW's Exif directory and
// IFD0): a good one clears what a malformed one said, and a malformed one
// leaves a good one read before it as it was.
template <typename TTextOf> void TakeCaptureTime(const TTextOf& textOf, TMediaInfo& out) {
    const std::string text = textOf(kDateTimeOriginalTagID);
    if (text.empty()) return;
    const std::string subSeconds = textOf(kSubsecTimeOriginalTagID);
    TDateTime time;
    if (!ParseExifDateTime(text, subSeconds, time) || time < 1) {
        if (out.TimeSource == msNone) out.Problem = "Malformed capture time \"" + text + "\"";
        return;
    }
    out.Problem.clear();
    out.TimeSource = msExif;
    out.CaptureTime = time;
    out.CaptureText = text;
    out.SubSeconds = subSeconds;
    out.OffsetText = textOf(kOffsetTimeOriginalTagID);
    if (out.OffsetText.empty()) out.OffsetText = textOf(kOffsetTimeTagID);
}

// The capture time from an Exif directory.
void TakeCaptureTime(const TTiffInfo& info, const TTiffDirectory& exif, TMediaInfo& out) {
    TakeCaptureTime([&](uint16_t tag) { return TextValue(info, exif, tag); }, out);
}

struct TPreview {
    int64_t Offset = 0, Length = 0;
};

// A JPEG of the directory (JpgFromRaw, a JPEG strip of a preview, RW2's
// embedded JPEG) when its bytes start like one.
void ConsiderPreview(const TTiffInfo& info, const TTiffDirectory& dir, bool mainImage,
                     TPreview& best) {
    const int64_t size = info.Stream->Size();
    const auto consider = [&](int64_t offset, int64_t length) {
        const int64_t at = info.Base + offset;
        if (length < 4 || length <= best.Length || at < 0 || at > size || size - at < length)
            return;
        const std::vector<uint8_t> head = ReadMediaBytes(*info.Stream, at, 3);
        if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) best = {at, length};
    };
    uint32_t start, length;
    if (NumberValue(info, dir, kPreviewStartTagID, start) &&
        NumberValue(info, dir, kPreviewLengthTagID, length))
        consider(start, length);
    if (const TTiffDirectoryEntry* embedded = FindEntry(dir, kPanasonicJpgFromRawID))
        if (embedded->DataType == dtUndefined && embedded->DataSize() > 4)
            consider(embedded->DataOffset, embedded->DataSize());
    // A single JPEG strip: IFD0 of CR2, or a reduced-resolution image.
    uint32_t compression = 0, subfile = 0;
    NumberValue(info, dir, kCompressionTagID, compression);
    NumberValue(info, dir, kNewSubfileTypeID, subfile);
    const TTiffDirectoryEntry* strips = FindEntry(dir, kStripOffsetsID);
    if (strips && strips->ElementCount == 1 && (compression == 6 || compression == 7) &&
        (subfile == 1 || (mainImage && compression == 6)) &&
        NumberValue(info, dir, kStripOffsetsID, start) &&
        NumberValue(info, dir, kStripByteCountsID, length))
        consider(start, length);
}

void FindPreview(const TTiffInfo& info, const TTiffDirectory& ifd0, TMediaInfo& out) {
    TPreview best;
    ConsiderPreview(info, ifd0, true, best);
    std::set<int64_t> visited{ifd0.Offset};
    const auto visit = [&](int64_t offset) {
        if (!visited.insert(offset).second) return;
        const TTiffDirectory dir = LoadDirectory(info, offset);
        if (!dir.LoadErrors.Contains(leBadOffset)) ConsiderPreview(info, dir, false, best);
    };
    if (const TTiffDirectoryEntry* subs = FindEntry(ifd0, kSubIFDsID))
        for (int32_t i = 0; i < std::min(subs->ElementCount, kMaxSubDirectories); ++i) {
            uint32_t offset;
            if (NumberValue(info, ifd0, kSubIFDsID, offset, i)) visit(offset);
        }
    // IFD1.
    const int64_t next =
        info.Base + ifd0.Offset + 2 + 12 * static_cast<int64_t>(ifd0.Entries.size());
    if (!ifd0.LoadErrors.Contains(leBadCount) && next >= 0 && next <= info.Stream->Size() - 4) {
        const std::vector<uint8_t> bytes = ReadMediaBytes(*info.Stream, next, 4);
        TUserMemoryStream in(bytes.data(), 4);
        const uint32_t offset = ReadLongWord(in, info.ByteOrder);
        if (offset != 0) visit(offset);
    }
    out.PreviewOffset = best.Offset;
    out.PreviewLength = best.Length;
}

} // namespace

void ReadTiffCaptureFields(TStream& stream, int64_t base, TMediaInfo& out, bool ifd0IsExif,
                           bool findPreview) {
    TTiffInfo info;
    info.Stream = &stream;
    info.Base = base;
    const std::vector<uint8_t> header = ReadMediaBytes(stream, base, 8);
    if (header[0] == 'I' && header[1] == 'I')
        info.ByteOrder = boLittleEndian;
    else if (header[0] == 'M' && header[1] == 'M')
        info.ByteOrder = boBigEndian;
    else
        throw EInvalidTiffData();
    TUserMemoryStream in(header.data(), 8);
    in.SetPosition(2);
    const uint16_t magic = ReadWord(in, info.ByteOrder);
    if (std::find(std::begin(kTiffMagics), std::end(kTiffMagics), magic) == std::end(kTiffMagics))
        throw EInvalidTiffData();
    const uint32_t ifd0Offset = ReadLongWord(in, info.ByteOrder);
    const TTiffDirectory ifd0 = LoadDirectory(info, ifd0Offset);
    if (ifd0.LoadErrors.Contains(leBadOffset) || ifd0.Entries.empty()) throw EInvalidTiffData();

    if (ifd0IsExif) {
        TakeCaptureTime(info, ifd0, out);
        return;
    }
    out.Make = TextValue(info, ifd0, kMakeTagID);
    out.Model = TextValue(info, ifd0, kModelTagID);
    uint32_t gpsOffset = 0;
    out.HasGpsDirectory = NumberValue(info, ifd0, kGPSPointerTagID, gpsOffset) && gpsOffset != 0;
    uint32_t exifOffset;
    if (NumberValue(info, ifd0, kExifPointerTagID, exifOffset) && exifOffset != ifd0Offset) {
        const TTiffDirectory exif = LoadDirectory(info, exifOffset);
        if (!exif.LoadErrors.Contains(leBadOffset)) TakeCaptureTime(info, exif, out);
    }
    // Some RAW writers keep the capture time in IFD0.
    if (out.TimeSource == msNone) TakeCaptureTime(info, ifd0, out);
    if (findPreview) {
        // A damaged preview directory costs the preview, not the time.
        try {
            FindPreview(info, ifd0, out);
        } catch (const Exception&) {
            out.PreviewOffset = out.PreviewLength = 0;
        }
    }
}

void ReadJpegCaptureFields(TStream& stream, TMediaInfo& out) {
    TExifData data;
    data.ReadFromJpegStream(stream);
    out.Make = data.CameraMake();
    out.Model = data.CameraModel();
    const TExifSection& exif = data[scExif];
    TakeCaptureTime([&](uint16_t tag) { return exif.GetStringValue(tag); }, out);
}

void ReadRafFields(TStream& stream, TMediaInfo& out) {
    // Big-endian offset and length of the embedded JPEG at bytes 84 and 88.
    const std::vector<uint8_t> pointer = ReadMediaBytes(stream, 84, 8);
    TUserMemoryStream in(pointer.data(), 8);
    const int64_t offset = ReadLongWord(in, boBigEndian);
    const int64_t length = ReadLongWord(in, boBigEndian);
    const int64_t size = stream.Size();
    if (length < 4 || offset < 92 || offset > size || size - offset < length)
        throw EInvalidJPEGHeader();
    // The head of the JPEG is all its Exif needs.
    const std::vector<uint8_t> jpeg =
        ReadMediaBytes(stream, offset, std::min<int64_t>(length, 256 << 10));
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw EInvalidJPEGHeader();
    out.PreviewOffset = offset;
    out.PreviewLength = length;
    TUserMemoryStream head(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    ReadJpegCaptureFields(head, out);
}

} // namespace lumbrel
