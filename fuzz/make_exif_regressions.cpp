// Writes the hostile EXIF files of the regression set (tests/data/regressions/
// exif-*.jpg) and the crafted pictures beside them. Run from the repository
// root after changing it:
//   g++ -std=c++20 -Itests fuzz/make_exif_regressions.cpp -o /tmp/make_exif_regressions
//   /tmp/make_exif_regressions tests/data/regressions
#include "support/tiff_builder.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using lumbrel::test::ExifPayload;
using lumbrel::test::JpegSegment;
using lumbrel::test::MakeJpeg;
using lumbrel::test::TiffBuilder;

namespace {

constexpr uint16_t kMake = 271, kModel = 272, kArtist = 315, kExifPointer = 34665,
                   kGpsPointer = 34853, kInteropPointer = 40965, kThumbnailOffset = 513,
                   kThumbnailLength = 514, kMakerNote = 37500, kDateTimeOriginal = 36867,
                   kGpsVersion = 0, kInteropIndex = 1, kOffsetSchema = 59933;

std::string Be16(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// Tables a decoder accepts: quantisation all ones, one Huffman code ('0')
// for DC difference 0 and one for the end of block.
std::string Tables() {
    std::string oneCode(16, '\0');
    oneCode[0] = 1;
    return JpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) +
           JpegSegment(0xC4, '\x00' + oneCode + '\x00' + '\x10' + oneCode + '\x00');
}

// A grey baseline frame of width x height.
std::string Frame(uint16_t width, uint16_t height) {
    return JpegSegment(0xC0,
                       "\x08" + Be16(height) + Be16(width) + std::string("\x01\x01\x11\x00", 4));
}

// A picture the decoder reads: SOI, the segments, tables, frame, scan and
// data, EOI. Each data byte 00 holds four flat blocks; 3F is one and padding.
std::string Picture(const std::vector<std::string>& segments, uint16_t width = 8,
                    uint16_t height = 8, const std::string& data = "\x3F") {
    std::string s = "\xFF\xD8";
    for (const std::string& segment : segments)
        s += segment;
    s += Tables() + Frame(width, height);
    s += JpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    return s + data + "\xFF\xD9";
}

std::string Jpeg(const TiffBuilder& tiff) {
    return MakeJpeg({JpegSegment(0xE1, ExifPayload(tiff.bytes))});
}

void Write(const std::string& folder, const char* name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    std::printf("%s: %zu bytes\n", name, bytes.size());
}

// IFD0 holding Make "Loop", its next-IFD field pointing at itself.
std::string ChainToItself() {
    TiffBuilder t;
    const uint32_t ifd0 = t.Ifd({t.Ascii(kMake, "Loop")});
    t.SetNext(ifd0, ifd0);
    return Jpeg(t);
}

// IFD0 -> IFD1 -> IFD0.
std::string ChainBackToIfd0() {
    TiffBuilder t;
    const uint32_t ifd0 = t.Ifd({t.Ascii(kMake, "Loop")});
    const uint32_t ifd1 = t.Ifd({t.Longs(kThumbnailLength, {0})}, ifd0);
    t.SetNext(ifd0, ifd1);
    return Jpeg(t);
}

// The Exif pointer names IFD0.
std::string ExifPointerToIfd0() {
    TiffBuilder t;
    const uint32_t ifd0 = t.NextPos();
    t.Ifd({t.Ascii(kMake, "Loop"), TiffBuilder::Field(kExifPointer, 4, 1, ifd0)});
    return Jpeg(t);
}

// GPS pointer to the Exif IFD, Interop pointer (in the Exif IFD) to IFD0 and
// a GPS pointer in the Exif IFD to the Exif IFD itself.
std::string SubDirectoriesCrossed() {
    TiffBuilder t;
    const uint32_t ifd0 = t.Ifd({t.Ascii(kMake, "Loop"), TiffBuilder::Field(kExifPointer, 4, 1, 0),
                                 TiffBuilder::Field(kGpsPointer, 4, 1, 0)});
    const uint32_t exif = t.Ifd({t.Ascii(kDateTimeOriginal, "2020:01:02 03:04:05"),
                                 TiffBuilder::Field(kInteropPointer, 4, 1, ifd0),
                                 TiffBuilder::Field(kGpsPointer, 4, 1, 0)});
    t.SetField(ifd0, 1, exif);
    t.SetField(ifd0, 2, exif);
    t.SetField(exif, 2, exif);
    return Jpeg(t);
}

// IFD0 claims 65535 entries in a block of a few dozen bytes.
std::string EntryCountFFFF() {
    TiffBuilder t;
    t.U16(0xFFFF);
    t.Append(t.Ascii(kMake, "Tiny").data);
    t.U16(kMake);
    t.U16(2);
    t.U32(5);
    t.bytes += "Tiny";
    return Jpeg(t);
}

// A LONG of 0x40000001 elements: count x size is 4 in 32 bits.
std::string CountTimesSizeOverflow() {
    TiffBuilder t;
    t.Ifd({t.Ascii(kMake, "Big"), TiffBuilder::Field(kModel, 4, 0x40000001, 8),
           TiffBuilder::Field(kArtist, 5, 0x20000001, 8)});
    return Jpeg(t);
}

// An ASCII value at offset 0xFFFFFFFF.
std::string ValueOffsetFFFFFFFF() {
    TiffBuilder t;
    t.Ifd({t.Ascii(kMake, "Far"), TiffBuilder::Field(kArtist, 2, 20, 0xFFFFFFFF)});
    return Jpeg(t);
}

// IFD1 with a thumbnail offset beyond the block.
std::string ThumbnailOffsetPastBlock() {
    TiffBuilder t;
    const uint32_t ifd0 = t.Ifd({t.Ascii(kMake, "Thumb")});
    const uint32_t ifd1 =
        t.Ifd({t.Longs(kThumbnailOffset, {0x10000}), t.Longs(kThumbnailLength, {100})});
    t.SetNext(ifd0, ifd1);
    return Jpeg(t);
}

// IFD1 with a thumbnail starting inside the block (FF D8 there) whose
// length runs far past it.
std::string ThumbnailLengthPastBlock() {
    TiffBuilder t;
    const uint32_t ifd0 = t.Ifd({t.Ascii(kMake, "Thumb")});
    const uint32_t ifd1 =
        t.Ifd({t.Longs(kThumbnailOffset, {0}), t.Longs(kThumbnailLength, {0x7FFFFFFF})});
    t.SetNext(ifd0, ifd1);
    const uint32_t thumb = t.Append(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13) +
                                    std::string(20, '\x11'));
    t.SetField(ifd1, 0, thumb);
    return Jpeg(t);
}

