// Hostile EXIF blocks kept under tests/data/regressions (written by
// fuzz/make_exif_regressions.cpp): loops, huge counts, far offsets, broken
// thumbnails and maker notes. Each reads to a clean partial result, and
// saving over it gives a file that reads again with the new author.
#include "metadata/exifdata.h"
#include "metadata/jpegsegments.h"
#include "platform/exceptions.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumbrel;

namespace {

std::string Regression(const std::string& name) {
    return test::ReadFileBytes(test::DataFile("regressions/" + name));
}

void Read(TExifData& exif, const std::string& bytes) {
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    exif.ReadFromJpegStream(stream);
}

// The picture with a new author, merged in memory.
std::string MergeWithAuthor(const std::string& bytes, const std::u16string& author) {
    TExifData exif;
    Read(exif, bytes);
    exif.SetAuthor(author);
    TUserMemoryStream source(bytes.data(), static_cast<int64_t>(bytes.size()));
    TMemoryStream target;
    exif.MergeIntoJpegStream(source, target);
    return std::string(reinterpret_cast<const char*>(target.Memory()),
                       static_cast<size_t>(target.Size()));
}

struct HostileCase {
    const char* file;
    const char* make;
    int mainTags, exifTags, interopTags, gpsTags, thumbnailTags, makerNoteTags;
};

// What survives of each file: the sound tags, each directory once.
constexpr HostileCase kCases[] = {
    {"exif-ifd-chain-to-itself.jpg", "Loop", 1, 0, 0, 0, 0, 0},
    {"exif-ifd-chain-back-to-ifd0.jpg", "Loop", 1, 0, 0, 0, 1, 0},
    {"exif-exif-pointer-to-ifd0.jpg", "Loop", 2, 0, 0, 0, 0, 0},
    {"exif-sub-directories-crossed.jpg", "Loop", 3, 3, 0, 0, 0, 0},
    {"exif-entry-count-ffff.jpg", "", 1, 0, 0, 0, 0, 0},
    {"exif-count-times-size-overflow.jpg", "Big", 2, 0, 0, 0, 0, 0},
    {"exif-value-offset-ffffffff.jpg", "Far", 2, 0, 0, 0, 0, 0},
    {"exif-thumbnail-offset-past-block.jpg", "Thumb", 1, 0, 0, 0, 2, 0},
    {"exif-thumbnail-length-past-block.jpg", "Thumb", 1, 0, 0, 0, 2, 0},
    {"exif-makernote-pointing-outside.jpg", "Canon", 2, 1, 0, 0, 0, 0},
    {"exif-makernote-other-byte-order.jpg", "Nikon", 2, 1, 0, 0, 0, 1},
    {"exif-makernote-headerless-other-byte-order.jpg", "Canon", 2, 1, 0, 0, 0, 0},
    {"exif-makernote-truncated-header.jpg", "Maker", 2, 1, 0, 0, 0, 0},
};

} // namespace

TEST(HostileExifFiles, ReadToACleanPartialResult) {
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.file);
        TExifData exif;
        ASSERT_NO_THROW(Read(exif, Regression(c.file)));
        EXPECT_EQ(exif.CameraMake(), c.make);
        EXPECT_EQ(exif[scMain].Count(), c.mainTags);
        EXPECT_EQ(exif[scExif].Count(), c.exifTags);
        EXPECT_EQ(exif[scInterop].Count(), c.interopTags);
        EXPECT_EQ(exif[scGps].Count(), c.gpsTags);
        EXPECT_EQ(exif[scThumbnail].Count(), c.thumbnailTags);
        EXPECT_EQ(exif[scMakerNote].Count(), c.makerNoteTags);
        EXPECT_FALSE(exif.Modified());
    }
}

