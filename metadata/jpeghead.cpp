#include "metadata/jpeghead.h"

#include "metadata/jpegsegments.h"
#include "metadata/signatures.h"

namespace lumbrel {

int64_t ReadJpegHead(TStream& source, TMemoryStream& head) {
    const int64_t start = source.Position();
    const int64_t size = source.Size();
    int64_t end = size;
    // Only the scan header is wanted: the walk seeks over every other
    // segment, and stopping there keeps it from searching the image data.
    auto parser = ParseJPEGHeader(source, TJPEGMarkers{jmSOS});
    if (parser->MoveNext()) {
        const auto& sos = parser->Current();
        end = sos->MarkerOffset() + sos->SegmentSize();
    }
    parser.reset();
    if (end > size) end = size;
    head.SetSize(0);
    source.SetPosition(start);
    head.CopyFrom(source, end - start);
    head.SetPosition(0);
    return end;
}

} // namespace lumbrel
