// XMP sidecars: the metadata of a file the engine never writes into (a RAW,
// a HEIC, a video), kept beside its copy as NAME.EXT.xmp.
#pragma once

#include <string>
#include <string_view>

namespace lumbrel {

struct TSidecarValues {
    std::u16string Author;  // dc:creator; empty: left as it is
    std::u16string Comment; // exif:UserComment; empty: left as it is
    // exif:DateTimeOriginal as XMP writes it ("2024-05-01T10:20:30.12+02:00");
    // empty: left as it is.
    std::string CaptureTime;
};

// The sidecar's text: existing (the sidecar the file already had, or empty)
// with the values set and everything else it holds kept. An existing text
// that is no XMP packet is not used: the sidecar then holds the values alone.
std::string BuildSidecar(std::string_view existing, const TSidecarValues& values);

} // namespace lumbrel
