#include "byteorder.h"
#include "platform/exceptions.h"

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {
// A memory stream holding s, positioned at its start.
struct Bytes : TMemoryStream {
    explicit Bytes(std::string_view s) {
        WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
        SetPosition(0);
    }
};
std::string Contents(TMemoryStream& m) {
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}
} // namespace

TEST(ByteOrder, ReadsBothOrders) {
    // The explicit length keeps the zero bytes. The pair 01 02 is 2*256+1 = 513 with the low byte
    // first and 1*256+2 = 258 with the high byte first.
    Bytes m(std::string("\x01\x02\x01\x02\x01\x00\x00\x00\x01\x00\x00\x00", 12));
    EXPECT_EQ(ReadWord(m, boLittleEndian), 513);
    EXPECT_EQ(ReadWord(m, boBigEndian), 258);
    EXPECT_EQ(ReadLongWord(m, boLittleEndian), 1u);
    EXPECT_EQ(ReadLongWord(m, boBigEndian), 1u << 24);
}

TEST(ByteOrder, ShortReads) {
    Bytes m("\x07");
    m.SetPosition(0);
    EXPECT_EQ(ReadByte(m), 7);
    m.SetPosition(0);
    uint16_t w;
    EXPECT_FALSE(TryReadWord(m, boLittleEndian, w));
    // The failed try still consumed the single byte, unlike TryReadHeader, so the caller must
    // restore the position.
    EXPECT_EQ(m.Position(), 1);
    m.SetPosition(0);
    EXPECT_THROW(ReadWord(m, boBigEndian), EReadError);
    EXPECT_THROW(ReadDouble(m, boBigEndian), EReadError);
}

TEST(ByteOrder, TryReadHeaderConsumesOnlyAMatch) {
    Bytes m(std::string_view("Exif\0\0X", 7));
    EXPECT_FALSE(TryReadHeader(m, std::string_view("Exif\0\1", 6)));
    EXPECT_EQ(m.Position(), 0);
    EXPECT_TRUE(TryReadHeader(m, std::string_view("Exif\0\0", 6)));
    EXPECT_EQ(ReadByte(m), 'X');
    Bytes shortStream("Exif");
    EXPECT_FALSE(TryReadHeader(shortStream, std::string_view("Exif\0\0", 6)));
    EXPECT_EQ(shortStream.Position(), 0);
}

TEST(ByteOrder, WritesBothOrdersAndDoubles) {
    TMemoryStream m;
    WriteWord(m, 0x0102, boBigEndian);
    WriteWord(m, 0x0102, boLittleEndian);
    WriteLongWord(m, 0x01020304, boBigEndian);
    WriteLongInt(m, -2, boLittleEndian);
    // As a 32-bit two's complement number, -2 is FFFFFFFE, so its low byte FE comes first.
    EXPECT_EQ(Contents(m), std::string("\x01\x02\x02\x01\x01\x02\x03\x04\xFE\xFF\xFF\xFF", 12));
    TMemoryStream d;
    WriteDouble(d, boBigEndian, 1.5);
    EXPECT_EQ(Contents(d), std::string("\x3F\xF8\0\0\0\0\0\0", 8));
    d.SetPosition(0);
    EXPECT_EQ(ReadDouble(d, boBigEndian), 1.5);
}

TEST(ByteOrder, TextWriters) {
    TMemoryStream m;
    WriteWideChars(m, u"Ab", true);
    WriteWideChars(m, u"Ab", false);
    WriteRawString(m, "");
    EXPECT_EQ(Contents(m), std::string("\0A\0bA\0b\0", 8));
}

TEST(ByteOrder, UserMemoryStreamNeverWrites) {
    char mem[4] = {'a', 'b', 'c', 'd'};
    TUserMemoryStream s(mem, 4);
    EXPECT_EQ(s.Write("zz", 2), 0);
    EXPECT_EQ(std::string(mem, 4), "abcd");
    s.SetPosition(2);
    EXPECT_EQ(ReadByte(s), 'c');
}

TEST(ByteOrder, Swaps) {
    EXPECT_EQ(SwapLongWord(0x11223344u), 0x44332211u);
    EXPECT_EQ(SwapDouble(SwapDouble(2.25)), 2.25);
}
