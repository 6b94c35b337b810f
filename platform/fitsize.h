// Fitting a picture's size into a box, keeping its shape: one rule for the
// Exif thumbnail, the grid's thumbnails, the helper's pictures and the
// preview panel.
#pragma once

namespace lumbrel {

struct TFitSize {
    int Width = 0;
    int Height = 0;
    constexpr bool operator==(const TFitSize&) const = default;
};

// The largest size of the same aspect ratio within maxWidth x maxHeight,
// larger or smaller than the picture, rounded half to even; 0 x 0 when
// either input is 0.
TFitSize FitWithin(int width, int height, int maxWidth, int maxHeight);

// A picture within the box as it is; a larger one fitted by FitWithin, each
// side at least 1 (a 20000 x 1 panorama keeps its row). 0 x 0 when either
// input is not positive.
TFitSize ShrinkWithin(int width, int height, int maxWidth, int maxHeight);

} // namespace lumbrel
