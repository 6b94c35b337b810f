/*
 * Scales a picture's sides to a box by giving the longer side its limit and deriving the other
 * from the aspect ratio; ShrinkWithin filters out bad input and pictures that already fit before
 * it relies on FitWithin.
 */
#include "platform/fitsize.h"

#include <algorithm>
#include <cmath>

namespace lumbrel {

namespace {
int RoundHalfEven(double value) {
    // nearbyint follows the current rounding mode, which by default sends halves to even: 2.5
    // gives 2.
    return static_cast<int>(std::nearbyint(value));
}
} // namespace

TFitSize FitWithin(int width, int height, int maxWidth, int maxHeight) {
    if (width == 0 || height == 0) return {};
    const double ratio = static_cast<double>(width) / height;
    TFitSize r;
    if (height < width) {
        r.Width = maxWidth;
        r.Height = RoundHalfEven(maxWidth / ratio);
        // 400 x 300 into 200 x 100: width 200 asks for height 150, so height 100 decides and width
        // becomes 133.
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

TFitSize ShrinkWithin(int width, int height, int maxWidth, int maxHeight) {
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    const TFitSize fit = FitWithin(width, height, maxWidth, maxHeight);
    return {std::max(fit.Width, 1), std::max(fit.Height, 1)};
}

} // namespace lumbrel
