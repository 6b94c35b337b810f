// The JPEG segment walk over any bytes, with every marker set the engine
// walks with, and the size of the JPEG data.
#include "byteorder.h"
#include "jpegsegments.h"
#include "platform/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace lumbrel;

namespace {

// Aborts instead of throwing, so the catch blocks for library exceptions below cannot swallow a
// failed check.
void Check(bool condition) {
    if (!condition) std::abort();
}

// A library exception ends the walk quietly and counts as a valid answer. What is tested is the
// consistency of the segments handed out before it.
void Walk(const uint8_t* data, size_t size, const TJPEGMarkers& markers) {
    TUserMemoryStream stream(data, static_cast<int64_t>(size));
    try {
        for (auto& segment : ParseJPEGHeader(stream, markers)) {
            Check(markers.Contains(segment->Marker()));
            TMemoryStream& payload = segment->Data();
            Check(segment->MarkerOffset() >= 0);
            Check(segment->FillOffset() >= 0 && segment->FillOffset() <= segment->MarkerOffset());
            for (int64_t i = segment->FillOffset(); i < segment->MarkerOffset(); ++i)
                Check(data[i] == 0xFF);
            // The segment size counts from the marker, not from the fill bytes before it, so
            // marker offset plus size is the segment's end.
            Check(segment->MarkerOffset() + segment->SegmentSize() <= static_cast<int64_t>(size));
            // Two marker bytes and two length bytes come before the payload: a 10-byte payload
            // gives a segment size of 14.
            if (MarkerHasLength(segment->Marker()))
                Check(segment->SegmentSize() == payload.Size() + 4);
            payload.SetPosition(0);
            HasExifHeader(payload);
            IsXMPSegmentPayload(payload);
            if (kSOFMarkers.Contains(segment->Marker())) {
                // A frame header too short for its dimensions is caught here, inside the loop, so
                // that the walk still reaches the segments after it.
                try {
                    SOFImageHeight(payload);
                    SOFImageWidth(payload);
                } catch (const EReadError&) {
                }
            }
        }
    } catch (const Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Walk(data, size, TJPEGMarkers{0xE1});
    Walk(data, size, TJPEGMarkers{0xD9});
    Walk(data, size, kSOFMarkers);
    Walk(data, size, TJPEGMarkers{0xE0, 0xE1});

    TUserMemoryStream stream(data, static_cast<int64_t>(size));
    try {
        const int64_t jpegSize = GetJPEGDataSize(stream);
        // The start marker alone takes two bytes, hence the lower bound.
        Check(jpegSize >= 2 && jpegSize <= static_cast<int64_t>(size));
        Check(stream.Position() == 0);
    } catch (const EInvalidJPEGHeader&) {
        Check(!HasJPEGHeader(stream));
    } catch (const EReadError&) {
        // A length field or payload cut off by the end of the data.
        Check(stream.Position() == 0);
    }
    return 0;
}
