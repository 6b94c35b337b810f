// The TIFF reader on hand-made blocks: header, chain, directories, entries
// and the pointers between directories, sound and damaged.
#include "exifdata.h"
#include "platform/exceptions.h"
#include "support/tiff_builder.h"
#include "tiffreader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace lumbrel {
namespace {

using test::TiffBuilder;

// Puts the Exif header in front of a bare TIFF block and loads the result. The payload and its
// stream end with this call, so whatever a test reads later must already be held by the returned
// object.
std::unique_ptr<TExifData> LoadBlock(const std::string& tiff) {
    auto data = std::make_unique<TExifData>();
    const std::string payload = test::ExifPayload(tiff);
    TUserMemoryStream stream(payload.data(), static_cast<int64_t>(payload.size()));
    data->LoadFromStream(stream);
    return data;
}

// A block with the reader's view of it.
struct ParsedBlock {
    // Parses straight from the TIFF header with no Exif header in front, so that stream position 0
    // is offset 0 of the block.
    explicit ParsedBlock(std::string bytes)
        : tiff(std::move(bytes)), stream(tiff.data(), static_cast<int64_t>(tiff.size())),
          info(ReadTiffHeader(stream)) {}
    // The order of these members matters, because they are initialised as declared: the stream
    // points into tiff, and info is read from the stream. Changing tiff later would leave the
    // stream with stale memory.
    std::string tiff;
    TUserMemoryStream stream;
    TTiffInfo info;
};

std::string EncDouble(const TiffBuilder& b, double v) {
    uint64_t bits;
    // Going through an integer makes the shifts independent of the host's own byte order. For 1.5
    // the bits are 0x3FF8000000000000, so big-endian output starts 3F F8 and little-endian output
    // ends F8 3F.
    std::memcpy(&bits, &v, 8);
    std::string s;
    for (int i = 0; i < 8; ++i) {
        const int shift = b.BigEndian() ? 8 * (7 - i) : 8 * i;
        s += static_cast<char>((bits >> shift) & 0xFF);
    }
    return s;
}

// IFD0 with values of every element size, in the given byte order.
std::string RichBlock(bool big) {
    TiffBuilder b(big);
    // IDs are given in ascending order, so sorting does not move them. Values of up to 4 bytes sit
    // in the entry itself, as for 256 and 257, and longer ones such as the three shorts of 274 lie
    // outside it. The undefined bytes must never be swapped.
    b.Ifd({b.Shorts(256, {640}), b.Longs(257, {70000}), b.Ascii(271, "Canon"),
           b.Shorts(274, {1, 2, 3}), b.Rationals(282, {{72, 1}, {300, 7}}),
           b.Longs(0x9000, {1, 0xDEADBEEF}, 9),
           TiffBuilder::Value(0x9001, 12, 1, EncDouble(b, 1.5)), b.Undefined(0x9002, "abcdefgh")});
    return b.bytes;
}

TEST(TiffReader, LittleEndianSampleBlockLoadsIntoIFD0Only) {
    TiffBuilder b(false);
    b.Ifd({b.Ascii(271, "Canon")});
    ASSERT_EQ(b.Size(), 32u); // header, 18 bytes of directory, the 6 value bytes at 26
    auto data = LoadBlock(b.bytes);
    TExifSection& main = (*data)[scMain];
    ASSERT_EQ(main.Count(), 1);
    EXPECT_EQ(main.GetStringValue(271), "Canon");
    // The offset counts from the TIFF header and not from the start of the payload, where it would
    // be 32.
    EXPECT_EQ(main[0]->FileDataOffset(), 26);
    EXPECT_EQ(main[0]->InitialDataSize(), 6);
    for (TSectionKind kind : {scExif, scInterop, scGps, scThumbnail, scMakerNote})
        EXPECT_EQ((*data)[kind].Count(), 0) << kind;
    EXPECT_FALSE(data->Modified());
    EXPECT_EQ(data->Endianness(), boLittleEndian);
    // The six bytes of the Exif header come before the TIFF header.
    EXPECT_EQ(data->OffsetBase(), 6);
}

TEST(TiffReader, BothByteOrdersReadIdentically) {
    auto ii = LoadBlock(RichBlock(false));
    auto mm = LoadBlock(RichBlock(true));
    EXPECT_EQ(mm->Endianness(), boBigEndian);
    TExifSection& a = (*ii)[scMain];
    TExifSection& b = (*mm)[scMain];
    ASSERT_EQ(a.Count(), 8);
    // Must stop the test on a mismatch, since the loop indexes both sections with one count.
    ASSERT_EQ(b.Count(), a.Count());
    for (int i = 0; i < a.Count(); ++i) {
        EXPECT_EQ(a[i]->ID(), b[i]->ID());
        EXPECT_EQ(a[i]->DataType(), b[i]->DataType());
        EXPECT_EQ(a[i]->ElementCount(), b[i]->ElementCount());
        // Both blocks have the same layout and differ only in the order of bytes within values, so
        // offsets agree.
        EXPECT_EQ(a[i]->FileDataOffset(), b[i]->FileDataOffset());
        ASSERT_EQ(a[i]->DataSize(), b[i]->DataSize());
        // Values are turned to host order on loading, which is why the raw memory of the two can
        // be compared directly.
        EXPECT_EQ(std::memcmp(a[i]->Data(), b[i]->Data(), static_cast<size_t>(a[i]->DataSize())), 0)
            << a[i]->ID();
    }
    // Host values, whatever the block's order.
    uint16_t word = 0;
    EXPECT_TRUE(b.TryGetWordValue(274, 2, word));
    EXPECT_EQ(word, 3);
    EXPECT_EQ(b.GetLongValue(257, 0), TOptionalLong(70000));
    // The tag is a signed long, so the pattern 0xDEADBEEF comes out as a negative number with the
    // same bits.
    EXPECT_EQ(b.GetLongValue(0x9000, 1), TOptionalLong(static_cast<int32_t>(0xDEADBEEF)));
    EXPECT_EQ(b.GetFractionValue(282, 1), (TExifFraction{300, 7}));
    double d;
    std::memcpy(&d, b.Find(0x9001)->Data(), 8);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Find(0x9002)->Data()), 8), "abcdefgh");
}

