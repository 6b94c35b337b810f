#include "exifblockwriter.h"

#include "byteorder.h"
#include "platform/bytes.h"
#include "platform/exceptions.h"
#include "tagids.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace lumbrel {

namespace {

constexpr uint16_t kJpegCompression = 6;
// Bytes of the TIFF header; a kept maker note cannot start inside it.
constexpr int64_t kTiffHeaderSize = 8;
// A directory without entries: its count and its link.
constexpr int64_t kEmptyDirectorySize = 6;

// TIFF wants every value and directory to start on a word boundary: an odd
// length is followed by one zero byte.
constexpr int64_t WordAligned(int64_t size) {
    return size + (size & 1);
}

// The pointer tag that links to each kind of section (0: none).
constexpr std::array<uint16_t, 7> kPointerTagOf = {
    0, 0, kExifPointerTagID, kInteropPointerTagID, kGPSPointerTagID, kThumbnailOffsetTagID, 0};

constexpr std::array<TSectionKind, 5> kWrittenKinds = {scMain, scExif, scInterop, scGps,
                                                       scThumbnail};

// The tags a directory is written with: an entry that could not be read
// stays out (it has no value, and written it would be a new, empty tag).
int64_t WrittenCount(const TExifSection& section) {
    int64_t count = 0;
    for (const TExifTag* tag : section)
        count += tag->Unreadable() ? 0 : 1;
    return count;
}

// The block being built, over zero-filled memory (gaps read as zeros) that
// starts with the 6-byte Exif header.
class TBlockBuffer {
public:
    TBlockBuffer(uint8_t* bytes, TByteOrder order) : bytes_(bytes), big_(order == boBigEndian) {}

    void Put16(int64_t at, uint16_t v) { Store16(At(at), v, big_); }
    void Put32(int64_t at, uint32_t v) { Store32(At(at), v, big_); }
    void PutRaw(int64_t at, const void* data, int64_t size) {
        if (size > 0) std::memcpy(At(at), data, static_cast<size_t>(size));
    }
    // A tag's value, held in host order, stored element by element in the
    // block's order.
    void PutValue(int64_t at, const TExifTag& tag) {
        const int64_t size = tag.DataSize();
        uint8_t* p = At(at);
        if (size <= 4) {
            // Most values: a number in the entry itself.
            const uint8_t* d = tag.Data();
            for (int64_t i = 0; i < size; ++i)
                p[i] = d[i];
        } else {
            PutRaw(at, tag.Data(), size);
        }
        const bool swap = big_ != (std::endian::native == std::endian::big);
        if (!swap) return;
        // RATIONAL halves, FLOAT and DOUBLE are swapped as whole units.
        int unit = TagDataTypeSize(tag.DataType());
        if (tag.DataType() == dtRational || tag.DataType() == dtSRational) unit = 4;
        if (unit <= 1) return;
        for (int64_t i = 0; i + unit <= size; i += unit)
            std::reverse(p + i, p + i + unit);
    }
    // Offsets count from the TIFF header, after the 6-byte Exif header.
    uint8_t* At(int64_t tiffOffset) { return bytes_ + 6 + tiffOffset; }

private:
    uint8_t* bytes_;
    bool big_;
};

// Where a block of blockSize bytes is built: in place at the end of a memory
// stream (memory is then that stream), elsewhere in buffer, written at once.
uint8_t* BlockBytes(TStream& stream, int64_t blockSize, TMemoryStream*& memory,
                    std::vector<uint8_t>& buffer) {
    const int64_t start = stream.Position();
    memory = dynamic_cast<TMemoryStream*>(&stream);
    if (memory && start == memory->Size()) {
        memory->SetSizeForOverwrite(start + blockSize);
        return memory->Memory() + start;
    }
    memory = nullptr;
    buffer.resize(static_cast<size_t>(blockSize));
    return buffer.data();
}
} // namespace

void TExifBlockWriter::Write(TStream& stream) {
    SizeSection(scInterop, {});
    SizeSection(scGps, {});
    KeepMakerNote();
    KeepPrivateDirectories();
    SizeSection(scExif, {scInterop});
    if (makerNote_.Tag) layout_[scExif].ValuesSize -= WordAligned(makerNote_.Size);
    FitThumbnail();
    SizeSection(scMain, {scExif, scGps});
    const int64_t tiffSize = PlaceDirectories();
    SetPointers();
    WriteBlock(stream, tiffSize);
}

