// The metadata container: loading from JPEG streams and files, the pending
// XMP segment, the thumbnail and change reporting.
#include "exifdata.h"
#include "platform/exceptions.h"
#include "platform/jpegimage.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"
#include "tiffreader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace lumbrel {
namespace {

using test::TiffBuilder;

// A block whose IFD0 holds the make; with a thumbnail when given.
std::string Block(const std::string& make, const std::string& thumbnail = {}, bool big = false) {
    TiffBuilder b(big);
    const uint32_t ifd0 = b.Ifd({b.Ascii(271, make)});
    if (!thumbnail.empty()) {
        // The thumbnail's offset isn't known until both directories are laid out, so field 513
        // starts as 0. It is patched below, by its index 1 in this directory, once Append has
        // returned the position.
        const uint32_t ifd1 = b.Ifd({b.Shorts(259, {6}), TiffBuilder::Field(513, 4, 1, 0),
                                     b.Longs(514, {static_cast<uint32_t>(thumbnail.size())})});
        b.SetNext(ifd0, ifd1);
        b.SetField(ifd1, 1, b.Append(thumbnail));
    }
    return b.bytes;
}

// Exif and XMP segments share the marker E1 and differ only in how their payload begins.
std::string ExifSegment(const std::string& tiff) {
    return test::JpegSegment(0xE1, test::ExifPayload(tiff));
}

std::string XmpSegment(const std::string& packet) {
    return test::JpegSegment(0xE1, test::XmpPayload(packet));
}

void ReadJpeg(TCustomExifData& data, const std::string& jpeg) {
    TUserMemoryStream stream(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    data.ReadFromJpegStream(stream);
}

// Encodes a real 8 by 6 picture in one flat grey, so that the thumbnail can be decoded and its
// width checked.
std::string SmallJpeg() {
    TRgbImage image;
    image.width = 8;
    image.height = 6;
    image.pixels.assign(size_t{8} * 6 * 3, 200);
    const std::vector<uint8_t> bytes = EncodeJpeg(image, 80);
    return std::string(bytes.begin(), bytes.end());
}

// Gives the first entry of the creator list, or an empty text when the schema, the property or its
// entries are missing. Taking the packet from a container parses a pending XMP segment first.
std::u16string Creator(TXMPPacket& packet) {
    TXMPSchema* dc = nullptr;
    if (!packet.FindSchema(skDublinCore, dc)) return {};
    TXMPProperty* creator = nullptr;
    if (!dc->FindProperty(u"creator", creator)) return {};
    return creator->SubPropertyCount() ? creator->SubProperties(0).Value() : std::u16string();
}

// Counts the bytes read through it.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(TStream& inner) : inner_(inner) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = inner_.Read(buffer, count);
        // Adds what was really delivered, not what was asked for. Seeks aren't counted, so skipped
        // data doesn't show up in the total.
        bytesRead += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return inner_.Seek(offset, origin);
    }
    void SetSize(int64_t) override {}
    int64_t bytesRead = 0;

private:
    TStream& inner_;
};

TEST(ExifData, DefaultsOfANewContainer) {
    TExifData data;
    EXPECT_FALSE(data.AlwaysWritePreciseTimes());
    EXPECT_TRUE(data.EnforceASCII());
    EXPECT_TRUE(data.EnsureEnumsInRange());
    EXPECT_TRUE(data.RemovePaddingTagsOnSave());
    EXPECT_EQ(data.XMPPacket().UpdatePolicy(), upUpdateOnly);
    EXPECT_EQ(data.MakerNoteType(), &MakerNoteClassOf<TUnrecognizedMakerNote>);
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_FALSE(data.Modified());
    EXPECT_EQ(data.Sections(scNone), nullptr);
    // Sections may grow in TExifData, not in the plain container.
    EXPECT_NE(dynamic_cast<TExtendableExifSection*>(data.Sections(scMain)), nullptr);
    TCustomExifData plain;
    EXPECT_EQ(dynamic_cast<TExtendableExifSection*>(plain.Sections(scMain)), nullptr);
    // The plain container refuses new tags by throwing, while TExifData accepts them.
    EXPECT_THROW(plain[scMain].AddTag(1, dtShort, 1), EIllegalEditOfExifData);
}

TEST(ExifData, OnlyTheFirstExifSegmentIsLoaded) {
    TExifData data;
    ReadJpeg(data, test::MakeJpeg({ExifSegment(Block("First")), ExifSegment(Block("Second"))}));
    EXPECT_EQ(data[scMain].GetStringValue(271), "First");
    EXPECT_FALSE(data.Modified());
}

