// Makes and models that are easy to join wrongly, with the camera key each
// program must find for them, and pictures that hold them as written.
// Header only, without the engine: the configurator's tests use it too.
#pragma once

#include "support/media_builder.h"
#include "support/tiff_builder.h"

#include <string>
#include <vector>

namespace lumbrel::test {

struct CameraKeyCase {
    std::string Name, Make, Model, Key;
};

inline const std::vector<CameraKeyCase>& CameraKeyCases() {
    static const std::vector<CameraKeyCase> cases = {
        {"MakeRepeatedInModel", "Canon", "Canon EOS 40D", "CanonCanon EOS 40D"},
        {"TrailingBlanks", "NIKON CORPORATION ", "NIKON D70  ", "NIKON CORPORATION NIKON D70  "},
        // A text ends at its first NUL, whatever follows it in the tag.
        {"NulInsideTheMake", std::string("Canon\0junk", 10), "EOS 5D", "CanonEOS 5D"},
        {"NulInsideTheModel", "SONY", std::string("DSC-RX100\0\0 II", 14), "SONYDSC-RX100"},
        {"CaseAsWritten", "nikon", "Coolpix P7000", "nikonCoolpix P7000"},
        {"MakeOnly", "Apple", "", "Apple"},
    };
    return cases;
}

// The Exif segment of a picture whose IFD0 holds make and model, taken on
// 30 May 2008.
inline std::string CameraExifSegment(const CameraKeyCase& c) {
    return JpegSegment(0xE1,
                       ExifPayload(TiffRaw({c.Make, c.Model, "2008:05:30 15:56:01", {}, {}})));
}

// jpeg (a whole JPEG file) with its Exif segments replaced by c's: the image
// stays as it was, so a window can show it.
inline std::string WithCamera(const std::string& jpeg, const CameraKeyCase& c) {
    std::string out = jpeg.substr(0, 2) + CameraExifSegment(c);
    size_t at = 2;
    // The segments up to the scan; a bound keeps a damaged sample from looping.
    for (int n = 0; n < 1000 && at + 4 <= jpeg.size(); ++n) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA) break;
        const size_t length = static_cast<size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                              static_cast<unsigned char>(jpeg[at + 3]);
        const bool exif =
            marker == 0xE1 && jpeg.compare(at + 4, 6, std::string("Exif\0\0", 6)) == 0;
        if (!exif) out += jpeg.substr(at, 2 + length);
        at += 2 + length;
    }
    return out + jpeg.substr(at);
}

} // namespace lumbrel::test
