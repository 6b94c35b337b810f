// XMP sidecars: the metadata of a file the engine never writes into (a RAW,
// a HEIC, a video), kept beside its copy as NAME.EXT.xmp.
#pragma once

#include "metadata/picture.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumbrel {

struct TSidecarValues {
    std::u16string Author;  // dc:creator; empty: left as it is
    std::u16string Comment; // exif:UserComment; empty: left as it is
    // exif:DateTimeOriginal as XMP writes it ("2024-05-01T10:20:30.12+02:00");
    // empty: left as it is.
    std::string CaptureTime;
    TCopyTags Tags;                         // as a JPEG copy gets them
    std::optional<TGeoPosition> Position{}; // unless the sidecar has one
};

// An existing sidecar with more markup than this (elements and attributes)
// is no camera's or editor's: reading it would cost many times its size.
constexpr size_t kMaxSidecarMarkup = 20000;

struct TBuiltSidecar {
    std::string Text;
    // False when an existing text was given but not used: it is no XMP
    // packet, or too large to read (kMaxSidecarMarkup).
    bool ExistingMerged = true;
};

// The sidecar's text: existing (the sidecar the file already had, or empty)
// with the values set and everything else it holds kept. An existing text
// that is not used leaves the values alone in the sidecar.
TBuiltSidecar BuildSidecar(std::string_view existing, const TSidecarValues& values);

} // namespace lumbrel
