// Hostile EXIF blocks kept under tests/data/regressions (written by
// fuzz/make_exif_regressions.cpp): loops, huge counts, far offsets, broken
// thumbnails and maker notes. Each reads to a clean partial result, and
// saving over it gives a file that reads again with the new author.
#include "exifdata.h"
#include "jpegsegments.h"
#include "platform/exceptions.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
    {"exif-makernote-negative-offset-schema.jpg", "Schema", 2, 2, 0, 0, 0, 0},
};

// Value bytes held by every section of a container.
int64_t ValueBytes(TExifData& exif) {
    int64_t total = 0;
    for (TSectionKind kind : {scMain, scExif, scInterop, scGps, scThumbnail, scMakerNote})
        for (const TExifTag* tag : exif[kind])
            total += tag->DataSize();
    return total;
}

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

// Thousands of entries over the same 60 000 bytes, reached again through the
// Exif, GPS and Interop pointers: the block gives out at most four times its
// size in values; the entries past that are bad entries and end IFD0.
TEST(HostileExifFiles, OverlappingEntriesStayWithinTheValueBudget) {
    const std::string bytes = Regression("exif-overlapping-entries.jpg");
    TExifData exif;
    Read(exif, bytes);
    EXPECT_EQ(exif.CameraMake(), "Ovl");
    EXPECT_LE(ValueBytes(exif), 4 * static_cast<int64_t>(bytes.size()));
    EXPECT_GT(ValueBytes(exif), 60000); // the first entries do read
    EXPECT_TRUE(exif[scMain].LoadErrors().Contains(leBadEntry));
    EXPECT_TRUE(exif[scMain].LoadErrors().Contains(leBadCount));

    // What is left is still too big for one segment: refused, nothing written.
    TUserMemoryStream source(bytes.data(), static_cast<int64_t>(bytes.size()));
    TMemoryStream target;
    EXPECT_THROW(exif.MergeIntoJpegStream(source, target), EExifException);
    EXPECT_EQ(target.Size(), 0);
}

// A maker note can share the budget with the directories around it: parsed
// after the block used it up, its entries past the rest are bad entries.
TEST(HostileExifFiles, MakerNoteValuesShareTheBlocksBudget) {
    test::TiffBuilder note(false, false);
    std::vector<test::TiffBuilder::Entry> entries;
    for (uint16_t id = 1; id <= 40; ++id)
        entries.push_back(
            test::TiffBuilder::Field(id, 7, 900, 0)); // 900 bytes from the note's start
    note.Ifd(entries);
    note.bytes += std::string(1000, 'n');
    test::TiffBuilder t;
    const uint32_t ifd0 = t.Ifd({t.Ascii(271, "Canon"), test::TiffBuilder::Field(34665, 4, 1, 0)});
    const uint32_t exif = t.Ifd({t.Undefined(37500, note.bytes)});
    t.SetField(ifd0, 1, exif);
    const uint32_t noteAt = t.Get32(exif + 2 + 8);
    for (size_t i = 0; i < entries.size(); ++i) // values count from the TIFF header
        t.Put32(noteAt + 2 + 12 * static_cast<uint32_t>(i) + 8, noteAt);
    const std::string bytes = test::MakeJpeg({test::JpegSegment(0xE1, test::ExifPayload(t.bytes))});

    TExifData data;
    Read(data, bytes);
    ASSERT_NE(data.GetMakerNote(), nullptr);
    EXPECT_GT(data[scMakerNote].Count(), 0);
    EXPECT_LE(ValueBytes(data), 4 * static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(data[scMakerNote].LoadErrors().Contains(leBadCount));
}

// An offset schema of -2 000 000 000 would move the kept maker note 2 GB
// past its block: ignored, the note is written like any other value.
TEST(HostileExifFiles, MakerNoteOffsetSchemaOutsideTheBlockIsIgnored) {
    const std::string merged =
        MergeWithAuthor(Regression("exif-makernote-negative-offset-schema.jpg"), u"Ana");
    EXPECT_LT(merged.size(), 4000u);
    TExifData again;
    Read(again, merged);
    EXPECT_EQ(again.Author(), u"Ana");
    const TExifTag* note = again[scExif].Find(37500);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(note->Data()), 1200),
              std::string(1200, '\x07'));
    int32_t schema = 0;
    const TExifTag* tag = again[scExif].Find(59933);
    ASSERT_NE(tag, nullptr);
    std::memcpy(&schema, tag->Data(), 4);
    EXPECT_EQ(schema, -2'000'000'000);
}

// A 62 000-byte thumbnail claiming 65000 x 65000 pixels must be shrunk to be
// saved, and is never decoded: the save is refused before the target sees a
// byte, as for any thumbnail the decoder rejects.
TEST(HostileExifFiles, ThumbnailClaimingGigapixelsIsNotDecoded) {
    const std::string bytes = Regression("exif-thumbnail-claims-gigapixels.jpg");
    TExifData exif;
    Read(exif, bytes);
    ASSERT_NE(exif.ThumbnailIfAny(), nullptr);
    EXPECT_EQ(exif.ThumbnailIfAny()->Width(), 65000);
    TUserMemoryStream source(bytes.data(), static_cast<int64_t>(bytes.size()));
    TMemoryStream target;
    EXPECT_THROW(exif.MergeIntoJpegStream(source, target), EInvalidGraphic);
    EXPECT_EQ(target.Size(), 0);
}
