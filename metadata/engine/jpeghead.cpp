#include "metadata/picture.h"

#include "jpegsegments.h"
#include "platform/exceptions.h"
#include "signatures.h"

#include <algorithm>
#include <cstring>

namespace lumbrel {

namespace {
// Enough for the head of nearly every camera picture (an Exif segment is at
// most 64 KB): one read, then the segment walk runs in memory.
constexpr int64_t kFirstBlock = int64_t{256} * 1024;

// End of the scan header in stream, relative to its position; -1 when
// the walk finds no scan header.
int64_t ScanHeaderEnd(TStream& stream) {
    const int64_t start = stream.Position();
    // Only the scan header is wanted: the walk seeks over every other
    // segment, and stopping there keeps it from searching the image data.
    auto parser = ParseJPEGHeader(stream, TJPEGMarkers{jmSOS});
    if (!parser->MoveNext()) return -1;
    const auto& sos = parser->Current();
    return sos->MarkerOffset() + sos->SegmentSize() - start;
}
} // namespace

int64_t ReadJpegHead(TStream& source, TMemoryStream& head, TMemoryStream* rest) {
    if (rest) rest->SetSize(0);
    const int64_t start = source.Position();
    const int64_t size = source.Size();
    const int64_t available = std::max<int64_t>(size - start, 0);

    const int64_t first = std::min(available, kFirstBlock);
    head.SetSizeForOverwrite(first);
    source.ReadBuffer(head.Memory(), first);
    head.SetPosition(0);
    int64_t end = -1;
    if (first == available) {
        end = ScanHeaderEnd(head);
    } else {
        try {
            end = ScanHeaderEnd(head);
        } catch (const EInvalidJPEGHeader&) {
            throw;
        } catch (const Exception&) {
            // A segment running past the block: the walk below reads the file.
        }
    }
    if (end < 0 || end > first) {
        if (first == available) {
            end = available; // the whole file is here and holds no scan
        } else {
            source.SetPosition(start);
            end = ScanHeaderEnd(source);
            if (end < 0 || end > available) end = available;
            head.SetSize(0);
            source.SetPosition(start);
            head.CopyFrom(source, end);
        }
    }
    if (rest && first == available && end < first) {
        // Kept from the read already made: the copy then needs no second one.
        rest->SetSizeForOverwrite(first - end);
        std::memcpy(rest->Memory(), head.Memory() + end, static_cast<size_t>(first - end));
        rest->SetPosition(0);
        head.SetSize(end);
        head.SetPosition(0);
        return start + end;
    }
    head.SetSize(end);
    head.SetPosition(0);
    source.SetPosition(start + end);
    return start + end;
}

} // namespace lumbrel