TEST(ExifData, XmpBeforeExifIsFoundAndParsedOnFirstUse) {
    TExifData data;
    ReadJpeg(data, test::MakeJpeg(
                       {test::JpegSegment(0xE0, "JFIF"), XmpSegment(test::SampleXmpPacket("Ana")),
                        ExifSegment(Block("Canon")), XmpSegment(test::SampleXmpPacket("Bob"))}));
    EXPECT_EQ(data[scMain].GetStringValue(271), "Canon");
    // This check must come before the first XMPPacket() call, because that call parses the pending
    // segment and releases it.
    ASSERT_NE(data.PendingXMPSegment(), nullptr);
    EXPECT_EQ(Creator(data.XMPPacket()), u"Ana"); // the first XMP segment wins
    EXPECT_EQ(data.PendingXMPSegment(), nullptr);
    EXPECT_TRUE(data.XMPPacket().HasSegmentHeader());
}

TEST(ExifData, UnreadableXmpIsDroppedOrHandedToTheHandler) {
    const std::string jpeg = test::MakeJpeg({XmpSegment("<not xml")});
    {
        TExifData data;
        ReadJpeg(data, jpeg);
        // Reading keeps the broken segment without an error. The first XMPPacket() call tries to
        // parse it and, with no handler set, drops it and leaves an empty packet.
        ASSERT_NE(data.PendingXMPSegment(), nullptr);
        EXPECT_NO_THROW(data.XMPPacket());
        EXPECT_TRUE(data.XMPPacket().IsEmpty());
        EXPECT_EQ(data.PendingXMPSegment(), nullptr);
    }
    {
        TExifData data;
        int calls = 0;
        int64_t payloadSize = 0;
        // Nothing is pending yet, so fetching the packet to set the handler parses nothing. The
        // handler stays in place when the JPEG is read.
        data.XMPPacket().OnLoadError = [&](TXMPPacket&, TStream& payload) {
            ++calls;
            payloadSize = payload.Size();
        };
        ReadJpeg(data, jpeg);
        EXPECT_EQ(calls, 0); // nothing is parsed while reading
        data.XMPPacket();
        EXPECT_EQ(calls, 1);
        // The text "<not xml" makes up 8 of these bytes and the rest stand before it in the
        // segment, so the handler gets the payload whole.
        EXPECT_EQ(payloadSize, 29 + 8);
    }
}

TEST(ExifData, ClearWithAndWithoutXmp) {
    const std::string jpeg =
        test::MakeJpeg({ExifSegment(Block("Canon")), XmpSegment(test::SampleXmpPacket())});
    TExifData data;
    ReadJpeg(data, jpeg);
    // Clearing without XMP removes the tags but keeps the unparsed segment, so the packet can
    // still be filled from it on the next line.
    data.Clear(false);
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_NE(data.PendingXMPSegment(), nullptr);
    EXPECT_FALSE(data.XMPPacket().IsEmpty());
    data.Clear(true);
    EXPECT_EQ(data.PendingXMPSegment(), nullptr);
    EXPECT_TRUE(data.XMPPacket().IsEmpty());

    ReadJpeg(data, jpeg);
    // Without an argument Clear removes the XMP too, even a segment that was never parsed.
    data.Clear();
    EXPECT_EQ(data.PendingXMPSegment(), nullptr);
    EXPECT_TRUE(data.XMPPacket().IsEmpty());
}

TEST(ExifData, LoadFromStreamKeepsTheXmpPacket) {
    TExifData data;
    ReadJpeg(data, test::MakeJpeg(
                       {XmpSegment(test::SampleXmpPacket("Ana")), ExifSegment(Block("Canon"))}));
    // Besides checking the name, this parses the pending segment, so the load below meets a packet
    // that is already filled.
    ASSERT_EQ(Creator(data.XMPPacket()), u"Ana");
    const std::string payload = test::ExifPayload(Block("Nikon"));
    TUserMemoryStream stream(payload.data(), static_cast<int64_t>(payload.size()));
    data.LoadFromStream(stream);
    EXPECT_EQ(data[scMain].GetStringValue(271), "Nikon");
    EXPECT_EQ(Creator(data.XMPPacket()), u"Ana");
    // Reading a JPEG clears it.
    ReadJpeg(data, test::MakeJpeg({ExifSegment(Block("Canon"))}));
    EXPECT_TRUE(data.XMPPacket().IsEmpty());
}

