// Saving the container as an Exif segment payload (the block itself is laid
// out and written by TExifBlockWriter), padding removal and thumbnail fitting.
#include "exifblockwriter.h"
#include "exifdata.h"

#include <algorithm>
#include <cmath>

namespace lumbrel {

namespace {

// nearbyint follows the current rounding mode; in the default one halves go to the even neighbour,
// so 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

// The longer side is set to its limit first; if the other side then exceeds its own, that one is
// fixed and the first recomputed. For 1000 x 800 in 160 x 120 the ratio is 1.25: width 160 gives
// height 128, too high, so the result is 150 x 120.
TFitSize FitWithin(int width, int height, int maxWidth, int maxHeight) {
    if (width == 0 || height == 0) return {};
    const double ratio = static_cast<double>(width) / height;
    TFitSize r;
    if (height < width) {
        r.Width = maxWidth;
        r.Height = RoundHalfEven(maxWidth / ratio);
        if (r.Height > maxHeight) {
            r.Height = maxHeight;
            r.Width = RoundHalfEven(ratio * maxHeight);
        }
    } else {
        r.Height = maxHeight;
        r.Width = RoundHalfEven(ratio * maxHeight);
        if (r.Width > maxWidth) {
            r.Width = maxWidth;
            r.Height = RoundHalfEven(maxWidth / ratio);
        }
    }
    return r;
}

void TExifData::RemovePaddingTags() {
    for (TSectionKind kind : {scMain, scExif, scInterop, scGps, scThumbnail, scMakerNote})
        Sections(kind)->RemovePaddingTag();
}

void TExifData::ShrinkThumbnail() {
    TJPEGImage* image = ThumbnailIfAny();
    if (!image || image->Empty()) return;
    const int width = image->Width(), height = image->Height();
    if (width <= kThumbnailMaxWidth && height <= kThumbnailMaxHeight) return;
    const TFitSize size = FitWithin(width, height, kThumbnailMaxWidth, kThumbnailMaxHeight);
    // A very long, thin picture can round to 0 on its short side; at least one pixel is kept.
    image->Resize(std::max(size.Width, 1), std::max(size.Height, 1));
}

void TExifData::SaveToStream(TStream& stream) {
    // The padding goes from the container itself, before the writer is given it to lay out.
    if (RemovePaddingTagsOnSave()) RemovePaddingTags();
    TExifBlockWriter(*this).Write(stream);
}

} // namespace lumbrel