// Exif IFD holding a maker note of 'note' (UNDEFINED) and IFD0 Make of make.
std::string WithMakerNote(const std::string& make, const std::string& note, bool big = false) {
    TiffBuilder t(big);
    const uint32_t ifd0 = t.Ifd({t.Ascii(kMake, make), TiffBuilder::Field(kExifPointer, 4, 1, 0)});
    const uint32_t exif = t.Ifd({t.Undefined(kMakerNote, note)});
    t.SetField(ifd0, 1, exif);
    return Jpeg(t);
}

// A Canon (headerless) directory whose values point outside the note and
// outside the block, and whose next field points back into the note.
std::string MakerNotePointingOutside() {
    TiffBuilder n(false, false);
    n.Ifd({TiffBuilder::Field(1, 3, 40, 0xFFFFFF00), TiffBuilder::Field(2, 2, 64, 0x10),
           TiffBuilder::Field(3, 4, 0x10000, 8)},
          2);
    return WithMakerNote("Canon", n.bytes);
}

// A Nikon type 3 note whose embedded header says MM in an II file: read in
// its own order it holds one SHORT.
std::string MakerNoteOtherByteOrder() {
    TiffBuilder n(true, false);
    n.bytes = std::string("Nikon\0\x02\x10\0\0", 10);
    n.bytes += "MM";
    n.U16(42);
    n.U32(8);
    n.Ifd({n.Shorts(2, {0x0102})});
    return WithMakerNote("Nikon", n.bytes);
}