TEST(ExifData, ThumbnailIsLoadedAsItsJpegBytes) {
    const std::string thumbnail = SmallJpeg();
    TExifData data;
    ReadJpeg(data, test::MakeJpeg({ExifSegment(Block("Canon", thumbnail, true))}));
    ASSERT_NE(data.ThumbnailIfAny(), nullptr);
    const std::vector<uint8_t>& bytes = data.Thumbnail().Bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), thumbnail);
    EXPECT_EQ(data.Thumbnail().Width(), 8);
    // The three tags are the ones Block writes: 259, 513 and 514.
    EXPECT_EQ(data[scThumbnail].Count(), 3);
    EXPECT_FALSE(data.Modified());
    EXPECT_FALSE(data.IsEmpty());
    uint32_t offset = 0;
    EXPECT_TRUE(data.FindThumbnail(nullptr, offset));
    data.Clear();
    EXPECT_EQ(data.ThumbnailIfAny(), nullptr);
}

TEST(ExifData, ThumbnailWithoutEndMarkerRunsToTheEndOfTheBlock) {
    std::string cut = SmallJpeg();
    // Cuts off the last two bytes, the end marker FF D9. The thumbnail is the last thing in the
    // block, so running to the block's end gives exactly the cut size.
    cut.resize(cut.size() - 2);
    TExifData data;
    ReadJpeg(data, test::MakeJpeg({ExifSegment(Block("Canon", cut))}));
    ASSERT_NE(data.ThumbnailIfAny(), nullptr);
    EXPECT_EQ(data.Thumbnail().Bytes().size(), cut.size());
}

TEST(ExifData, BadThumbnailPointersGiveNoThumbnail) {
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t count;
        int64_t offsetShift; // added to the thumbnail's real offset
        bool corruptStart;
    };
    // Each row breaks one thing about the pointer or its target. The SHORT row has a correct
    // offset in the wrong field type, and the row with two offsets has a wrong count.
    const Case cases[] = {
        {"not at FF D8", 4, 1, 0, true},          {"offset past the block", 4, 1, 100000, false},
        {"too close to the end", 4, 1, 0, false}, {"SHORT offset", 3, 1, 0, false},
        {"two offsets", 4, 2, 0, false},
    };
    for (const Case& c : cases) {
        std::string thumbnail = SmallJpeg();
        if (c.corruptStart) thumbnail[1] = '\xD9';
        // Start and end markers alone make a four-byte target at the very end of the block.
        if (std::string(c.name) == "too close to the end") thumbnail = "\xFF\xD8\xFF\xD9";
        TiffBuilder b(false);
        const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Make")});
        // Only the offset field is written, without a length, so the outcome depends on the
        // pointer and the bytes it leads to.
        const uint32_t ifd1 = b.Ifd({TiffBuilder::Field(513, c.type, c.count, 0)});
        b.SetNext(ifd0, ifd1);
        const uint32_t at = b.Append(thumbnail);
        b.SetField(ifd1, 0, static_cast<uint32_t>(at + c.offsetShift));
        TExifData data;
        EXPECT_NO_THROW(ReadJpeg(data, test::MakeJpeg({ExifSegment(b.bytes)}))) << c.name;
        // No thumbnail object and an empty one both pass. What matters is that the bad pointer
        // neither throws nor costs the tags of the main directory.
        EXPECT_TRUE(data.ThumbnailIfAny() == nullptr || data.ThumbnailIfAny()->Empty()) << c.name;
        EXPECT_EQ(data[scMain].GetStringValue(271), "Make") << c.name;
    }
}

TEST(ExifData, LoadingFiresNoChangeAndEditsFireOncePerBracket) {
    TExifData data;
    int changes = 0;
    data.OnChange = [&](TCustomExifData& sender) {
        EXPECT_EQ(&sender, &data);
        ++changes;
    };
    const std::string jpeg = test::MakeJpeg({ExifSegment(Block("Canon", SmallJpeg()))});
    ReadJpeg(data, jpeg);
    // The second read has to empty a filled container first, and those removals mustn't be
    // reported either.
    ReadJpeg(data, jpeg); // over a full container
    const std::string payload = test::ExifPayload(Block("Nikon"));
    TUserMemoryStream stream(payload.data(), static_cast<int64_t>(payload.size()));
    data.LoadFromStream(stream);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(data.Modified());

    data[scMain].Remove(271); // one change
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(data.Modified());

    // Ten edits inside the bracket are held back and reported as one change when it closes.
    data.BeginUpdate();
    for (int i = 0; i < 10; ++i)
        data[scMain].SetStringValue(305, "v" + std::to_string(i));
    EXPECT_EQ(changes, 1);
    data.EndUpdate();
    EXPECT_EQ(changes, 2);

    // Clearing the flag is silent, while setting it counts as a change and fires the handler.
    data.SetModified(false);
    EXPECT_FALSE(data.Modified());
    EXPECT_EQ(changes, 2);
    data.SetModified(true);
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(data.Modified());
}

