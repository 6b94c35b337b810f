// Exif blocks whose maker note holds more than the MakerNote tag's count
// covers, as some cameras write them: values, sub-directories and a preview
// image past the count, still inside the block.
#pragma once

#include "support/tiff_builder.h"

#include <cstdint>
#include <string>

namespace lumbrel::test {

struct ReachingNote {
    std::string tiff; // the TIFF block
    std::string note; // every byte the note's structure uses
    uint32_t notePos = 0;
    uint32_t count = 0; // what the MakerNote tag counts
};

// IFD0 (Make, Model, the Exif pointer), the note at notePos, then the Exif
// directory behind the whole note, as cameras write it; a long comment keeps
// the Exif directory from fitting before the note.
inline ReachingNote BlockWithNote(const std::string& make, const std::string& model,
                                  const std::string& note, uint32_t notePos, uint32_t count) {
    TiffBuilder b;
    const uint32_t ifd0 =
        b.Ifd({b.Ascii(271, make), b.Ascii(272, model), TiffBuilder::Field(34665, 4, 1, 0)});
    b.bytes.resize(notePos, '\0');
    b.bytes += note;
    b.SetField(ifd0, 2,
               b.Ifd({TiffBuilder::Field(37500, 7, count, notePos),
                      b.Undefined(37510, std::string("ASCII\0\0\0", 8) + std::string(300, 'c'))}));
    return {b.bytes, note, notePos, count};
}

// A Nikon type-3 note: "Nikon" 00 02 10 00 00, an embedded big-endian TIFF
// header, a main directory whose NEFBitDepth value (0x0e22), PreviewIFD
// (0x0011) and NikonScanIFD (0x0e10) lie past the tag's count, and the
// preview image the PreviewIFD names behind them. Offsets count from the
// embedded header.
inline ReachingNote NikonType3Block(uint32_t notePos) {
    TiffBuilder n(true);
    const uint32_t main =
        n.Ifd({n.Undefined(0x0001, "0210"), n.Shorts(0x0002, {0, 200}),
               TiffBuilder::Field(0x0011, 4, 1, 0), TiffBuilder::Field(0x0e10, 13, 1, 0),
               TiffBuilder::Field(0x0e22, 3, 4, 0)});
    // The tag counts the header and the main directory only.
    const uint32_t count = 10 + n.Size();
    n.SetField(main, 4, n.Append(n.Enc16(8) + n.Enc16(8) + n.Enc16(8) + n.Enc16(0)));
    const uint32_t previewIfd = n.Ifd({n.Longs(0x0201, {0}), n.Longs(0x0202, {40})});
    n.SetField(main, 2, previewIfd);
    n.SetField(main, 3, n.Ifd({n.Ascii(0x0002, "Negative"), n.Rationals(0x0040, {{3, 2}}, 10)}));
    n.SetField(previewIfd, 0, n.Append("\xFF\xD8" + std::string(36, 'p') + "\xFF\xD9"));
    const std::string note = std::string("Nikon\0\x02\x10\0\0", 10) + n.bytes;
    return BlockWithNote("NIKON CORPORATION", "COOLPIX P6000", note, notePos, count);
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