TEST(TiffReader, MagicNumberOutranksTheByteOrderMark) {
    std::string block = RichBlock(true);
    block[0] = block[1] = 'I'; // marked little-endian, 42 only reads right swapped
    auto data = LoadBlock(block);
    EXPECT_EQ(data->Endianness(), boBigEndian);
    EXPECT_EQ((*data)[scMain].GetStringValue(271), "Canon");
    EXPECT_EQ((*data)[scMain].GetLongValue(257, 0), TOptionalLong(70000));
}

TEST(TiffReader, BadHeadersRaise) {
    // The mark becomes "IM", which is neither of the two valid ones.
    std::string badMark = RichBlock(false);
    badMark[1] = 'M';
    EXPECT_THROW(LoadBlock(badMark), EInvalidTiffData);
    std::string badMagic = RichBlock(false);
    // In little-endian order byte 2 is the low byte of the magic number, so 42 becomes 43.
    badMagic[2] = 43;
    EXPECT_THROW(LoadBlock(badMagic), EInvalidTiffData);
    // These 6 bytes are valid as far as they go but end inside the 8-byte header, so the failure
    // is a read error and not malformed data.
    EXPECT_THROW(LoadBlock(std::string("II\x2A\0\x08\0", 6)), EReadError);
    // Checks the message only. No FAIL is needed here, as the EXPECT_THROW above already covers a
    // load that does not raise.
    try {
        LoadBlock(badMagic);
    } catch (const EInvalidTiffData& e) {
        EXPECT_STREQ(e.what(), "Malformed TIFF data");
    }
}

TEST(TiffReader, PayloadWithoutExifHeaderIsRefused) {
    TExifData data;
    const std::string tiff = RichBlock(false);
    // The bare block is streamed directly, without the header that LoadBlock would add.
    TUserMemoryStream stream(tiff.data(), static_cast<int64_t>(tiff.size()));
    try {
        data.LoadFromStream(stream);
        FAIL() << "no exception";
    } catch (const EInvalidExifData& e) {
        EXPECT_STREQ(e.what(), "No Exif header found");
    }
}

