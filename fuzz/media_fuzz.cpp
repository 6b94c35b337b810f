// The media reader over any bytes: the kind from the first bytes, then the
// reader of that kind (TIFF-based RAW, HEIF/AVIF, CR3, movies, RAF, JPEG).
// Damage is an answer, never an exception: any exception is a finding, and
// so is an answer that contradicts itself.
#include "byteorder.h"
#include "metadata/mediafile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace lumbrel;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TUserMemoryStream stream(data, static_cast<int64_t>(size));
    const TMediaInfo info = ReadMediaInfo(stream);
    Check(info.Kind == MediaKindOf(stream));
    if (info.TimeSource == msNone) {
        Check(info.CaptureTime == 0 && !info.Problem.empty());
    } else {
        Check(info.CaptureTime >= 1 && info.Problem.empty());
    }
    if (info.PreviewLength != 0) {
        Check(info.PreviewOffset > 0 && info.PreviewLength > 0);
        Check(info.PreviewOffset <= static_cast<int64_t>(size) - info.PreviewLength);
        Check(data[info.PreviewOffset] == 0xFF && data[info.PreviewOffset + 1] == 0xD8);
    }
    return 0;
}