void TExifBlockWriter::SizeSection(TSectionKind kind, std::initializer_list<TSectionKind> links) {
    TExifSection& section = Section(kind);
    for (TSectionKind linked : links) {
        const uint16_t id = kPointerTagOf[linked];
        if (layout_[linked].DirSize != 0 || linked == kind) {
            TExifTag* tag = section.Find(id);
            if (!tag)
                section.AddTag(id, dtLong, 1);
            else if (tag->DataType() != dtLong || tag->ElementCount() != 1)
                tag->UpdateData(dtLong, 1, nullptr);
        } else {
            section.Remove(id);
        }
    }
    const int64_t count = WrittenCount(section);
    if (kind != scMain && count == 0) return;
    if (count > std::numeric_limits<uint16_t>::max())
        throw EExifException(TErrorKind::TooManyTags, {std::to_string(count)});
    TSectionLayout& l = layout_[kind];
    l.ValuesSize = 0;
    for (const TExifTag* tag : section)
        if (tag->DataSize() > 4) l.ValuesSize += WordAligned(tag->DataSize());
    l.DirSize = 12 * count + 6;
}

// The maker note stays where the camera put it, so that offsets inside it
// that count from the TIFF header stay right. One that grew, or that would
// start inside the header, is written like any other value.
void TExifBlockWriter::KeepMakerNote() {
    const TExifTag* makerNote = Section(scExif).Find(kMakerNoteTagID);
    bool keep = makerNote && makerNote->FileDataOffset() != 0 && makerNote->DataSize() > 4 &&
                makerNote->DataSize() <= makerNote->InitialDataSize();
    int64_t position = keep ? makerNote->FileDataOffset() : 0;
    if (keep) {
        TExifTag* schema = Section(scExif).Find(kOffsetSchemaTagID);
        if (schema && schema->DataType() == dtSLong && schema->ElementCount() == 1) {
            int32_t shift;
            std::memcpy(&shift, schema->Data(), 4);
            const int64_t moved = position - shift;
            // A schema that would put the note outside the block it came
            // from is no schema: the note goes with the other values.
            if (moved >= kTiffHeaderSize &&
                moved + makerNote->DataSize() > data_.SourceTiffSize()) {
                keep = false;
            } else if (moved > 6 && moved >= kTiffHeaderSize) {
                position = moved;
                const int32_t zero = 0;
                schema->UpdateData(dtSLong, 1, &zero);
            }
        }
        keep = keep && position >= kTiffHeaderSize;
    }
    // A note dropped for its schema still keeps the block as long as its
    // place.
    makerNote_.Position = position;
    if (!keep) return;
    makerNote_.Tag = makerNote;
    makerNote_.Size = makerNote->DataSize();
    // What the note's own directories reach past its count moves with it.
    const TExifData::TMakerNoteTail& tail = data_.MakerNoteTail();
    const bool keepTail = !tail.Bytes.empty() && tail.Offset == makerNote->FileDataOffset() &&
                          tail.Count == makerNote->InitialDataSize();
    const int64_t tailSize = keepTail ? static_cast<int64_t>(tail.Bytes.size()) : 0;
    makerNote_.Room = makerNote->InitialDataSize() + tailSize;
    makerNote_.End = keepTail ? makerNote_.Room : makerNote_.Size;
    reserved_.push_back({position, position + makerNote_.Room});
    pinned_.push_back({position, makerNote_.Size, makerNote->Data()});
    if (keepTail)
        pinned_.push_back({position + makerNote->InitialDataSize(), tailSize, tail.Bytes.data()});
    // Offsets from the TIFF header stay right only for a note that did not
    // move.
    if (tail.Offset == makerNote->FileDataOffset() && tail.Count == makerNote->InitialDataSize() &&
        position == makerNote->FileDataOffset())
        absentDirectories_ = tail.AbsentDirectories;
}

// A directory the writer does not know stays where it was read, with its
// values: the tag that names it keeps its number.
void TExifBlockWriter::KeepPrivateDirectories() {
    for (const TExifData::TKeptDirectory& kept : data_.KeptDirectories()) {
        const TExifTag* tag = Section(kept.Kind).Find(kept.TagID);
        if (!tag || tag->ElementCount() != 1 ||
            (tag->DataType() != dtLong && tag->DataType() != dtIfd))
            continue;
        uint32_t pointer;
        std::memcpy(&pointer, tag->Data(), 4);
        if (pointer != kept.Pointer) continue;
        const bool free =
            std::none_of(kept.Ranges.begin(), kept.Ranges.end(), [&](const TByteRange& range) {
                return range.Start < kTiffHeaderSize ||
                       std::any_of(reserved_.begin(), reserved_.end(),
                                   [&](const TByteRange& r) { return r.Overlaps(range); });
            });
        if (!free) continue;
        const uint8_t* bytes = kept.Bytes.data();
        for (const TByteRange& range : kept.Ranges) {
            reserved_.push_back(range);
            pinned_.push_back({range.Start, range.End - range.Start, bytes});
            bytes += range.End - range.Start;
        }
    }
    std::sort(reserved_.begin(), reserved_.end(),
              [](const TByteRange& a, const TByteRange& b) { return a.Start < b.Start; });
}