TEST(TiffReader, InlineShortInBigEndianBlock) {
    TiffBuilder b(true);
    b.Ifd({b.Shorts(274, {3})});
    // A short value fills the first two bytes of the 4-byte field in either byte order. Taking the
    // field as one big-endian long and keeping its low half would give 0 instead of 3.
    EXPECT_EQ(b.bytes.substr(TiffBuilder::FieldPos(8, 0), 4), std::string("\0\x03\0\0", 4));
    auto data = LoadBlock(b.bytes);
    uint16_t v = 0;
    EXPECT_TRUE((*data)[scMain].TryGetWordValue(274, 0, v));
    EXPECT_EQ(v, 3);
    // For an inline value the data offset is that of the field within the entry.
    EXPECT_EQ((*data)[scMain][0]->FileDataOffset(), TiffBuilder::FieldPos(8, 0));
}

TEST(TiffReader, ChainKeepsIFD1AndDropsTheThird) {
    TiffBuilder b(false);
    const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Make")});
    const uint32_t ifd1 = b.Ifd({b.Shorts(259, {6})});
    const uint32_t ifd2 = b.Ifd({b.Shorts(999, {1})});
    b.SetNext(ifd0, ifd1);
    b.SetNext(ifd1, ifd2);
    // The reader lists all three directories; it is the Exif data object that uses the first as
    // the main section and the second as the thumbnail.
    EXPECT_EQ(ParsedBlock(b.bytes).info.Directories.size(), 3u);
    auto data = LoadBlock(b.bytes);
    EXPECT_EQ((*data)[scMain].Count(), 1);
    ASSERT_EQ((*data)[scThumbnail].Count(), 1);
    EXPECT_EQ((*data)[scThumbnail][0]->ID(), 259);
    for (TSectionKind kind : {scExif, scGps, scInterop})
        EXPECT_EQ((*data)[kind].Find(999), nullptr);
}

TEST(TiffReader, ChainLoopingBackEndsAtTheVisitedDirectory) {
    struct Case {
        const char* name;
        int loopTo; // 0: IFD0, 1: IFD1 itself
        size_t directories;
    };
    // In both cases the last link names an offset already visited, so the count stays at 2 and
    // nothing is loaded twice.
    for (Case c : {Case{"back to IFD0", 0, 2}, Case{"IFD1 to itself", 1, 2}}) {
        TiffBuilder b(false);
        const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Make")});
        const uint32_t ifd1 = b.Ifd({b.Shorts(259, {6})});
        b.SetNext(ifd0, ifd1);
        b.SetNext(ifd1, c.loopTo == 0 ? ifd0 : ifd1);
        EXPECT_EQ(ParsedBlock(b.bytes).info.Directories.size(), c.directories) << c.name;
        auto data = LoadBlock(b.bytes);
        EXPECT_EQ((*data)[scMain].Count(), 1) << c.name;
        EXPECT_EQ((*data)[scThumbnail].Count(), 1) << c.name;
    }
    TiffBuilder self(false);
    const uint32_t ifd0 = self.Ifd({self.Ascii(271, "Make")});
    // A first directory that names itself as the next one must not also turn up as the thumbnail.
    self.SetNext(ifd0, ifd0);
    auto data = LoadBlock(self.bytes);
    EXPECT_EQ((*data)[scMain].Count(), 1);
    EXPECT_EQ((*data)[scThumbnail].Count(), 0);
}

TEST(TiffReader, LongChainIsCut) {
    TiffBuilder b(false);
    uint32_t previous = 0;
    for (int i = 0; i < 200; ++i) {
        const uint32_t dir = b.Ifd({});
        // Zero means that no directory has been written yet; it cannot be a real position, since
        // the header comes first.
        if (previous) b.SetNext(previous, dir);
        previous = dir;
    }
    // All 200 offsets differ, so the check for visited directories cannot end this chain. Only the
    // fixed limit can.
    EXPECT_EQ(ParsedBlock(b.bytes).info.Directories.size(),
              static_cast<size_t>(kMaxChainedDirectories));
}

TEST(TiffReader, NextOffsetBeyondTheBlockEndsTheChain) {
    TiffBuilder b(false);
    const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Make")});
    b.SetNext(ifd0, b.Size() - 3); // fewer than 4 bytes would follow
    EXPECT_EQ(ParsedBlock(b.bytes).info.Directories.size(), 1u);
}

