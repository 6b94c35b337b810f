// The preview image a camera's maker note names inside a JPEG's Exif block,
// read from the head's bytes alone: every offset and count is checked
// against the block before it is followed.
#include "metadata/mediafile.h"

#include "platform/bytes.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace lumbrel {

namespace {

// Larger than any camera's preview: not one.
constexpr int64_t kMaxMakerNotePreview = int64_t{32} << 20;
// Directories hold far fewer entries; more is a damaged count.
constexpr size_t kMaxEntries = 1024;

constexpr uint16_t kExifIfdTag = 0x8769;
constexpr uint16_t kMakerNoteTag = 0x927C;
// Pentax's and Casio's: the preview's length and start, from the TIFF header.
constexpr uint16_t kLengthTag = 0x0003;
constexpr uint16_t kStartTag = 0x0004;
// Nikon's: the preview's directory, whose JPEG offsets count from the note's
// own TIFF header.
constexpr uint16_t kNikonPreviewIfdTag = 0x0011;
constexpr uint16_t kJpegStartTag = 0x0201;
constexpr uint16_t kJpegLengthTag = 0x0202;

// A TIFF structure's bytes: offsets count from Data.
struct TBlock {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    bool BigEndian = false;
};

// The value of a directory's entry of one SHORT or LONG (or IFD) element;
// nothing when the directory or the entry does not lie in the block.
std::optional<uint32_t> NumberOf(const TBlock& b, size_t directory, uint16_t tag) {
    if (directory > b.Size || b.Size - directory < 2) return std::nullopt;
    const size_t count = Load16(b.Data + directory, b.BigEndian);
    for (size_t i = 0; i < count && i < kMaxEntries; ++i) {
        const size_t at = directory + 2 + i * 12;
        if (at > b.Size || b.Size - at < 12) return std::nullopt;
        const uint8_t* e = b.Data + at;
        if (Load16(e, b.BigEndian) != tag || Load32(e + 4, b.BigEndian) != 1) continue;
        switch (Load16(e + 2, b.BigEndian)) {
        case 3: // SHORT
            return Load16(e + 8, b.BigEndian);
        case 4:  // LONG
        case 13: // IFD
            return Load32(e + 8, b.BigEndian);
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The entry's value range (offset from the block's start, byte count) when
// it lies in the block; the maker note is always stored out of the entry.
bool ValueRange(const TBlock& b, size_t directory, uint16_t tag, size_t& offset, size_t& size) {
    if (directory > b.Size || b.Size - directory < 2) return false;
    const size_t count = Load16(b.Data + directory, b.BigEndian);
    for (size_t i = 0; i < count && i < kMaxEntries; ++i) {
        const size_t at = directory + 2 + i * 12;
        if (at > b.Size || b.Size - at < 12) return false;
        const uint8_t* e = b.Data + at;
        if (Load16(e, b.BigEndian) != tag) continue;
        size = Load32(e + 4, b.BigEndian);
        offset = Load32(e + 8, b.BigEndian);
        return size > 4 && offset <= b.Size && size <= b.Size - offset;
    }
    return false;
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

// Where the note's preview lies, from the TIFF header (tiff); false when it
// names none this reader knows.
bool PreviewOfNote(const TBlock& tiff, size_t note, size_t noteSize, int64_t& start,
                   int64_t& length) {
    const uint8_t* n = tiff.Data + note;
    // Pentax ("AOC\0" and the note's byte order) and Casio's second format
    // ("QVC\0\0\0"): a directory at byte 6, offsets from the TIFF header.
    const bool pentax = StartsWith(n, noteSize, std::string_view("AOC\0", 4)) && noteSize >= 6;
    if (pentax || StartsWith(n, noteSize, std::string_view("QVC\0\0\0", 6))) {
        const TBlock b{tiff.Data, tiff.Size,
                       pentax ? OrderAt(n + 4, tiff.BigEndian) : tiff.BigEndian};
        const std::optional<uint32_t> at = NumberOf(b, note + 6, kStartTag);
        const std::optional<uint32_t> size = NumberOf(b, note + 6, kLengthTag);
        if (!at || !size) return false;
        start = *at;
        length = *size;
        return true;
    }
    // Nikon's third format: "Nikon\0\2", then at byte 10 a TIFF header of
    // its own; its PreviewIFD holds the JPEG's place from that header.
    if (StartsWith(n, noteSize, std::string_view("Nikon\0\2", 7)) && noteSize >= 18) {
        const TBlock b{n + 10, noteSize - 10, OrderAt(n + 10, tiff.BigEndian)};
        const uint32_t first = Load32(b.Data + 4, b.BigEndian);
        const std::optional<uint32_t> ifd = NumberOf(b, first, kNikonPreviewIfdTag);
        if (!ifd) return false;
        // The preview's directory may lie past the note's count, in the block.
        const TBlock rest{b.Data, tiff.Size - note - 10, b.BigEndian};
        const std::optional<uint32_t> at = NumberOf(rest, *ifd, kJpegStartTag);
        const std::optional<uint32_t> size = NumberOf(rest, *ifd, kJpegLengthTag);
        if (!at || !size) return false;
        start = static_cast<int64_t>(note) + 10 + *at;
        length = *size;
        return true;
    }
    return false;
}

// The TIFF block of the head's Exif segment and its place in the file.
bool FindExifBlock(std::span<const uint8_t> head, TBlock& tiff, int64_t& place) {
    size_t at = 2;
    while (head.size() >= 4 && at <= head.size() - 4 && head[at] == 0xFF && head[at + 1] != 0xDA) {
        const size_t segment = LoadBigEndian16(&head[at + 2]);
        if (segment < 2 || segment > head.size() - at - 2) return false;
        const uint8_t* payload = head.data() + at + 4; // may be the end: nothing read then
        const size_t payloadSize = segment - 2;
        if (head[at + 1] == 0xE1 && payloadSize >= 14 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
            tiff = {payload + 6, payloadSize - 6, payload[6] == 'M'};
            place = static_cast<int64_t>(at) + 10;
            return Load16(tiff.Data + 2, tiff.BigEndian) == 42;
        }
        at += 2 + segment;
    }
    return false;
}

} // namespace

bool FindMakerNotePreview(std::span<const uint8_t> head, int64_t fileSize, int64_t& offset,
                          int64_t& length) {
    TBlock tiff;
    int64_t place = 0;
    if (!FindExifBlock(head, tiff, place)) return false;
    const std::optional<uint32_t> exif =
        NumberOf(tiff, Load32(tiff.Data + 4, tiff.BigEndian), kExifIfdTag);
    size_t note = 0, noteSize = 0;
    int64_t start = 0, size = 0;
    if (!exif || !ValueRange(tiff, *exif, kMakerNoteTag, note, noteSize) ||
        !PreviewOfNote(tiff, note, noteSize, start, size))
        return false;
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
