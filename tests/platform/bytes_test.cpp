#include "platform/bytes.h"

#include <gtest/gtest.h>

namespace lumbrel {
namespace {

TEST(Bytes, LoadsReadEachOrderWhateverTheHost) {
    const uint8_t b[] = {0x12, 0x34, 0x56, 0xF8};
    EXPECT_EQ(LoadBigEndian16(b), 0x1234);
    EXPECT_EQ(LoadLittleEndian16(b), 0x3412);
    EXPECT_EQ(LoadBigEndian32(b), 0x123456F8u);
    EXPECT_EQ(LoadLittleEndian32(b), 0xF8563412u);
    // A high top byte is no sign: the value stays unsigned.
    EXPECT_EQ(Load16(b + 2, true), 0x56F8);
    EXPECT_EQ(Load32(b, false), 0xF8563412u);
}

TEST(Bytes, StoresWriteWhatLoadsRead) {
    for (const bool big : {true, false}) {
        uint8_t b[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        Store32(b + 1, 0x89ABCDEFu, big);
        EXPECT_EQ(Load32(b + 1, big), 0x89ABCDEFu);
        EXPECT_EQ(b[1], big ? 0x89 : 0xEF);
        EXPECT_EQ(b[0], 0xAA); // nothing around it is touched
        EXPECT_EQ(b[5], 0xAA);
        Store16(b, 0xFE01, big);
        EXPECT_EQ(Load16(b, big), 0xFE01);
        EXPECT_EQ(b[0], big ? 0xFE : 0x01);
        EXPECT_EQ(b[2], big ? 0xAB : 0xCD); // the 32-bit value's next byte
    }
}

} // namespace
} // namespace lumbrel