TEST(TiffReader, DeclaredCountIsCappedByTheBytesPresent) {
    for (uint16_t declared : {uint16_t{100}, uint16_t{0xFFFF}}) {
        TiffBuilder b(false);
        // Each short is stored inline, so the block is 8 + 2 + 3 x 12 + 4 = 50 bytes and holds no
        // value data that could be taken for further entries.
        b.Ifd({b.Shorts(1, {1}), b.Shorts(2, {2}), b.Shorts(3, {3})});
        b.Put16(8, declared); // room for exactly 3 entries and the next offset
        auto data = LoadBlock(b.bytes);
        EXPECT_EQ((*data)[scMain].Count(), 3) << declared;
        // The three entries that fit are kept and the false count is recorded, not raised.
        EXPECT_EQ((*data)[scMain].LoadErrors(), TLoadErrors({leBadCount})) << declared;
    }
}

TEST(TiffReader, BadEntryIsKeptEmptyAndTwoInARowEndTheDirectory) {
    {
        TiffBuilder b(false);
        // Type 0 is not a TIFF type. The entry still takes its place with its ID, so the good
        // entry after it is read and stays at index 2.
        b.Ifd({b.Shorts(1, {1}), TiffBuilder::Field(2, 0, 1, 0), b.Shorts(3, {3})});
        auto data = LoadBlock(b.bytes);
        TExifSection& main = (*data)[scMain];
        ASSERT_EQ(main.Count(), 3);
        EXPECT_EQ(main[1]->DataType(), dtUndefined);
        EXPECT_EQ(main[1]->ElementCount(), 0);
        EXPECT_EQ(main.LoadErrors(), TLoadErrors({leBadEntry}));
    }
    {
        TiffBuilder b(false);
        // Types 0 and 14 are both outside the known range. The first bad entry is kept, but the
        // second ends the reading and is dropped itself, and the good entry 4 is never reached.
        b.Ifd({b.Shorts(1, {1}), TiffBuilder::Field(2, 0, 1, 0), TiffBuilder::Field(3, 14, 1, 0),
               b.Shorts(4, {4})});
        auto data = LoadBlock(b.bytes);
        TExifSection& main = (*data)[scMain];
        ASSERT_EQ(main.Count(), 2);
        EXPECT_EQ(main[0]->ID(), 1);
        EXPECT_EQ(main[1]->ID(), 2);
        EXPECT_EQ(main.LoadErrors(), TLoadErrors({leBadEntry, leBadCount}));
    }
}

TEST(TiffReader, EntriesWhoseValueIsNotInTheBlockBecomeEmpty) {
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t count;
        uint32_t offset;
    };
    // Each pair of count and offset fails in its own way. With the 8 bytes appended below, the
    // block is 46 bytes long, so 20 bytes at 30 would end at 50. 0x40000001 x 4 is 4294967300,
    // which cut to 32 bits is 4 and would pass for an inline value. 0x80000000 is negative as a
    // signed count.
    const Case cases[] = {
        {"offset past the end", 2, 20, 1000},    {"value running past the end", 2, 20, 30},
        {"offset 0x80000000", 4, 2, 0x80000000}, {"count x size over 32 bits", 4, 0x40000001, 8},
        {"huge count", 5, 0x7FFFFFFF, 8},        {"negative count", 1, 0x80000000, 8},
    };
    for (const Case& c : cases) {
        TiffBuilder b(false);
        b.Ifd({b.Shorts(1, {1}), TiffBuilder::Field(2, c.type, c.count, c.offset)});
        b.Append(std::string(8, 'x'));
        auto data = LoadBlock(b.bytes);
        TExifSection& main = (*data)[scMain];
        ASSERT_EQ(main.Count(), 2) << c.name;
        EXPECT_EQ(main[1]->DataType(), dtUndefined) << c.name;
        EXPECT_EQ(main[1]->DataSize(), 0) << c.name;
        // One bad entry after a good one does not end the directory, so leBadCount must be absent.
        EXPECT_EQ(main.LoadErrors(), TLoadErrors({leBadEntry})) << c.name;
    }
}

