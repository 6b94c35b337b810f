// The engine's face for every file a camera writes, JPEG or not: what kind
// of file it is and when it was taken, read without changing it. Only the
// few structures that hold the capture time are read (a video's header
// boxes, never its data), each offset and size checked against the file and
// the bytes read per file bounded. A damaged file or one without a time is
// an ordinary answer (TimeSource tsNone, with the reason in Problem); only a
// file that cannot be opened raises (the platform's EFOpenError).
#pragma once

#include "platform/datetime.h"
#include "platform/streams.h"

#include <cstdint>
#include <span>
#include <string>

namespace lumbrel {

enum TMediaKind {
    mkOther,   // anything else: the caller dates it by its modification time
    mkJpeg,    // JPEG (also what the picture reader handles)
    mkTiffRaw, // TIFF and the RAW formats built on it (CR2, NEF, ARW, DNG, ORF, RW2, ...)
    mkHeif,    // HEIF still images: HEIC, HEIF, AVIF
    mkCr3,     // Canon CR3
    mkVideo,   // ISO base media and QuickTime movies: MP4, MOV, 3GP
    mkRaf,     // Fujifilm RAF
};

// Where the capture time came from.
enum TMediaTimeSource {
    msNone,         // no time read: see Problem
    msExif,         // Exif DateTimeOriginal (with SubSecTimeOriginal)
    msMovieHeader,  // the movie header's creation time (UTC, given here as local time)
    msQuickTimeKey, // the com.apple.quicktime.creationdate key, with its own offset
};

struct TMediaInfo {
    TMediaKind Kind = mkOther;
    // The ISO file type's major brand ("heic", "crx ", "qt  ", "isom", ...)
    // or the TIFF variant ("II*", "MM*", "IIU" for RW2, "IIRO", "IIRS",
    // "MMOR" for ORF); empty otherwise.
    std::string Brand;
    TMediaTimeSource TimeSource = msNone;
    // The wall-clock capture time (milliseconds from the sub-seconds); 0
    // when TimeSource is msNone.
    TDateTime CaptureTime = 0;
    // As written: "YYYY:MM:DD HH:MM:SS" for Exif, the key's text for the
    // QuickTime key; empty for the movie header.
    std::string CaptureText;
    // SubSecTimeOriginal as written.
    std::string SubSeconds;
    // The UTC offset the file records for the capture time ("+02:00"):
    // OffsetTimeOriginal, else OffsetTime, or the QuickTime key's. Empty
    // when it records none (a movie header's time is then local time).
    std::string OffsetText;
    std::string Make, Model;
    // A TIFF-based file whose IFD0 points to a GPS directory: taken to hold
    // a position of its own, which a track never replaces.
    bool HasGpsDirectory = false;
    // Why no time was read (the engine's English text); empty when one was.
    std::string Problem;
    // The embedded JPEG preview (RAW PreviewImage/JpgFromRaw, RAF's JPEG,
    // CR3's PRVW or else THMB box):
    // its offset in the file and length, both 0 when none was found.
    int64_t PreviewOffset = 0;
    int64_t PreviewLength = 0;
    // A movie's length from its header, in milliseconds; 0 when unknown.
    int64_t DurationMs = 0;
};

// The kind of the stream's content from its first bytes (its position is
// left anywhere).
TMediaKind MediaKindOf(TStream& stream);
// The whole stream, from its start.
TMediaInfo ReadMediaInfo(TStream& stream);
// The file is opened read-only and closed on every path.
TMediaInfo ReadMediaInfo(const std::string& path);

// A short English name of the kind ("TIFF RAW", "HEIF", "video", ...).
const char* MediaKindName(TMediaKind kind);

// The preview a JPEG's maker note names (Pentax's, Casio's second format's,
// Nikon's PreviewIFD), from the JPEG's head (its bytes from the file's start
// up to the image data) and the file's size: its offset in the file and
// length. False when there is none, or when its place does not lie in the
// file or, inside the head, does not start as a JPEG.
bool FindMakerNotePreview(std::span<const uint8_t> head, int64_t fileSize, int64_t& offset,
                          int64_t& length);

} // namespace lumbrel
