// Exif blocks whose maker note holds more than the MakerNote tag's count
// covers, as some cameras write them: values, sub-directories and a preview
// image past the count, still inside the block.
#pragma once

#include "support/tiff_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumbrel::test {

struct ReachingNote {
    std::string tiff; // the TIFF block
    std::string note; // every byte the note's structure uses
    uint32_t notePos = 0;
    uint32_t count = 0; // what the MakerNote tag counts
};

// IFD0 (Make, Model, the Exif pointer, with gps the GPS pointer), the note
// at notePos, then the Exif directory behind the whole note, as cameras
// write it, and the GPS directory behind that; a long comment keeps the Exif
// directory from fitting before the note.
inline ReachingNote BlockWithNote(const std::string& make, const std::string& model,
                                  const std::string& note, uint32_t notePos, uint32_t count,
                                  bool gps = false) {
    TiffBuilder b;
    std::vector<TiffBuilder::Entry> entries = {b.Ascii(271, make), b.Ascii(272, model),
                                               TiffBuilder::Field(34665, 4, 1, 0)};
    if (gps) entries.push_back(TiffBuilder::Field(34853, 4, 1, 0));
    const uint32_t ifd0 = b.Ifd(entries);
    b.bytes.resize(notePos, '\0');
    b.bytes += note;
    b.SetField(ifd0, 2,
               b.Ifd({TiffBuilder::Field(37500, 7, count, notePos),
                      b.Undefined(37510, std::string("ASCII\0\0\0", 8) + std::string(300, 'c'))}));
    if (gps)
        b.SetField(ifd0, 3,
                   b.Ifd({b.Undefined(0x0000, std::string("\2\3\0\0", 4), 1), b.Ascii(0x0001, "N"),
                          b.Rationals(0x0002, {{41, 1}, {23, 1}, {0, 1}}), b.Ascii(0x0003, "E"),
                          b.Rationals(0x0004, {{2, 1}, {10, 1}, {0, 1}})}));
    return {b.bytes, note, notePos, count};
}

// Which sub-directory of a Nikon type-3 note is empty: its count of zero
// and its next-directory link alone, the last thing the note holds.
enum class EmptySubDirectory { None, NikonScan, Preview };

// A Nikon type-3 note: "Nikon" 00 02 10 00 00, an embedded big-endian TIFF
// header, a main directory whose NEFBitDepth value (0x0e22), PreviewIFD
// (0x0011, a LONG) and NikonScanIFD (0x0e10, an IFD) lie past the tag's
// count, and the preview image the PreviewIFD names behind them. Offsets
// count from the embedded header. The empty sub-directory, if any, comes
// last (a COOLPIX P6000 writes its NikonScanIFD so), with gps the block has
// a GPS directory.
inline ReachingNote NikonType3Block(uint32_t notePos,
                                    EmptySubDirectory empty = EmptySubDirectory::None,
                                    bool gps = false) {
    TiffBuilder n(true);
    const uint32_t main =
        n.Ifd({n.Undefined(0x0001, "0210"), n.Shorts(0x0002, {0, 200}),
               TiffBuilder::Field(0x0011, 4, 1, 0), TiffBuilder::Field(0x0e10, 13, 1, 0),
               TiffBuilder::Field(0x0e22, 3, 4, 0)});
    // The tag counts the header and the main directory only.
    const uint32_t count = 10 + n.Size();
    n.SetField(main, 4, n.Append(n.Enc16(8) + n.Enc16(8) + n.Enc16(8) + n.Enc16(0)));
    uint32_t previewIfd = 0;
    if (empty != EmptySubDirectory::Preview) {
        previewIfd = n.Ifd({n.Longs(0x0201, {0}), n.Longs(0x0202, {40})});
        n.SetField(main, 2, previewIfd);
    }
    if (empty != EmptySubDirectory::NikonScan)
        n.SetField(main, 3,
                   n.Ifd({n.Ascii(0x0002, "Negative"), n.Rationals(0x0040, {{3, 2}}, 10)}));
    if (previewIfd != 0)
        n.SetField(previewIfd, 0, n.Append("\xFF\xD8" + std::string(36, 'p') + "\xFF\xD9"));
    if (empty != EmptySubDirectory::None)
        n.SetField(main, empty == EmptySubDirectory::Preview ? 2 : 3, n.Ifd({}));
    const std::string note = std::string("Nikon\0\x02\x10\0\0", 10) + n.bytes;
    return BlockWithNote("NIKON CORPORATION", "COOLPIX P6000", note, notePos, count, gps);
}

// A Canon note of an EOS D30 (offsets from the TIFF header) whose
// custom-functions value (tag 0x000f: its byte size, then one SHORT per
// function, number in the high byte) ends `past` bytes after the tag's
// count; SetButtonWhenShooting (12) and SensorCleaning (13) come last.
inline ReachingNote CanonBlock(uint32_t notePos, uint32_t past) {
    TiffBuilder b;
    b.bytes.resize(notePos, '\0');
    b.Ifd({b.Shorts(0x0001, {20, 2, 0, 3, 4, 0, 0, 0, 0, 0}), b.Ascii(0x0006, "IMG:EOS D30 JPEG"),
           b.Shorts(0x000f, {14, 0x0101, 0x0200, 0x0b00, 0x0c03, 0x0d01, 0x0e00})});
    const std::string note = b.bytes.substr(notePos);
    return BlockWithNote("Canon", "Canon EOS D30", note, notePos,
                         static_cast<uint32_t>(note.size()) - past);
}

} // namespace lumbrel::test