TEST(TiffReader, ValueOffsetMinusOneLiesBeforeTheStream) {
    // Offsets are signed: 0xFFFFFFFF is one byte before the header, which
    // starts this stream.
    TiffBuilder b(false);
    b.Ifd({TiffBuilder::Field(2, 4, 2, 0xFFFFFFFF)});
    // LoadBlock would not do here: it puts six bytes before the TIFF header, so an offset of -1
    // would fall inside its stream.
    const ParsedBlock block(b.bytes);
    ASSERT_EQ(block.info.Directories.size(), 1u);
    const TTiffDirectory& dir = block.info.Directories[0];
    ASSERT_EQ(dir.Entries.size(), 1u);
    // The reader marks a refused entry with a count of -1. In a loaded section such entries show
    // up as undefined with no elements, as the tests above check.
    EXPECT_EQ(dir.Entries[0].ElementCount, -1);
    EXPECT_EQ(dir.Entries[0].DataOffset, -1);
    EXPECT_EQ(dir.LoadErrors, TLoadErrors({leBadEntry}));
}

TEST(TiffReader, DuplicateIDsAreKeptAndSorted) {
    TiffBuilder b(false);
    b.Ifd({b.Shorts(300, {1}), b.Shorts(100, {2}), b.Shorts(300, {3})});
    auto data = LoadBlock(b.bytes);
    TExifSection& main = (*data)[scMain];
    ASSERT_EQ(main.Count(), 3);
    // Tag 100 was written second and must come first. Nothing here fixes which of the two 300s
    // leads.
    EXPECT_EQ(main[0]->ID(), 100);
    EXPECT_EQ(main[1]->ID(), 300);
    EXPECT_EQ(main[2]->ID(), 300);
}

TEST(TiffReader, IFD0OutsideTheBlockLoadsNothing) {
    TiffBuilder b(false);
    b.Ifd({b.Ascii(271, "Make"), TiffBuilder::Field(34665, 4, 1, 8)});
    // The directory is sound, but the header now points past the end, so its Exif pointer is never
    // seen. That is why the Exif section has neither tags nor an error.
    b.SetIfd0(5000);
    auto data = LoadBlock(b.bytes);
    EXPECT_EQ((*data)[scMain].Count(), 0);
    EXPECT_EQ((*data)[scMain].LoadErrors(), TLoadErrors({leBadOffset}));
    EXPECT_EQ((*data)[scExif].Count(), 0);
    EXPECT_TRUE((*data)[scExif].LoadErrors().Empty());
}

TEST(TiffReader, SubDirectoriesFollowTheirPointers) {
    // These are the accepted pointer types: LONG, SLONG and IFD.
    for (uint16_t pointerType : {uint16_t{4}, uint16_t{9}, uint16_t{13}}) {
        TiffBuilder b(true);
        // Pointers are written as 0 and patched by SetField later, because a directory's offset is
        // known only once it has been appended.
        const uint32_t ifd0 =
            b.Ifd({b.Ascii(271, "Make"), TiffBuilder::Field(34665, pointerType, 1, 0),
                   TiffBuilder::Field(34853, pointerType, 1, 0)});
        const uint32_t exif = b.Ifd(
            {b.Ascii(36867, "2008:05:30 15:56:01"), TiffBuilder::Field(40965, pointerType, 1, 0)});
        const uint32_t gps = b.Ifd({b.Longs(0, {0x02020000}, 1)});
        const uint32_t interop = b.Ifd({b.Ascii(1, "R98")});
        b.SetField(ifd0, 1, exif);
        b.SetField(ifd0, 2, gps);
        // The interoperability pointer belongs to the Exif directory and not to IFD0, so it is
        // found only after that one has loaded.
        b.SetField(exif, 1, interop);
        auto data = LoadBlock(b.bytes);
        EXPECT_EQ((*data)[scExif].GetStringValue(36867), "2008:05:30 15:56:01") << pointerType;
        EXPECT_EQ((*data)[scGps].Count(), 1) << pointerType;
        EXPECT_EQ((*data)[scInterop].GetStringValue(1), "R98") << pointerType;
    }
}

