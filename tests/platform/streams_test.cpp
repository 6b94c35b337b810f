/*
 * Exercises the memory and file streams through reads, writes, seeks and copies, comparing the
 * resulting bytes with expected strings. The copy tests prepare a source, position it or pass an
 * offset, and then check the target, or the EReadError raised when the source runs short.
 * WriteWithBody is run through a shared helper that reopens the finished copy, so the check covers
 * what reached the file. Head sizes and offsets are picked by how they fall within 4096-byte
 * pages.
 */
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

using namespace lumbrel;

TEST(MemoryStream, WriteSeekReadAndGrow) {
    TMemoryStream m;
    std::string big(100000, 'x');
    m.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    m.WriteBuffer("abc", 3);
    EXPECT_EQ(m.Size(), 100003);
    // Three back from 100003 is position 100000, so the request for 8 bytes gets 3. The zeroed
    // buffer supplies the terminator that the string comparison needs.
    m.Seek(-3, TSeekOrigin::soEnd);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(m.Read(buf, 1), 0);
    // Shrinking pulls the position back from 100003 to the new end, 2. Nothing is left there: Read
    // would return 0, but ReadBuffer must deliver the full count and throws.
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
}

TEST(MemoryStream, ReadPastEndOrBeforeStartReadsNothing) {
    TMemoryStream m;
    m.WriteBuffer("ab", 2);
    char c;
    // A position outside the data is accepted when set; it is the read that yields nothing.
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
    // The memory may still hold "cdef" after the cut to 2, so growing to 5 has to clear bytes 2 to
    // 4.
    m.SetSize(2);
    m.SetSize(5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5),
              std::string("ab\0\0\0", 5));
    m.SetSize(1);
    // Writing at 4 with a size of 1 leaves a gap, bytes 1 to 3, which must be zeros too.
    m.SetPosition(4);
    m.WriteBuffer("z", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5),
              std::string("a\0\0\0z", 5));
    // A read into it keeps what was read.
    TMemoryStream source;
    source.WriteBuffer("0123456789", 10);
    TMemoryStream copy;
    // The source stands at its end, position 10, after the write, yet all ten bytes arrive:
    // LoadFromStream takes the whole stream, unlike CopyFrom below, which starts at the position.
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
    // From position 8 just 3 of the 11 bytes remain, fewer than the 5 asked for. The size of out
    // stays 5 from the first copy.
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
        TFileStream out(dir / "b.bin", fmCreate);
        EXPECT_EQ(out.CopyFrom(in, 5), 5);
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "b.bin"), "world");
    in.SetPosition(8);
    TFileStream out2(dir / "c.bin", fmCreate);
    EXPECT_THROW(out2.CopyFrom(in, 5), EReadError);
}

namespace {
// A source of distinct bytes (no period a misplaced block could hide in).
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        // The unsigned arithmetic wraps modulo 2^32. The byte is taken from bits 23 to 30 because
        // the low bits of such a generator repeat after short periods. The seed is fixed, so a
        // shorter pattern is a prefix of a longer one.
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// Writes a copy with WriteWithBody into folder and returns its bytes.
std::string CopyWithBody(const std::string& sourcePath, const std::string& folder,
                         const std::string& head, int64_t from, int64_t count) {
    TFileStream in(sourcePath, fmOpenRead);
    const std::string copyPath = folder + "/copy.bin";
    {
        // The inner scope closes the copy before it is read back.
        TFileStream out(copyPath, fmCreate);
        out.WriteWithBody(head.data(), static_cast<int64_t>(head.size()), in, from, count);
    }
    return test::ReadFileBytes(copyPath);
}
} // namespace

// Head sizes and offsets that fall alike or not within a page, heads smaller
// and larger than the copy's block, bodies of none, one and several blocks.
TEST(FileStream, WriteWithBodyIsTheHeadThenTheSourceFromItsOffset) {
    test::TempDir dir;
    const std::string source = Pattern((3 << 20) + 12345);
    test::WriteFileBytes(dir / "source.bin", source);
    struct TCase {
        size_t Head;
        int64_t From;
        int64_t Count;
    };
    // "Alike" means equal remainders by 4096: 23456 leaves 2976 but 23000 leaves 2520, so the
    // first case differs, while 4196 and 100 both leave 100. In the last case the two body bytes
    // fall on either side of the 1 MiB mark.
    const TCase cases[] = {
        {23456, 23000, static_cast<int64_t>(source.size()) - 23000},  // offset pages
        {4096 + 100, 100, static_cast<int64_t>(source.size()) - 100}, // pages alike
        {0, 0, static_cast<int64_t>(source.size())},                  // a whole file
        {0, 777, 5000},                                               // no head, offset
        {600, 9, 0},                                                  // head alone
        {(1 << 20) + 3, 5, (1 << 20) + 17},                           // head past a block
        {(1 << 20) - 1, 4000, 2},                                     // head fills a block
    };
    for (const TCase& c : cases) {
        // Dropping the first byte shifts the head against the source. Unshifted, it would equal
        // the source's own beginning, and a mix-up of the two could pass unseen. A head of 0
        // becomes an empty string.
        const std::string head = Pattern(c.Head + 1).substr(1);
        EXPECT_EQ(CopyWithBody(dir / "source.bin", dir.Path().string(), head, c.From, c.Count),
                  head + source.substr(static_cast<size_t>(c.From), static_cast<size_t>(c.Count)))
            << "head " << c.Head << ", from " << c.From << ", count " << c.Count;
    }
}

TEST(FileStream, WriteWithBodyFromAShortSourceIsAReadError) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "source.bin", Pattern(10000));
    // Only 9950 bytes follow offset 50. The head of 100 falls unlike that offset within a page,
    // the head of 4146 alike, so both alignments must report the shortage.
    for (const size_t headSize : {size_t{100}, size_t{4096 + 50}}) {
        TFileStream in(dir / "source.bin", fmOpenRead);
        TFileStream out(dir / "copy.bin", fmCreate);
        const std::string head(headSize, 'h');
        EXPECT_THROW(
            out.WriteWithBody(head.data(), static_cast<int64_t>(head.size()), in, 50, 20000),
            EReadError)
            << headSize;
    }
}

// Into another file system the kernel copies nothing: the bytes go through
// memory, also where the pages fall alike.
TEST(FileStream, WriteWithBodyAcrossFileSystems) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    test::TempDir dir;
    const std::string source = Pattern((2 << 20) + 99);
    test::WriteFileBytes(dir / "source.bin", source);
    const std::string other = dir / "other";
    std::filesystem::create_directory(other);
    if (mount("lumbrel-test", other.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // 4103 leaves 7 modulo 4096, the same as the source offset 7.
    const std::string head(4096 + 7, 'h');
    EXPECT_EQ(CopyWithBody(dir / "source.bin", other, head, 7, 1 << 21),
              head + source.substr(7, 1 << 21));
    EXPECT_EQ(CopyWithBody(dir / "source.bin", other, "", 0, 0), "");
    // The checks above are EXPECTs, which let the test run on to this unmount after a mismatch.
    umount2(other.c_str(), MNT_DETACH);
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