TEST(ExifData, FailuresStillCloseTheLoadBracket) {
    TExifData data;
    int changes = 0;
    data.OnChange = [&](TCustomExifData&) { ++changes; };
    std::string badTiff = Block("Canon");
    // Bytes 0 and 1 of a TIFF header give the byte order, and the number 42 follows. Overwriting
    // byte 2 breaks that number, so the load fails after the Exif segment has been found.
    badTiff[2] = 7;
    const std::string withBadExif = test::MakeJpeg({ExifSegment(badTiff)});
    EXPECT_THROW(ReadJpeg(data, withBadExif), EInvalidTiffData);
    EXPECT_THROW(ReadJpeg(data, "GIF89a"), EInvalidJPEGHeader);
    EXPECT_EQ(changes, 0);
    // If a failed load had left its bracket open, this change would be held back and the count
    // would stay at 0.
    data.SetModified(true);
    EXPECT_EQ(changes, 1); // not stuck inside a bracket
}

TEST(ExifData, JpegWithoutMetadataLeavesAnEmptyContainer) {
    TExifData data;
    ReadJpeg(data, test::MakeJpeg({ExifSegment(Block("Canon"))}));
    // The second segment has the marker E1 but is neither Exif nor XMP, so it is passed over. The
    // tags of the first read must be gone all the same.
    ReadJpeg(data,
             test::MakeJpeg({test::JpegSegment(0xE0, "JFIF"), test::JpegSegment(0xE1, "other")}));
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ(data.PendingXMPSegment(), nullptr);
}

TEST(ExifData, OnlyTheSegmentsBeforeTheScanAreRead) {
    // A 3 MB picture: the walk reads the Exif payload and the segment
    // headers, never the image data.
    const std::string jpeg =
        test::MakeJpeg({test::JpegSegment(0xE0, std::string(14, 'j')), ExifSegment(Block("Canon")),
                        test::JpegSegment(0xDB, std::string(60000, 'q'))},
                       std::string(3 << 20, '\x11'));
    TUserMemoryStream inner(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    TCountingStream counting(inner);
    TExifData data;
    data.ReadFromJpegStream(counting);
    EXPECT_EQ(data[scMain].GetStringValue(271), "Canon");
    // The 60000-byte segment and the 3 MB of image data are far above this limit, so the test
    // fails if either is read instead of skipped.
    EXPECT_LT(counting.bytesRead, 1000);
}

TEST(ExifData, ReadFromJpegFile) {
    test::TempDir dir;
    const std::string path = dir / "a.jpg";
    test::WriteFileBytes(path, test::MakeJpeg({ExifSegment(Block("Canon"))}));
    TExifData data;
    data.ReadFromJpegFile(path);
    EXPECT_EQ(data[scMain].GetStringValue(271), "Canon");
    EXPECT_THROW(data.ReadFromJpegFile(dir / "missing.jpg"), EFOpenError);
}

TEST(ExifData, ReadFromJpegFileClosesTheFileOnFailure) {
    test::TempDir dir;
    const std::string path = dir / "bad.jpg";
    test::WriteFileBytes(path, "not a jpeg");
    // Counts the process's open descriptors through /proc, so it needs Linux. The iterator's own
    // descriptor is part of both counts and cancels out.
    auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openFiles();
    TExifData data;
    // Five failed reads in a row would leave five extra descriptors if the file stayed open after
    // the exception.
    for (int i = 0; i < 5; ++i)
        EXPECT_THROW(data.ReadFromJpegFile(path), EInvalidJPEGHeader);
    EXPECT_EQ(openFiles(), before);
}

TEST(ExifData, DestructionReportsNothing) {
    int changes = 0;
    {
        TExifData data;
        ReadJpeg(data, test::MakeJpeg({ExifSegment(Block("Canon", SmallJpeg()))}));
        // Set only after loading, so whatever is counted comes from the destructor. The counter
        // lives outside the block because the handler may be called while data is being destroyed.
        data.OnChange = [&](TCustomExifData&) { ++changes; };
    }
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace lumbrel