void TExifBlockWriter::FitThumbnail() {
    TJPEGImage* image = data_.ThumbnailIfAny();
    if (!image || image->Empty()) return;
    // The image's own bytes, up to its end marker, unless they must shrink.
    const std::vector<uint8_t>& bytes = image->Bytes();
    TUserMemoryStream encoded(bytes.data(), static_cast<int64_t>(bytes.size()));
    thumbnailBytes_ = bytes.data();
    thumbnailSize_ =
        data_.ThumbnailDataSize() >= 0 ? data_.ThumbnailDataSize() : GetJPEGDataSize(encoded);
    if (thumbnailSize_ > kMaxThumbnailBytes) {
        thumbnailBytes_ = nullptr;
        thumbnailSize_ = 0;
        const bool withinBounds =
            image->Width() <= kThumbnailMaxWidth && image->Height() <= kThumbnailMaxHeight;
        data_.ShrinkThumbnail();
        // Already small enough in pixels: decode and encode anew, which
        // drops whatever made it so long.
        if (withinBounds) image->Resize(image->Width(), image->Height());
        if (image->CompressionQuality() > kThumbnailMaxQuality)
            image->SetCompressionQuality(kThumbnailMaxQuality);
        image->SaveToStream(thumbnail_);
        thumbnailBytes_ = thumbnail_.Memory();
        thumbnailSize_ = thumbnail_.Size();
        if (thumbnailSize_ > kMaxThumbnailBytes)
            throw EAssertionFailed("Thumbnail of " + std::to_string(thumbnailSize_) +
                                   " bytes is still larger than " +
                                   std::to_string(kMaxThumbnailBytes) + " bytes after shrinking");
    }
    TExifSection& ifd1 = Section(scThumbnail);
    ifd1.SetWordValue(kCompressionTagID, 0, kJpegCompression);
    ifd1.SetLongWordValue(kThumbnailLengthTagID, 0, static_cast<uint32_t>(thumbnailSize_));
    SizeSection(scThumbnail, {scThumbnail});
    layout_[scThumbnail].ValuesSize += thumbnailSize_;
}

// A sub-directory the kept note names past the source block's end had
// nothing to read; where the copy's block reaches over that place, an empty
// directory (zero entries, no link) is kept there, unless the block would
// then not fit one segment.
int64_t TExifBlockWriter::PlaceDirectories() {
    int64_t tiffSize = Place();
    std::vector<TByteRange> without = reserved_;
    for (const int64_t at : absentDirectories_) {
        const TByteRange empty{at, at + kEmptyDirectorySize};
        if (at >= kTiffHeaderSize && at < tiffSize &&
            std::none_of(reserved_.begin(), reserved_.end(),
                         [&](const TByteRange& r) { return r.Overlaps(empty); }))
            reserved_.push_back(empty);
    }
    if (reserved_.size() != without.size()) {
        std::sort(reserved_.begin(), reserved_.end(),
                  [](const TByteRange& a, const TByteRange& b) { return a.Start < b.Start; });
        tiffSize = Place();
        if (6 + tiffSize > kMaxJPEGSegmentPayload) {
            reserved_ = std::move(without);
            tiffSize = Place();
        }
    }
    // Sized before it is built: a block that cannot go into a JPEG segment
    // is refused without allocating it.
    if (6 + tiffSize > kMaxJPEGSegmentPayload)
        throw EExifException(
            TErrorKind::ExifBlockTooLarge,
            {std::to_string(6 + tiffSize), std::to_string(kMaxJPEGSegmentPayload)});
    return tiffSize;
}

// Directories in kind order; one that would overlap a reserved range (the
// kept maker note's room, a kept private directory) goes after it.
int64_t TExifBlockWriter::Place() {
    int64_t next = kTiffHeaderSize;
    for (TSectionKind kind : kWrittenKinds) {
        TSectionLayout& l = layout_[kind];
        if (l.DirSize == 0) continue;
        const int64_t size = l.DirSize + l.ValuesSize;
        // Sorted by start, so one pass finds a place clear of them all.
        for (const TByteRange& r : reserved_)
            if (next + size > r.Start && next < r.End) next = WordAligned(r.End);
        l.DirOffset = next;
        next += size;
    }
    int64_t tiffSize = std::max(next, makerNote_.Position + makerNote_.End);
    for (const TPinnedBytes& pinned : pinned_)
        tiffSize = std::max(tiffSize, pinned.At + pinned.Size);
    for (const TByteRange& r : reserved_)
        tiffSize = std::max(tiffSize, r.End);
    return tiffSize;
}

