// The Exif block writer: sizing the directories, keeping a maker note where
// the camera put it, fitting the thumbnail and writing the TIFF structure in
// the container's byte order.
#include "metadata/exifdata.h"
#include "metadata/tagids.h"
#include "metadata/tiffreader.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace lumbrel {

namespace {

constexpr uint16_t kJpegCompression = 6;
// Bytes of the TIFF header; a kept maker note cannot start inside it.
constexpr int64_t kTiffHeaderSize = 8;

// TIFF wants every value and directory to start on a word boundary: an odd
// length is followed by one zero byte.
constexpr int64_t WordAligned(int64_t size) {
    return size + (size & 1);
}

// Where one directory goes; sizes in bytes, offsets from the TIFF header.
struct TSectionLayout {
    int64_t DirOffset = 0;
    int64_t DirSize = 0; // 0: not written
    int64_t ValuesSize = 0;
    int64_t End() const { return DirOffset + DirSize + ValuesSize; }
};

// The pointer tag that links to each kind of section (0: none).
constexpr std::array<uint16_t, 7> kPointerTagOf = {
    0, 0, kExifPointerTagID, kInteropPointerTagID, kGPSPointerTagID, kThumbnailOffsetTagID, 0};

constexpr std::array<TSectionKind, 5> kWrittenKinds = {scMain, scExif, scInterop, scGps,
                                                       scThumbnail};

int RoundHalfEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// The block being built: a zero-filled buffer, so gaps read as zeros.
class TBlockBuffer {
public:
    TBlockBuffer(int64_t tiffSize, TByteOrder order)
        : bytes_(static_cast<size_t>(6 + tiffSize), 0), order_(order) {}

