// Builds camera files that are not plain JPEG, byte by byte: TIFF-based RAW
// with any magic number (RW2, ORF), ISO base media boxes (CR3-like files,
// movies) and RAF-like files, so that sound and damaged ones are equally
// easy to make.
#pragma once

#include "support/tiff_builder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbrel::test {

// What a built file records; empty fields are left out.
struct CameraFields {
    std::string Make, Model, DateTimeOriginal, SubSeconds, OffsetTimeOriginal;
};

inline std::string BigEndian32(uint64_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
    return s;
}
inline std::string BigEndian64(uint64_t v) {
    return BigEndian32(v >> 32) + BigEndian32(v & 0xFFFFFFFF);
}

// One box: 32-bit size, type, payload.
inline std::string Box(std::string_view type, const std::string& payload) {
    return BigEndian32(8 + payload.size()) + std::string(type) + payload;
}
// A full box: version and flags before the payload.
inline std::string FullBox(std::string_view type, uint8_t version, const std::string& payload) {
    return Box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + payload);
}

// IFD0 with Make and Model (and the Exif pointer when a time is given),
// the Exif directory with the time, in the given order and magic number.
// With a preview, IFD0 names it as JpgFromRaw.
inline std::string TiffRaw(const CameraFields& f, bool bigEndian = false, uint16_t magic = 42,
                           const std::string& preview = {}) {
    TiffBuilder b(bigEndian);
    b.Put16(2, magic);
    std::vector<TiffBuilder::Entry> ifd0;
    if (!f.Make.empty()) ifd0.push_back(b.Ascii(0x010F, f.Make));
    if (!f.Model.empty()) ifd0.push_back(b.Ascii(0x0110, f.Model));
    if (!preview.empty()) {
        ifd0.push_back(TiffBuilder::Field(0x0201, 4, 1, 0));
        ifd0.push_back(TiffBuilder::Field(0x0202, 4, 1, static_cast<uint32_t>(preview.size())));
    }
    const bool withExif = !f.DateTimeOriginal.empty();
    if (withExif) ifd0.push_back(TiffBuilder::Field(0x8769, 4, 1, 0));
    const uint32_t dir = b.Ifd(ifd0);
    const uint32_t count = static_cast<uint32_t>(ifd0.size());
    if (withExif) {
        std::vector<TiffBuilder::Entry> exif = {b.Ascii(0x9003, f.DateTimeOriginal)};
        if (!f.OffsetTimeOriginal.empty()) exif.push_back(b.Ascii(0x9011, f.OffsetTimeOriginal));
        if (!f.SubSeconds.empty()) exif.push_back(b.Ascii(0x9291, f.SubSeconds));
        b.SetField(dir, count - 1, b.Ifd(exif));
    }
    if (!preview.empty()) {
        const uint32_t at = b.Append(preview);
        b.SetField(dir, withExif ? count - 3 : count - 2, at);
    }
    return b.bytes;
}

// A TIFF whose IFD0 is itself an Exif directory (CR3's CMT2).
inline std::string ExifOnlyTiff(const CameraFields& f) {
    TiffBuilder b;
    std::vector<TiffBuilder::Entry> exif = {b.Ascii(0x9003, f.DateTimeOriginal)};
    if (!f.OffsetTimeOriginal.empty()) exif.push_back(b.Ascii(0x9011, f.OffsetTimeOriginal));
    if (!f.SubSeconds.empty()) exif.push_back(b.Ascii(0x9291, f.SubSeconds));
    b.Ifd(exif);
    return b.bytes;
}

// A JPEG whose Exif holds the fields.
inline std::string JpegWithExif(const CameraFields& f) {
    return MakeJpeg({JpegSegment(0xE1, ExifPayload(TiffRaw(f)))});
}

inline const std::string kCanonMetadataUuid{
    "\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16};

// ftyp "crx ", moov with Canon's uuid box holding CMT1 (IFD0) and CMT2
// (the Exif directory), then a little picture data.
inline std::string Cr3Like(const CameraFields& f) {
    const std::string ftyp = Box("ftyp", "crx " + BigEndian32(1) + "crx isom");
    const std::string canon = Box("uuid", kCanonMetadataUuid + Box("CMTX", "") +
                                              Box("CMT1", TiffRaw({f.Make, f.Model, {}, {}, {}})) +
                                              Box("CMT2", ExifOnlyTiff(f)));
    const std::string moov = Box("moov", canon + Box("trak", std::string(64, '\0')));
    return ftyp + moov + Box("mdat", std::string(256, '\x5A'));
}

inline const std::string kCanonPreviewUuid{
    "\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16", 16};

// As Cr3Like, with the small JPEG in a THMB box of the metadata and the
// larger one in a PRVW box of its own top-level box (either may be empty:
// left out), each after a header of sizes as the camera writes it.
inline std::string Cr3WithPreviews(const CameraFields& f, const std::string& thumb,
                                   const std::string& preview) {
    const std::string sizes =
        std::string("\0\0\0\0\0\xA0\0\x78", 8) + BigEndian32(0) + BigEndian32(0);
    const std::string ftyp = Box("ftyp", "crx " + BigEndian32(1) + "crx isom");
    const std::string canon =
        Box("uuid", kCanonMetadataUuid + Box("CMT1", TiffRaw({f.Make, f.Model, {}, {}, {}})) +
                        Box("CMT2", ExifOnlyTiff(f)) +
                        (thumb.empty() ? std::string() : Box("THMB", sizes + thumb)));
    const std::string moov = Box("moov", canon + Box("trak", std::string(64, '\0')));
    const std::string prvw =
        preview.empty()
            ? std::string()
            : Box("uuid", kCanonPreviewUuid + std::string(8, '\0') + Box("PRVW", sizes + preview));
    return ftyp + moov + prvw + Box("mdat", std::string(256, '\x5A'));
}

// The RAF header ("FUJIFILMCCD-RAW ", version, camera) with the offset and
// length of its JPEG at bytes 84 and 88 (big-endian), then the JPEG and a
// little RAW data.
inline std::string RafLike(const std::string& jpeg, const std::string& camera = "X-T3") {
    std::string s = "FUJIFILMCCD-RAW 0201FF383501";
    std::string name = camera;
    name.resize(32, '\0');
    s += name;
    s.resize(84, '\0');
    const uint32_t jpegAt = 160;
    s += BigEndian32(jpegAt) + BigEndian32(jpeg.size());
    s.resize(jpegAt, '\0');
    return s + jpeg + std::string(512, '\x33');
}

// A movie header of version 0 or 1 with the creation time (seconds since
// 1904) and the length (duration in timescale's units per second).
inline std::string MovieHeader(uint64_t creation, uint8_t version = 0, uint32_t timescale = 0,
                               uint64_t duration = 0) {
    const auto number = [&](uint64_t v) { return version == 1 ? BigEndian64(v) : BigEndian32(v); };
    const std::string times =
        number(creation) + number(creation) + BigEndian32(timescale) + number(duration);
    // The rest of the header as before (rates, matrix, next track).
    return FullBox("mvhd", version, times + std::string(version == 1 ? 68 : 72, '\0'));
}

} // namespace lumbrel::test
