// The payload signatures by which segments are recognised; the marker bytes
// are the walk's (platform/jpegwalk.h).
#pragma once

#include "platform/jpegwalk.h"

#include <cstdint>
#include <string_view>

namespace lumbrel {

// "Exif" and two zero bytes: the TIFF block starts right after it.
constexpr std::string_view kExifSegmentHeader{"Exif\0\0", 6};
// The XMP basic schema's namespace URI and one zero byte (29 bytes).
constexpr std::string_view kXMPSegmentHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
// Photoshop resource blocks in APP13 (recognised only).
constexpr std::string_view kPhotoshop3Header{"Photoshop 3.0\0", 14};
constexpr std::string_view kPhotoshop25Header{"Adobe_Photoshop2.5:", 19};

} // namespace lumbrel
