/*
 * Checks reading, writing, seeking, resizing and copying on memory and file streams. Both kinds
 * keep one position that reads and writes move, so most steps depend on where the previous one
 * stopped. Read may return fewer bytes than asked, while ReadBuffer and CopyFrom raise EReadError
 * when bytes are short.
 */
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace lumbrel;

TEST(MemoryStream, WriteSeekReadAndGrow) {
    TMemoryStream m;
    std::string big(100000, 'x');
    m.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    m.WriteBuffer("abc", 3);
    EXPECT_EQ(m.Size(), 100003);
    m.Seek(-3, TSeekOrigin::soEnd);
    // The zeros end the string for the comparison below, as only 3 of the 8 bytes asked for
    // remain.
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(m.Read(buf, 1), 0);
    m.SetSize(2);
    // Shrinking pulls the position back from 100003 to the new end, so the next ReadBuffer finds
    // nothing.
    EXPECT_EQ(m.Position(), 2);
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
}

// Setting a position outside the data is accepted; the read then returns 0 and raises nothing.
TEST(MemoryStream, ReadPastEndOrBeforeStartReadsNothing) {
    TMemoryStream m;
    m.WriteBuffer("ab", 2);
    char c;
    m.SetPosition(10);
    EXPECT_EQ(m.Read(&c, 1), 0);
    m.SetPosition(-1);
    EXPECT_EQ(m.Read(&c, 1), 0);
}

// Bytes a stream gains without being written read as zeros, whatever its
// memory held before.
TEST(MemoryStream, GrownBytesReadAsZeros) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    m.SetSize(2);
    // Growing again must not bring back the old "cde" that lay in these three bytes.
    m.SetSize(5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5),
              std::string("ab\0\0\0", 5));
    m.SetSize(1);
    m.SetPosition(4);
    // Writing at 4 in a stream of size 1 leaves a gap, and bytes 1 to 3 must be zeros.
    m.WriteBuffer("z", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5),
              std::string("a\0\0\0z", 5));
    // A read into it keeps what was read.
    TMemoryStream source;
    source.WriteBuffer("0123456789", 10);
    TMemoryStream copy;
    // The source stands at its end after writing, yet all ten bytes arrive: loading does not start
    // from the position.
    copy.LoadFromStream(source);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), 10), "0123456789");
}

TEST(MemoryStream, CopyFromAnotherMemoryStreamTakesItsBytesFromThePosition) {
    TMemoryStream source;
    source.WriteBuffer("hello world", 11);
    source.SetPosition(6);
    TMemoryStream out;
    EXPECT_EQ(out.CopyFrom(source, 5), 5);
    EXPECT_EQ(source.Position(), 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), 5), "world");
    // Short of bytes: an error, and nothing written.
    source.SetPosition(8);
    // Position 8 of 11 leaves three bytes for the five asked.
    EXPECT_THROW(out.CopyFrom(source, 5), EReadError);
    EXPECT_EQ(out.Size(), 5);
}

TEST(FileStream, CreateWriteReopenAndCopy) {
    test::TempDir dir;
    {
        TFileStream f(dir / "a.bin", fmCreate);
        f.WriteBuffer("hello world", 11);
    }
    TFileStream in(dir / "a.bin", fmOpenRead);
    EXPECT_EQ(in.Size(), 11);
    in.SetPosition(6);
    {
        // The inner scope closes the file before it is read back.
        TFileStream out(dir / "b.bin", fmCreate);
        EXPECT_EQ(out.CopyFrom(in, 5), 5);
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "b.bin"), "world");
    in.SetPosition(8);
    TFileStream out2(dir / "c.bin", fmCreate);
    EXPECT_THROW(out2.CopyFrom(in, 5), EReadError);
}

TEST(FileStream, OpenErrorsNameTheFile) {
    test::TempDir dir;
    try {
        TFileStream f(dir / "missing.jpg", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot open file \"" + (dir / "missing.jpg") + "\". No such file or directory");
    }
}
