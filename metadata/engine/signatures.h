// JPEG markers and the payload signatures by which segments are recognised.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumbrel {

constexpr uint8_t jmSOI = 0xD8;
constexpr uint8_t jmEOI = 0xD9;
constexpr uint8_t jmSOS = 0xDA;
constexpr uint8_t jmApp0 = 0xE0;
constexpr uint8_t jmApp1 = 0xE1;
constexpr uint8_t jmApp13 = 0xED;

// "Exif" and two zero bytes: the TIFF block starts right after it.
constexpr std::string_view kExifSegmentHeader{"Exif\0\0", 6};
// The XMP basic schema's namespace URI and one zero byte (29 bytes).
constexpr std::string_view kXMPSegmentHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
// Photoshop resource blocks in APP13 (recognised only).
constexpr std::string_view kPhotoshop3Header{"Photoshop 3.0\0", 14};
constexpr std::string_view kPhotoshop25Header{"Adobe_Photoshop2.5:", 19};

} // namespace lumbrel