// A headerless Canon note written big-endian in an II file: its entry count
// reads as 512.
std::string HeaderlessNoteInOtherOrder() {
    TiffBuilder n(true, false);
    n.Ifd({n.Shorts(1, {7}), n.Ascii(6, "Firmware 1.0")});
    return WithMakerNote("Canon", n.bytes);
}

// Nikon type 3 header cut before its embedded TIFF header.
std::string MakerNoteTruncatedHeader() {
    return WithMakerNote("Maker", std::string("Nikon\0\x02\x10\0\0MM", 12));
}

// Fill bytes before the Exif APP1 and bytes that are no marker right behind
// it: a merge that keeps the fill makes a marker of them.
std::string FillBeforeExifThenJunk() {
    TiffBuilder t;
    t.Ifd({t.Ascii(kMake, "Fill")});
    return "\xFF\xD8" + JpegSegment(0xE0, std::string("JFIF\0\x01\x01\0\0\x48\0\x48\0\0", 14)) +
           "\xFF\xFF\xFF" + JpegSegment(0xE1, ExifPayload(t.bytes)) + "\xE1\xA2\xD7\xB0" +
           std::string(16, '\x5A');
}

// About 5 300 IFD0 entries of 60 000 bytes each, all over the same bytes
// of a 64 KB block. Big-endian, so that a directory 12 bytes into IFD0 takes
// its count from an entry's offset (4000): the Exif, GPS and Interop
// pointers name such directories, which cover the same entries again.
std::string OverlappingEntries() {
    TiffBuilder t(true);
    constexpr uint32_t kIfd0 = 8, kValueAt = 4000, kValueSize = 60000;
    constexpr int kEntries = 5333;
    t.U16(kEntries);
    const auto entry = [&t](uint16_t id, uint16_t type, uint32_t count, uint32_t field) {
        t.U16(id);
        t.U16(type);
        t.U32(count);
        t.U32(field);
    };
    t.U16(kMake);
    t.U16(2);
    t.U32(4);
    t.bytes += std::string("Ovl\0", 4);
    for (int i = 1; i < kEntries - 3; ++i)
        entry(static_cast<uint16_t>(40000 + i), 7, kValueSize, kValueAt);
    entry(kExifPointer, 4, 1, kIfd0 + 12 * 2);
    entry(kGpsPointer, 4, 1, kIfd0 + 12 * 3);
    entry(kInteropPointer, 4, 1, kIfd0 + 12 * 4);
    t.U32(0);
    return Picture({JpegSegment(0xE1, ExifPayload(t.bytes))});
}