TEST(HostileExifFiles, SavingOverThemKeepsTheFileReadable) {
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string merged = MergeWithAuthor(Regression(c.file), u"Ana \u00d3");
        TExifData again;
        ASSERT_NO_THROW(Read(again, merged));
        EXPECT_EQ(again.Author(), u"Ana \u00d3");
        EXPECT_EQ(again.CameraMake(), c.make);
    }
}

// Values whose size overflows 32 bits, or that lie at 0xFFFFFFFF, are never
// read from outside the block: the tag keeps no bytes or zeros.
TEST(HostileExifFiles, FarAndOversizedValuesReadAsNothing) {
    TExifData overflow;
    Read(overflow, Regression("exif-count-times-size-overflow.jpg"));
    EXPECT_EQ(overflow[scMain].Find(315), nullptr); // RATIONAL x 0x20000001
    ASSERT_NE(overflow[scMain].Find(272), nullptr); // LONG x 0x40000001
    EXPECT_EQ(overflow[scMain].Find(272)->DataSize(), 0);

    TExifData far;
    Read(far, Regression("exif-value-offset-ffffffff.jpg"));
    EXPECT_EQ(far[scMain].GetStringValue(315), "");
}

// The thumbnail offset past the block loads no thumbnail; a length past the
// block is ignored, the thumbnail bytes ending with the block.
TEST(HostileExifFiles, ThumbnailsPastTheBlockStayInsideIt) {
    TExifData past;
    Read(past, Regression("exif-thumbnail-offset-past-block.jpg"));
    uint32_t offset = 0;
    EXPECT_TRUE(past.FindThumbnail(nullptr, offset));
    EXPECT_EQ(offset, 0x10000u);
    EXPECT_EQ(past.ThumbnailIfAny(), nullptr);

    const std::string bytes = Regression("exif-thumbnail-length-past-block.jpg");
    TExifData longer;
    Read(longer, bytes);
    ASSERT_TRUE(longer.FindThumbnail(nullptr, offset));
    ASSERT_NE(longer.ThumbnailIfAny(), nullptr);
    TMemoryStream thumbnail;
    longer.ThumbnailIfAny()->SaveToStream(thumbnail);
    EXPECT_LE(thumbnail.Size(), static_cast<int64_t>(bytes.size()));
}

// A maker note in the byte order opposite to the block's is read in its own
// order; one that makes no sense in either order is left empty.
TEST(HostileExifFiles, MakerNoteInTheOtherByteOrder) {
    TExifData nikon;
    Read(nikon, Regression("exif-makernote-other-byte-order.jpg"));
    ASSERT_NE(nikon.GetMakerNote(), nullptr);
    EXPECT_EQ(nikon.GetMakerNote()->Endianness(), boBigEndian);
    uint16_t value = 0;
    EXPECT_TRUE(nikon[scMakerNote].TryGetWordValue(2, 0, value));
    EXPECT_EQ(value, 0x0102);
}

// Fill bytes before a dropped Exif APP1 go with it: kept, they would join
// the bytes behind the segment into a marker running past the end.
TEST(HostileJpegFiles, FillBeforeReplacedExifIsDropped) {
    const std::string bytes = Regression("jpeg-fill-before-exif-then-junk.jpg");
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    for (auto& segment : ParseJPEGHeader(stream, TJPEGMarkers{0xE1})) {
        EXPECT_EQ(segment->FillOffset(), 20);
        EXPECT_EQ(segment->MarkerOffset(), 23);
    }

    const std::string merged = MergeWithAuthor(bytes, u"Ana");
    EXPECT_EQ(merged.find("\xFF\xFF"), std::string::npos);
    TExifData again;
    ASSERT_NO_THROW(Read(again, merged));
    EXPECT_EQ(again.Author(), u"Ana");
    EXPECT_EQ(again.CameraMake(), "Fill");
    const std::string tail = bytes.substr(bytes.find("\xE1\xA2\xD7\xB0"));
    EXPECT_EQ(merged.substr(merged.size() - tail.size()), tail);
}
