#include "platform/fitsize.h"

#include <gtest/gtest.h>

using namespace lumbrel;

TEST(FitSize, FitWithinKeepsTheAspectRoundingHalvesToEven) {
    struct Case {
        int w, h, maxW, maxH;
        TFitSize expected;
    };
    const Case cases[] = {
        {640, 480, 160, 120, {160, 120}}, {100, 300, 160, 120, {40, 120}},
        {200, 190, 160, 120, {126, 120}}, {50, 50, 160, 120, {120, 120}}, // grows too
        {4, 1, 10, 10, {10, 2}},                                          // 2.5 rounds to 2
        {4, 1, 14, 14, {14, 4}},                                          // 3.5 rounds to 4
        {1, 4, 10, 10, {2, 10}},         // portrait, 2.5 rounds to 2
        {100, 68, 272, 300, {272, 185}}, // 184.96: rounded, not cut
        {0, 480, 160, 120, {0, 0}},       {640, 0, 160, 120, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitWithin(c.w, c.h, c.maxW, c.maxH), c.expected) << c.w << "x" << c.h;
}

TEST(FitSize, ShrinkWithinNeverEnlargesAndKeepsAPixel) {
    struct Case {
        int w, h, maxW, maxH;
        TFitSize expected;
    };
    const Case cases[] = {
        {4000, 3000, 160, 160, {160, 120}}, // landscape
        {3000, 4000, 160, 160, {120, 160}}, // portrait
        {4000, 3000, 160, 120, {160, 120}}, // the Exif thumbnail's box
        {100, 50, 160, 160, {100, 50}},     // smaller: as it is
        {160, 120, 160, 120, {160, 120}},   // exactly the box
        {1000, 333, 100, 100, {100, 33}},   // 33.3 rounds down
        {1000, 335, 100, 100, {100, 34}},   // 33.5 rounds to even, up
        {1000, 325, 100, 100, {100, 32}},   // 32.5 rounds to even, down
        {20000, 1, 256, 256, {256, 1}},     // a side never vanishes
        {1, 20000, 256, 256, {1, 256}},     {0, 100, 160, 160, {0, 0}}, {100, 100, 0, 0, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShrinkWithin(c.w, c.h, c.maxW, c.maxH), c.expected) << c.w << "x" << c.h;
}