// An unknown 1200-byte maker note with an offset schema of -2 000 000 000:
// taken as it stands, the note would move 2 GB past the block.
std::string MakerNoteNegativeOffsetSchema() {
    TiffBuilder t;
    const uint32_t ifd0 =
        t.Ifd({t.Ascii(kMake, "Schema"), TiffBuilder::Field(kExifPointer, 4, 1, 0)});
    const uint32_t exif =
        t.Ifd({t.Undefined(kMakerNote, std::string(1200, '\x07')),
               TiffBuilder::Field(kOffsetSchema, 9, 1, static_cast<uint32_t>(-2'000'000'000))});
    t.SetField(ifd0, 1, exif);
    return Picture({JpegSegment(0xE1, ExifPayload(t.bytes))});
}

// A thumbnail of 62 000 bytes (over the 61 440 a save keeps as it is) whose
// frame claims 65000 x 65000 pixels.
std::string ThumbnailClaimingGigapixels() {
    TiffBuilder t;
    const uint32_t ifd0 = t.Ifd({t.Ascii(kMake, "Huge")});
    const std::string thumbnail = Picture({}, 65000, 65000, std::string(62000, '\0'));
    const uint32_t ifd1 =
        t.Ifd({t.Longs(kThumbnailOffset, {0}),
               t.Longs(kThumbnailLength, {static_cast<uint32_t>(thumbnail.size())})});
    t.SetNext(ifd0, ifd1);
    t.SetField(ifd1, 0, t.Append(thumbnail));
    return Picture({JpegSegment(0xE1, ExifPayload(t.bytes))});
}

// A 12 KB picture cut inside its Exif segment: no frame, no scan.
std::string EndsInsideExif() {
    TiffBuilder t;
    t.Ifd({t.Ascii(kMake, "Cut"), t.Undefined(37510, std::string(12000, 'c'))});
    return Picture({JpegSegment(0xE1, ExifPayload(t.bytes))}).substr(0, 240);
}

// A whole Exif segment and nothing after it: no frame, no scan.
std::string EndsAfterExif() {
    TiffBuilder t;
    t.Ifd({t.Ascii(kMake, "Cut"), t.Undefined(37510, std::string(12000, 'c'))});
    return "\xFF\xD8" + JpegSegment(0xE1, ExifPayload(t.bytes));
}

// Tables alone, which the codec reads as a stream with no image.
std::string TablesOnly() {
    return "\xFF\xD8" + Tables() + "\xFF\xD9";
}

// A frame and tables but no scan.
std::string FrameWithoutScan() {
    return "\xFF\xD8" + Tables() + Frame(8, 8) + "\xFF\xD9";
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    Write(folder, "exif-ifd-chain-to-itself.jpg", ChainToItself());
    Write(folder, "exif-ifd-chain-back-to-ifd0.jpg", ChainBackToIfd0());
    Write(folder, "exif-exif-pointer-to-ifd0.jpg", ExifPointerToIfd0());
    Write(folder, "exif-sub-directories-crossed.jpg", SubDirectoriesCrossed());
    Write(folder, "exif-entry-count-ffff.jpg", EntryCountFFFF());
    Write(folder, "exif-count-times-size-overflow.jpg", CountTimesSizeOverflow());
    Write(folder, "exif-value-offset-ffffffff.jpg", ValueOffsetFFFFFFFF());
    Write(folder, "exif-thumbnail-offset-past-block.jpg", ThumbnailOffsetPastBlock());
    Write(folder, "exif-thumbnail-length-past-block.jpg", ThumbnailLengthPastBlock());
    Write(folder, "exif-makernote-pointing-outside.jpg", MakerNotePointingOutside());
    Write(folder, "exif-makernote-other-byte-order.jpg", MakerNoteOtherByteOrder());
    Write(folder, "exif-makernote-headerless-other-byte-order.jpg", HeaderlessNoteInOtherOrder());
    Write(folder, "exif-makernote-truncated-header.jpg", MakerNoteTruncatedHeader());
    Write(folder, "jpeg-fill-before-exif-then-junk.jpg", FillBeforeExifThenJunk());
    Write(folder, "exif-overlapping-entries.jpg", OverlappingEntries());
    Write(folder, "exif-makernote-negative-offset-schema.jpg", MakerNoteNegativeOffsetSchema());
    Write(folder, "exif-thumbnail-claims-gigapixels.jpg", ThumbnailClaimingGigapixels());
    Write(folder, "jpeg-ends-inside-exif.jpg", EndsInsideExif());
    Write(folder, "jpeg-ends-after-exif.jpg", EndsAfterExif());
    Write(folder, "jpeg-tables-only.jpg", TablesOnly());
    Write(folder, "jpeg-frame-without-scan.jpg", FrameWithoutScan());
    return 0;
}
