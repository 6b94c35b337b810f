#include "organizer/pictureinfo.h"

#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/streams.h"

#include <cstdint>

namespace lumbrel {

namespace {
// 1 January 1900 in days since 30 December 1899.
constexpr TDateTime kEarliestCapture = 2.0;
} // namespace

TPictureInfo ReadPictureInfo(const std::string& path) {
    TPictureInfo info;
    {
        TFileStream file(path, fmOpenRead);
        uint8_t start[2] = {};
        if (file.Read(start, sizeof start) != sizeof start || start[0] != 0xFF || start[1] != 0xD8)
            throw EInvalidJPEGHeader();
    }
    // metadata comes from the engine's container
    if (info.Capture < kEarliestCapture) {
        TDateTime age = 0;
        if (TryFileAge(path, age)) info.Capture = age;
    }
    return info;
}

} // namespace lumbrel