void TExifBlockWriter::SetPointers() {
    auto setPointer = [&](TSectionKind holder, TSectionKind linked, int64_t value) {
        if (layout_[linked].DirSize != 0)
            Section(holder).SetLongWordValue(kPointerTagOf[linked], 0,
                                             static_cast<uint32_t>(value));
    };
    setPointer(scMain, scExif, layout_[scExif].DirOffset);
    setPointer(scExif, scInterop, layout_[scInterop].DirOffset);
    setPointer(scMain, scGps, layout_[scGps].DirOffset);
    setPointer(scThumbnail, scThumbnail, layout_[scThumbnail].End() - thumbnailSize_);
}

// Every byte of the block not copied whole below (the thumbnail, the pinned
// bytes) starts as zero: gaps between values stay zero.
void TExifBlockWriter::ZeroAllButCopiedParts(uint8_t* bytes, int64_t blockSize) const {
    std::vector<std::pair<int64_t, int64_t>> copied; // [from, to) in the block
    copied.reserve(pinned_.size() + 1);
    if (layout_[scThumbnail].DirSize != 0 && thumbnailSize_ > 0)
        copied.emplace_back(6 + layout_[scThumbnail].End() - thumbnailSize_,
                            6 + layout_[scThumbnail].End());
    for (const TPinnedBytes& pinned : pinned_)
        copied.emplace_back(6 + pinned.At, 6 + pinned.At + pinned.Size);
    std::sort(copied.begin(), copied.end());
    int64_t zeroFrom = 0;
    for (const auto& [from, to] : copied) {
        if (from > zeroFrom)
            std::memset(bytes + zeroFrom, 0,
                        static_cast<size_t>(std::min(from, blockSize) - zeroFrom));
        zeroFrom = std::clamp(to, zeroFrom, blockSize);
    }
    if (zeroFrom < blockSize)
        std::memset(bytes + zeroFrom, 0, static_cast<size_t>(blockSize - zeroFrom));
}

void TExifBlockWriter::WriteBlock(TStream& stream, int64_t tiffSize) {
    const int64_t start = stream.Position();
    const int64_t blockSize = 6 + tiffSize;
    TMemoryStream* memory = nullptr;
    std::vector<uint8_t> buffer;
    uint8_t* bytes = BlockBytes(stream, blockSize, memory, buffer);
    ZeroAllButCopiedParts(bytes, blockSize);
    const TByteOrder order = data_.Endianness();
    TBlockBuffer block(bytes, order);
    block.PutRaw(-6, kExifSegmentHeader.data(), 6);
    block.PutRaw(0, order == boBigEndian ? "MM" : "II", 2);
    block.Put16(2, 42);
    block.Put32(4, static_cast<uint32_t>(layout_[scMain].DirOffset));
    for (TSectionKind kind : kWrittenKinds) {
        const TSectionLayout& l = layout_[kind];
        if (l.DirSize == 0) continue;
        const TExifSection& section = Section(kind);
        int64_t entry = l.DirOffset;
        block.Put16(entry, static_cast<uint16_t>(WrittenCount(section)));
        entry += 2;
        int64_t dataPos = l.DirOffset + l.DirSize;
        for (const TExifTag* tag : section) {
            if (tag->Unreadable()) continue;
            block.Put16(entry, tag->ID());
            block.Put16(entry + 2, tag->DataType());
            block.Put32(entry + 4, static_cast<uint32_t>(tag->ElementCount()));
            if (tag->DataSize() <= 4) {
                block.PutValue(entry + 8, *tag);
            } else if (tag == makerNote_.Tag) {
                block.Put32(entry + 8, static_cast<uint32_t>(makerNote_.Position));
            } else {
                block.Put32(entry + 8, static_cast<uint32_t>(dataPos));
                block.PutValue(dataPos, *tag);
                dataPos += WordAligned(tag->DataSize());
            }
            entry += 12;
        }
        const bool linksIfd1 = kind == scMain && layout_[scThumbnail].DirSize != 0;
        block.Put32(entry, linksIfd1 ? static_cast<uint32_t>(layout_[scThumbnail].DirOffset) : 0);
    }
    if (layout_[scThumbnail].DirSize != 0)
        block.PutRaw(layout_[scThumbnail].End() - thumbnailSize_, thumbnailBytes_, thumbnailSize_);
    for (const TPinnedBytes& pinned : pinned_)
        block.PutRaw(pinned.At, pinned.Bytes, pinned.Size);

    if (memory) {
        memory->SetPosition(start + blockSize);
    } else {
        stream.SetPosition(start);
        stream.WriteBuffer(buffer.data(), blockSize);
    }
    // The maker note is the part written last.
    if (makerNote_.Tag) stream.SetPosition(start + 6 + makerNote_.Position + makerNote_.End);
}

} // namespace lumbrel
