// The head of a JPEG file: everything from its SOI through the scan header,
// which holds every segment the metadata work reads or rewrites. The image
// data after it can be copied as it is.
#pragma once

#include "platform/streams.h"

#include <cstdint>

namespace lumbrel {

// Reads the head of the JPEG at the source's position into head (positioned
// at 0) and returns the source position where the head ends (the end of the
// stream when there is no scan). Raises EInvalidJPEGHeader when the source
// does not start with FF D8.
// When rest is given and the first read reached the end of a small source,
// the bytes after the head go into rest (otherwise it is left empty) and the
// source stays at its end.
int64_t ReadJpegHead(TStream& source, TMemoryStream& head, TMemoryStream* rest = nullptr);

} // namespace lumbrel