    void Put16(int64_t at, uint16_t v) {
        uint8_t* p = At(at);
        if (order_ == boBigEndian) {
            p[0] = static_cast<uint8_t>(v >> 8);
            p[1] = static_cast<uint8_t>(v);
        } else {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }
    }
    void Put32(int64_t at, uint32_t v) {
        uint8_t* p = At(at);
        for (int i = 0; i < 4; ++i) {
            const int shift = order_ == boBigEndian ? 8 * (3 - i) : 8 * i;
            p[i] = static_cast<uint8_t>(v >> shift);
        }
    }
    void PutRaw(int64_t at, const void* data, int64_t size) {
        if (size > 0) std::memcpy(At(at), data, static_cast<size_t>(size));
    }
    // A tag's value, held in host order, stored element by element in the
    // block's order.
    void PutValue(int64_t at, const TExifTag& tag) {
        const int64_t size = tag.DataSize();
        PutRaw(at, tag.Data(), size);
        const bool swap = (order_ == boBigEndian) != (std::endian::native == std::endian::big);
        if (!swap) return;
        // RATIONAL halves, FLOAT and DOUBLE are swapped as whole units.
        int unit = TagDataTypeSize(tag.DataType());
        if (tag.DataType() == dtRational || tag.DataType() == dtSRational) unit = 4;
        if (unit <= 1) return;
        uint8_t* p = At(at);
        for (int64_t i = 0; i + unit <= size; i += unit)
            std::reverse(p + i, p + i + unit);
    }
    // Offsets count from the TIFF header, after the 6-byte Exif header.
    uint8_t* At(int64_t tiffOffset) { return bytes_.data() + 6 + tiffOffset; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    TByteOrder order_;
};

} // namespace

TFitSize FitWithin(int width, int height, int maxWidth, int maxHeight) {
    if (width == 0 || height == 0) return {};
    const double ratio = static_cast<double>(width) / height;
    TFitSize r;
    if (height < width) {
        r.Width = maxWidth;
        r.Height = RoundHalfEven(maxWidth / ratio);
        if (r.Height > maxHeight) {
            r.Height = maxHeight;
            r.Width = RoundHalfEven(ratio * maxHeight);
        }
    } else {
        r.Height = maxHeight;
        r.Width = RoundHalfEven(ratio * maxHeight);
        if (r.Width > maxWidth) {
            r.Width = maxWidth;
            r.Height = RoundHalfEven(maxWidth / ratio);
        }
    }
    return r;
}

void TExifData::RemovePaddingTags() {
    for (TSectionKind kind : {scMain, scExif, scInterop, scGps, scThumbnail, scMakerNote})
        Sections(kind)->RemovePaddingTag();
}

void TExifData::ShrinkThumbnail() {
    TJPEGImage* image = ThumbnailIfAny();
    if (!image || image->Empty()) return;
    const int width = image->Width(), height = image->Height();
    if (width <= kThumbnailMaxWidth && height <= kThumbnailMaxHeight) return;
    const TFitSize size = FitWithin(width, height, kThumbnailMaxWidth, kThumbnailMaxHeight);
    image->Resize(std::max(size.Width, 1), std::max(size.Height, 1));
}

void TExifData::SaveToStream(TStream& stream) {
    if (RemovePaddingTagsOnSave()) RemovePaddingTags();
    const int64_t start = stream.Position();
    std::array<TSectionLayout, 7> layout{};

    // Gives K exactly the pointer tags of the linked sections that will be
    // written, then measures it.
    auto sizeSection = [&](TSectionKind kind, std::initializer_list<TSectionKind> links) {
        TExifSection& section = Section(kind);
        for (TSectionKind linked : links) {
            const uint16_t id = kPointerTagOf[linked];
            if (layout[linked].DirSize != 0 || linked == kind) {
                TExifTag* tag = section.Find(id);
                if (!tag)
                    section.AddTag(id, dtLong, 1);
                else if (tag->DataType() != dtLong || tag->ElementCount() != 1)
                    tag->UpdateData(dtLong, 1, nullptr);
            } else {
                section.Remove(id);
            }
        }
        if (kind != scMain && section.Count() == 0) return;
        if (section.Count() > std::numeric_limits<uint16_t>::max())
            throw EExifException("Too many tags in one directory to write: " +
                                 std::to_string(section.Count()));
        TSectionLayout& l = layout[kind];
        l.ValuesSize = 0;
        for (const TExifTag* tag : section)
            if (tag->DataSize() > 4) l.ValuesSize += WordAligned(tag->DataSize());
        l.DirSize = 12 * int64_t{section.Count()} + 6;
    };

    sizeSection(scInterop, {});
    sizeSection(scGps, {});

    // The maker note stays where the camera put it, so that offsets inside
    // it that count from the TIFF header stay right. One that grew, or that
    // would start inside the header, is written like any other value.
    TExifTag* makerNote = Section(scExif).Find(kMakerNoteTagID);
    bool keepMakerNote = makerNote && makerNote->FileDataOffset() != 0 &&
                         makerNote->DataSize() > 4 &&
                         makerNote->DataSize() <= makerNote->InitialDataSize();
    int64_t makerNotePos = keepMakerNote ? makerNote->FileDataOffset() : 0;
    if (keepMakerNote) {
        TExifTag* schema = Section(scExif).Find(kOffsetSchemaTagID);
        if (schema && schema->DataType() == dtSLong && schema->ElementCount() == 1) {
            int32_t shift;
            std::memcpy(&shift, schema->Data(), 4);
            const int64_t moved = makerNotePos - shift;
            // A schema that would put the note outside the block it came
            // from is no schema: the note goes with the other values.
            if (moved >= kTiffHeaderSize && moved + makerNote->DataSize() > SourceTiffSize()) {
                keepMakerNote = false;
            } else if (moved > 6 && moved >= kTiffHeaderSize) {
                makerNotePos = moved;
                const int32_t zero = 0;
                schema->UpdateData(dtSLong, 1, &zero);
            }
        }
        keepMakerNote = keepMakerNote && makerNotePos >= kTiffHeaderSize;
    }
    const int64_t makerNoteSize = keepMakerNote ? makerNote->DataSize() : 0;
    // What the note's own directories reach past its count moves with it.
    const TMakerNoteTail& tail = MakerNoteTail();
    const bool keepTail = keepMakerNote && !tail.Bytes.empty() &&
                          tail.Offset == makerNote->FileDataOffset() &&
                          tail.Count == makerNote->InitialDataSize();
    const int64_t tailSize = keepTail ? static_cast<int64_t>(tail.Bytes.size()) : 0;
    const int64_t makerNoteRoom = keepMakerNote ? makerNote->InitialDataSize() + tailSize : 0;
    const int64_t makerNoteEnd = keepTail ? makerNoteRoom : makerNoteSize;

    sizeSection(scExif, {scInterop});
    if (keepMakerNote) layout[scExif].ValuesSize -= WordAligned(makerNoteSize);

    TMemoryStream thumbnail;
    TJPEGImage* image = ThumbnailIfAny();
    if (image && !image->Empty()) {
        image->SaveToStream(thumbnail);
        thumbnail.SetPosition(0);
        thumbnail.SetSize(GetJPEGDataSize(thumbnail));
        if (thumbnail.Size() > kMaxThumbnailBytes) {
            thumbnail.Clear();
            const bool withinBounds =
                image->Width() <= kThumbnailMaxWidth && image->Height() <= kThumbnailMaxHeight;
            ShrinkThumbnail();
            // Already small enough in pixels: decode and encode anew, which
            // drops whatever made it so long.
            if (withinBounds) image->Resize(image->Width(), image->Height());
            if (image->CompressionQuality() > kThumbnailMaxQuality)
                image->SetCompressionQuality(kThumbnailMaxQuality);
            image->SaveToStream(thumbnail);
            if (thumbnail.Size() > kMaxThumbnailBytes)
                throw EAssertionFailed("Thumbnail of " + std::to_string(thumbnail.Size()) +
                                       " bytes is still larger than " +
                                       std::to_string(kMaxThumbnailBytes) +
                                       " bytes after shrinking");
        }
        TExifSection& ifd1 = Section(scThumbnail);
        ifd1.SetWordValue(kCompressionTagID, 0, kJpegCompression);
        ifd1.SetLongWordValue(kThumbnailLengthTagID, 0, static_cast<uint32_t>(thumbnail.Size()));
        sizeSection(scThumbnail, {scThumbnail});
        layout[scThumbnail].ValuesSize += thumbnail.Size();
    }

    sizeSection(scMain, {scExif, scGps});

    // Blocks in kind order; one that would overlap the kept maker note goes
    // after the room the maker note had.
    int64_t next = kTiffHeaderSize;
    for (TSectionKind kind : kWrittenKinds) {
        TSectionLayout& l = layout[kind];
        if (l.DirSize == 0) continue;
        const int64_t size = l.DirSize + l.ValuesSize;
        if (keepMakerNote && next + size > makerNotePos && next < makerNotePos + makerNoteRoom)
            next = WordAligned(makerNotePos + makerNoteRoom);
        l.DirOffset = next;
        next += size;
    }
    const int64_t tiffSize = std::max(next, makerNotePos + makerNoteEnd);
    // Sized before it is built: a block that cannot go into a JPEG segment
    // is refused without allocating it.
    if (6 + tiffSize > kMaxJPEGSegmentPayload)
        throw EExifException("Exif block of " + std::to_string(6 + tiffSize) +
                             " bytes does not fit in one JPEG segment (at most " +
                             std::to_string(kMaxJPEGSegmentPayload) + " bytes)");

    auto setPointer = [&](TSectionKind holder, TSectionKind linked, int64_t value) {
        if (layout[linked].DirSize != 0)
            Section(holder).SetLongWordValue(kPointerTagOf[linked], 0,
                                             static_cast<uint32_t>(value));
    };
    setPointer(scMain, scExif, layout[scExif].DirOffset);
    setPointer(scExif, scInterop, layout[scInterop].DirOffset);
    setPointer(scMain, scGps, layout[scGps].DirOffset);
    setPointer(scThumbnail, scThumbnail, layout[scThumbnail].End() - thumbnail.Size());

    const TByteOrder order = Endianness();
    TBlockBuffer block(tiffSize, order);
    block.PutRaw(-6, kExifSegmentHeader.data(), 6);
    block.PutRaw(0, order == boBigEndian ? "MM" : "II", 2);
    block.Put16(2, 42);
    block.Put32(4, static_cast<uint32_t>(layout[scMain].DirOffset));
    for (TSectionKind kind : kWrittenKinds) {
        const TSectionLayout& l = layout[kind];
        if (l.DirSize == 0) continue;
        const TExifSection& section = Section(kind);
        int64_t entry = l.DirOffset;
        block.Put16(entry, static_cast<uint16_t>(section.Count()));
        entry += 2;
        int64_t dataPos = l.DirOffset + l.DirSize;
        for (const TExifTag* tag : section) {
            block.Put16(entry, tag->ID());
            block.Put16(entry + 2, tag->DataType());
            block.Put32(entry + 4, static_cast<uint32_t>(tag->ElementCount()));
            if (tag->DataSize() <= 4) {
                block.PutValue(entry + 8, *tag);
            } else if (keepMakerNote && tag == makerNote) {
                block.Put32(entry + 8, static_cast<uint32_t>(makerNotePos));
            } else {
                block.Put32(entry + 8, static_cast<uint32_t>(dataPos));
                block.PutValue(dataPos, *tag);
                dataPos += WordAligned(tag->DataSize());
            }
            entry += 12;
        }
        const bool linksIfd1 = kind == scMain && layout[scThumbnail].DirSize != 0;
        block.Put32(entry, linksIfd1 ? static_cast<uint32_t>(layout[scThumbnail].DirOffset) : 0);
    }
    if (layout[scThumbnail].DirSize != 0)
        block.PutRaw(layout[scThumbnail].End() - thumbnail.Size(), thumbnail.Memory(),
                     thumbnail.Size());
    if (keepMakerNote) block.PutRaw(makerNotePos, makerNote->Data(), makerNoteSize);
    if (keepTail)
        block.PutRaw(makerNotePos + makerNote->InitialDataSize(), tail.Bytes.data(), tailSize);

    const std::vector<uint8_t>& bytes = block.Bytes();
    stream.SetPosition(start);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The maker note is the part written last.
    if (keepMakerNote) stream.SetPosition(start + 6 + makerNotePos + makerNoteEnd);
}

} // namespace lumbrel
