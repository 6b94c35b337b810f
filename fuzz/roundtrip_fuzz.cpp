// The write path over any bytes: read, set the author and the comments,
// merge into memory and read the result again. The result must load, carry
// the new author and end with the input's scan data (from its first SOS
// segment to its end) unchanged.
#include "exifdata.h"
#include "jpegsegments.h"
#include "platform/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace lumbrel;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "round trip: %s\n", what);
    __builtin_trap();
}

// Offset of the first SOS marker a walk of the input reaches; -1 without one.
int64_t FirstScanOffset(const uint8_t* data, size_t size) {
    TUserMemoryStream stream(data, static_cast<int64_t>(size));
    try {
        for (auto& segment : ParseJPEGHeader(stream, TJPEGMarkers{jmSOS}))
            return segment->MarkerOffset();
    } catch (const Exception&) {
    }
    return -1;
}

const std::u16string kAuthor = u"Fuzz \u00c0uthor \u4e2d";
const std::u16string kComments = u"Round trip\ncomment";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TUserMemoryStream source(data, static_cast<int64_t>(size));
    TExifData exif;
    TMemoryStream merged;
    try {
        exif.ReadFromJpegStream(source);
        exif.SetAuthor(kAuthor);
        exif.SetComments(kComments);
        source.SetPosition(0);
        exif.MergeIntoJpegStream(source, merged);
    } catch (const Exception&) {
        return 0;
    }

    TExifData again;
    merged.SetPosition(0);
    try {
        again.ReadFromJpegStream(merged);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Fail("the merged JPEG does not load");
    }
    if (again.Author() != kAuthor) Fail("the merged JPEG lost the new author");

    const int64_t scan = FirstScanOffset(data, size);
    if (scan >= 0) {
        const int64_t tail = static_cast<int64_t>(size) - scan;
        if (merged.Size() < tail || std::memcmp(merged.Memory() + merged.Size() - tail, data + scan,
                                                static_cast<size_t>(tail)) != 0)
            Fail("the scan data changed");
    }
    return 0;
}
