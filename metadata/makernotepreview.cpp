// The preview image a camera's maker note names inside a JPEG's Exif block,
// read from the head's bytes alone: every offset and count is checked
// against the block before it is followed.
#include "metadata/mediafile.h"

#include "byteorder.h"
#include "makernotes.h"
#include "signatures.h"
#include "tagids.h"
#include "tiffreader.h"

#include "platform/bytes.h"
#include "platform/exceptions.h"
#include "platform/jpegwalk.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace lumbrel {

namespace {

// Larger than any camera's preview: not one.
constexpr int64_t kMaxMakerNotePreview = int64_t{32} << 20;

// A TIFF structure's bytes: offsets count from Data.
struct TBlock {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    bool BigEndian = false;
};

TByteOrder OrderOf(bool bigEndian) {
    return bigEndian ? boBigEndian : boLittleEndian;
}

// The preview's place named by one directory's start and length entries.
bool PlaceIn(const TTiffInfo& info, int64_t directory, uint16_t startTag, uint16_t lengthTag,
             int64_t& start, int64_t& length) {
    const TTiffDirectory dir = LoadDirectory(info, directory);
    uint32_t at = 0, size = 0;
    if (!NumberValue(info, dir, startTag, at) || !NumberValue(info, dir, lengthTag, size))
        return false;
    start = at;
    length = size;
    return true;
}

bool StartsWith(const uint8_t* p, size_t size, std::string_view text) {
    return size >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

// "MM" or "II" at p; else the order given.
bool OrderAt(const uint8_t* p, bool otherwise) {
    if (p[0] == 'M' && p[1] == 'M') return true;
    if (p[0] == 'I' && p[1] == 'I') return false;
    return otherwise;
}

// Where the note's preview lies, from the TIFF header (info over the block);
// false when it names none this reader knows.
bool PreviewOfNote(const TTiffInfo& info, const TBlock& tiff, size_t note, size_t noteSize,
                   int64_t& start, int64_t& length) {
    const uint8_t* n = tiff.Data + note;
    // Pentax ("AOC\0" and the note's byte order) and Casio's second format
    // ("QVC\0\0\0"): a directory at byte 6, offsets from the TIFF header.
    const bool pentax = StartsWith(n, noteSize, std::string_view("AOC\0", 4)) && noteSize >= 6;
    if (pentax || StartsWith(n, noteSize, std::string_view("QVC\0\0\0", 6))) {
        TTiffInfo own = info;
        if (pentax) own.ByteOrder = OrderOf(OrderAt(n + 4, tiff.BigEndian));
        return PlaceIn(own, static_cast<int64_t>(note) + 6, kPentaxPreviewStartTagID,
                       kPentaxPreviewLengthTagID, start, length);
    }
    // Nikon's third format: at byte 10 a TIFF header of its own; its
    // preview directory holds the JPEG's place from that header. That
    // directory may lie past the note's count, in the block.
    if (StartsWith(n, noteSize, kNikonType3Signature) && noteSize >= 18) {
        info.Stream->SetPosition(static_cast<int64_t>(note) + 10);
        const TTiffInfo nikon = ReadTiffHeader(*info.Stream);
        if (nikon.Directories.empty()) return false;
        uint32_t ifd = 0;
        if (!NumberValue(nikon, nikon.Directories.front(), kNikonPreviewIfdTagID, ifd) ||
            !PlaceIn(nikon, ifd, kPreviewStartTagID, kPreviewLengthTagID, start, length))
            return false;
        start += nikon.Base;
        return true;
    }
    return false;
}

// The TIFF block of the head's Exif segment and its place in the file.
bool FindExifBlock(std::span<const uint8_t> head, TBlock& tiff, int64_t& place) {
    const std::optional<TJpegHeadSegment> exif =
        FindJpegHeadSegment(head, jmApp1, kExifSegmentHeader, 14);
    if (!exif) return false;
    const std::span<const uint8_t> p = exif->Payload.subspan(kExifSegmentHeader.size());
    tiff = {p.data(), p.size(), p[0] == 'M'};
    place = static_cast<int64_t>(exif->PayloadOffset + kExifSegmentHeader.size());
    return Load16(tiff.Data + 2, tiff.BigEndian) == 42;
}

} // namespace

bool FindMakerNotePreview(std::span<const uint8_t> head, int64_t fileSize, int64_t& offset,
                          int64_t& length) {
    TBlock tiff;
    int64_t place = 0;
    if (!FindExifBlock(head, tiff, place)) return false;
    int64_t start = 0, size = 0;
    try {
        TUserMemoryStream block(tiff.Data, static_cast<int64_t>(tiff.Size));
        const TTiffInfo info = ReadTiffHeader(block);
        if (info.Directories.empty()) return false;
        uint32_t exif = 0;
        if (!NumberValue(info, info.Directories.front(), kExifPointerTagID, exif)) return false;
        const TTiffDirectory exifDir = LoadDirectory(info, exif);
        const TTiffDirectoryEntry* note = FindEntry(exifDir, kMakerNoteTagID);
        // The note is always stored out of its entry, inside the block.
        if (!note || note->DataSize() <= 4 ||
            !PreviewOfNote(info, tiff, static_cast<size_t>(note->DataOffset),
                           static_cast<size_t>(note->DataSize()), start, size))
            return false;
    } catch (const Exception&) {
        // A structure that does not read names no preview.
        return false;
    }
    const int64_t at = place + start;
    if (start <= 0 || size < 4 || size > kMaxMakerNotePreview || at > fileSize ||
        size > fileSize - at)
        return false;
    // The bytes there start as a JPEG (a note's offsets may be wrong after an
    // editor moved the block); those past the head are checked when read.
    if (at + 3 <= static_cast<int64_t>(head.size()) &&
        (head[static_cast<size_t>(at)] != 0xFF || head[static_cast<size_t>(at) + 1] != 0xD8 ||
         head[static_cast<size_t>(at) + 2] != 0xFF))
        return false;
    offset = at;
    length = size;
    return true;
}

} // namespace lumbrel
