// Sizes, speed, time left and room as a long copy tells them.
#include "organizer/transfertext.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace lumbrel;

namespace {

// Units step by 1024; bytes stay whole and larger units take one decimal after a comma. A negative
// count reads as 0 B. TB is the last unit: INT64_MAX is one byte short of 2^63, which rounds to
// 2^23 = 8388608,0 TB.
TEST(TransferText, SizesInTheUnitThatFits) {
    const struct {
        int64_t Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1,0 KB"},
        {1048575, "1,0 MB"}, // 1023,999 KB rounds to a whole megabyte
        {3250585, "3,1 MB"},
        {44238113587, "41,2 GB"},
        {INT64_MAX, "8388608,0 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeText(c.Bytes), c.Text) << c.Bytes;
}

// Past a minute, leftover seconds round up, so 61 s reads 2 min; 7500 s is 125 min, told as 2 h 05
// min. The verb is singular for 1 s and 1 min, yet plural for 1 h 00 min.
TEST(TransferText, RateAndTimeLeft) {
    EXPECT_EQ(RateText(12.5 * 1024 * 1024), "12,5 MB/s");
    EXPECT_EQ(RateText(-1), "0 B/s");
    const struct {
        int64_t Seconds;
        const char* Text;
    } cases[] = {
        {0, "quedan 0 s"},           {1, "queda 1 s"},
        {45, "quedan 45 s"},         {60, "queda 1 min"},
        {61, "quedan 2 min"},        {180, "quedan 3 min"},
        {3600, "quedan 1 h 00 min"}, {7500, "quedan 2 h 05 min"},
        {-3, "quedan 0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeLeftText(c.Seconds), c.Text) << c.Seconds;
}

TEST(TransferText, Room) {
    EXPECT_EQ(RoomText("Destino", 44238113587, 3328599654),
              "Destino: 41,2 GB libres; se necesitan 3,1 GB");
}

TEST(TransferMeter, RateAndTimeLeftFromTheWork) {
    const int64_t mb = 1 << 20;
    TTransferMeter meter(100 * mb, 10, 0);
    // Nothing added yet: the rate is 0 and a negative value stands for no estimate, so Text leaves
    // out both speed and time left.
    EXPECT_EQ(meter.Rate(0.5), 0);
    EXPECT_LT(meter.SecondsLeft(0.5), 0);
    EXPECT_EQ(meter.Text(0.5), "0 B de 100,0 MB · 0 de 10 archivos");
    // 10 MB a second for 5 s: half done, 5 s left.
    for (int s = 1; s <= 5; ++s)
        meter.Add(10 * mb, 1, s);
    EXPECT_DOUBLE_EQ(meter.Rate(5), 10.0 * mb);
    EXPECT_EQ(meter.SecondsLeft(5), 5);
    EXPECT_EQ(meter.Text(5), "50,0 MB de 100,0 MB · 5 de 10 archivos · 10,0 MB/s · quedan 5 s");
}

TEST(TransferMeter, PausedTimeDoesNotCount) {
    const int64_t mb = 1 << 20;
    TTransferMeter meter(100 * mb, 10, 0);
    meter.Add(10 * mb, 1, 1);
    meter.Pause(1);
    EXPECT_TRUE(meter.Paused());
    // An hour paused: the speed stays what the work made it.
    meter.Resume(3601);
    // Working time is 1 s before the pause plus 3601 to 3605 after it: 50 MB in 5 s. Counting the
    // pause would divide by 3605.
    for (int s = 2; s <= 5; ++s)
        meter.Add(10 * mb, 1, 3600 + s);
    EXPECT_DOUBLE_EQ(meter.Rate(3605), 10.0 * mb);
    EXPECT_EQ(meter.FilesDone(), 5);
}

TEST(TransferMeter, MoreThanTheTotalLeavesNothingLeft) {
    TTransferMeter meter(1000, 1, 0);
    meter.Add(INT64_MAX, 1, 6);
    // A plain sum of the two would overflow int64_t, so the count has to stop at INT64_MAX. Being
    // past the 1000-byte total gives 0 s, not a negative time.
    meter.Add(INT64_MAX, 1, 12);
    EXPECT_EQ(meter.BytesDone(), INT64_MAX);
    EXPECT_EQ(meter.SecondsLeft(12), 0);
}

} // namespace