TEST(TiffReader, PointersThatDoNotQualifyLoadNothing) {
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t count;
        int target; // -1: outside, 0: IFD0, 1: the Exif directory, 2: IFD1
        TSectionKind kind;
        TLoadErrors errors;
    };
    // The first two are not taken as pointers at all, so nothing is tried and no error is set. The
    // others are followed and refused with leBadOffset, because the target is outside the block or
    // already in use by another directory.
    const Case cases[] = {
        {"SHORT pointer", 3, 1, 1, scGps, {}},
        {"two elements", 4, 2, 1, scGps, {}},
        {"outside the block", 4, 1, -1, scGps, {leBadOffset}},
        {"GPS back at IFD0", 4, 1, 0, scGps, {leBadOffset}},
        {"GPS at the Exif directory", 4, 1, 1, scGps, {leBadOffset}},
        {"GPS at IFD1", 4, 1, 2, scGps, {leBadOffset}},
        {"Interop at the Exif directory", 4, 1, 1, scInterop, {leBadOffset}},
        {"Interop back at IFD0", 4, 1, 0, scInterop, {leBadOffset}},
    };
    for (const Case& c : cases) {
        TiffBuilder b(false);
        const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Make"), TiffBuilder::Field(34665, 4, 1, 0),
                                     TiffBuilder::Field(34853, 4, 1, 0)});
        const uint32_t exif =
            b.Ifd({b.Ascii(36867, "2008:05:30 15:56:01"), TiffBuilder::Field(40965, 4, 1, 0)});
        const uint32_t ifd1 = b.Ifd({b.Shorts(259, {6})});
        b.SetNext(ifd0, ifd1);
        const uint32_t target = c.target < 0    ? 100000
                                : c.target == 0 ? ifd0
                                : c.target == 1 ? exif
                                                : ifd1;
        // Index 2 of IFD0 is the GPS pointer, and index 1 of the Exif directory is the
        // interoperability pointer.
        const uint32_t pointerIndex = c.kind == scGps ? 2 : 1;
        const uint32_t holder = c.kind == scGps ? ifd0 : exif;
        // The Exif pointer is good in every case, so the Exif directory is already taken when the
        // pointer under test is followed.
        b.SetField(ifd0, 1, exif);
        // In a 12-byte entry the type is at byte 2, the count at byte 4 and the value at byte 8.
        b.Put16(TiffBuilder::EntryPos(holder, pointerIndex) + 2, c.type);
        b.Put32(TiffBuilder::EntryPos(holder, pointerIndex) + 4, c.count);
        b.SetField(holder, pointerIndex, target);
        // In the GPS cases the interoperability pointer is sent outside the block, so that it
        // cannot claim a directory.
        if (c.kind == scGps) b.SetField(exif, 1, 100000);
        auto data = LoadBlock(b.bytes);
        EXPECT_EQ((*data)[c.kind].Count(), 0) << c.name;
        EXPECT_EQ((*data)[c.kind].LoadErrors(), c.errors) << c.name;
        // A refused pointer stays in its own section as an ordinary tag, and the neighbouring
        // directories load in full.
        EXPECT_EQ((*data)[scMain].Count(), 3) << c.name;
        EXPECT_EQ((*data)[scExif].Count(), 2) << c.name;
        EXPECT_EQ((*data)[scThumbnail].Count(), 1) << c.name;
    }
}

TEST(TiffReader, ExifPointerBackAtIFD0LoadsNothingMore) {
    TiffBuilder b(false);
    const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Make"), TiffBuilder::Field(34665, 4, 1, 8),
                                 TiffBuilder::Field(34853, 4, 1, 8)});
    // Both pointers above use 8 as a literal, so the test means something only if IFD0 really lies
    // there.
    EXPECT_EQ(ifd0, 8u);
    auto data = LoadBlock(b.bytes);
    EXPECT_EQ((*data)[scMain].Count(), 3);
    EXPECT_EQ((*data)[scExif].Count(), 0);
    EXPECT_EQ((*data)[scExif].LoadErrors(), TLoadErrors({leBadOffset}));
    EXPECT_EQ((*data)[scGps].Count(), 0);
}

TEST(TiffReader, DirectoryReaderReportsBadOffsets) {
    const ParsedBlock block(RichBlock(false));
    const int64_t size = static_cast<int64_t>(block.tiff.size());
    // Before the start, one byte short of the 2-byte entry count, exactly at the end, and 2^40.
    // Cut to 32 bits, the last would become 0 and look valid, so the offset has to be checked at
    // full width.
    for (int64_t offset : {int64_t{-1}, size - 1, size, int64_t{1} << 40}) {
        const TTiffDirectory dir = LoadDirectory(block.info, offset);
        EXPECT_TRUE(dir.Entries.empty()) << offset;
        EXPECT_EQ(dir.LoadErrors, TLoadErrors({leBadOffset})) << offset;
    }
}

} // namespace
} // namespace lumbrel
