// Saving into a JPEG: segment order, what is replaced and what is copied,
// pixel dimensions, cutting the target, files, and head-only merges.
#include "exifdata.h"
#include "platform/exceptions.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lumbrel {
namespace {

namespace fs = std::filesystem;
using test::JpegSegment;
using test::MakeJpeg;
using test::TiffBuilder;

// Exif and XMP both travel under marker E1, so the prefix that the payload helper puts before the
// data is the one thing that tells this segment from the one XmpSegment makes.
std::string ExifSegment(const std::string& tiff) {
    return JpegSegment(0xE1, test::ExifPayload(tiff));
}

std::string XmpSegment(const std::string& packet) {
    return JpegSegment(0xE1, test::XmpPayload(packet));
}

// Builds a block of a single directory holding tag 271 (Make). It has no Exif or GPS directory and
// none of the resolution tags, so anything else found after a merge was added by the merge, and
// the string tells which block a segment came from.
std::string MakeBlock(const std::string& make) {
    TiffBuilder b;
    b.Ifd({b.Ascii(271, make)});
    return b.bytes;
}

// SOF0 of a 3-component frame.
std::string Sof(uint16_t width, uint16_t height) {
    // A frame header stores the height before the width, each with its high byte first: Sof(1600,
    // 1200) gives 04 B0 for the height and then 06 40 for the width. The tests that expect pixel
    // dimensions rely on this order.
    std::string p{8,
                  static_cast<char>(height >> 8),
                  static_cast<char>(height & 0xFF),
                  static_cast<char>(width >> 8),
                  static_cast<char>(width & 0xFF),
                  1,
                  1,
                  0x11,
                  0};
    return JpegSegment(0xC0, p);
}

// The explicit length of 14 is needed because the text holds NUL bytes, where a plain string
// constructor would stop. The byte after the version is the density unit, here 0, so the densities
// 1 and 1 are an aspect ratio and no resolution.
const std::string kApp0 = JpegSegment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const std::string kApp2 = JpegSegment(0xE2, "ICC_PROFILE and more");
const std::string kDqt = JpegSegment(0xDB, std::string(65, '\x10'));
const std::string kDht = JpegSegment(0xC4, std::string(29, '\x01'));

// The stream lives just for this call, and callers also pass a temporary string, as in Read(back,
// Merge(data, jpeg)). What a test later asks of the container must therefore not depend on the
// source bytes.
void Read(TExifData& data, const std::string& jpeg) {
    TUserMemoryStream stream(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    data.ReadFromJpegStream(stream);
}

// Merges into an empty target and returns everything written. The container is not const for a
// reason: a merge may add required tags to it or update its pixel dimensions, so its state
// afterwards can differ from the state before.
std::string Merge(TExifData& data, const std::string& jpeg) {
    TUserMemoryStream source(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    TMemoryStream target;
    data.MergeIntoJpegStream(source, target);
    return std::string(reinterpret_cast<const char*>(target.Memory()),
                       static_cast<size_t>(target.Size()));
}

// The Exif APP1 segment this container writes now.
std::string NewExifSegment(TExifData& data) {
    // Serialises the container as it stands at this moment. Where a merge adds or updates tags,
    // call this after Merge; called before, it would give a block without them and the comparison
    // would fail.
    TMemoryStream payload;
    data.SaveToStream(payload);
    return JpegSegment(0xE1, std::string(reinterpret_cast<const char*>(payload.Memory()),
                                         static_cast<size_t>(payload.Size())));
}

// Tag 40093 is the author field Windows keeps in the main directory as UTF-16. Setting it also
// makes an empty container non-empty, which a merge needs in order to write an Exif segment at
// all.
void SetAuthor(TExifData& data, const std::u16string& name) {
    data[scMain].SetWideStringValue(40093, name);
}

TEST(JpegMerge, CameraJpegGetsTheNewExifAndKeepsEverythingElse) {
    const std::string rest = kApp2 + kDqt + Sof(64, 48) + kDht;
    const std::string jpeg = MakeJpeg({ExifSegment(MakeBlock("Canon")), rest});
    TExifData data;
    Read(data, jpeg);
    SetAuthor(data, u"Joan");
    const std::string merged = Merge(data, jpeg);
    // The offset skips the two SOI bytes and the old Exif segment. Taking the rest from the source
    // instead of building it again makes the comparison cover the tables, the frame and whatever
    // follows them byte for byte.
    const std::string tail = jpeg.substr(2 + ExifSegment(MakeBlock("Canon")).size());
    EXPECT_EQ(merged, "\xFF\xD8" + NewExifSegment(data) + tail);
    TExifData back;
    Read(back, merged);
    EXPECT_EQ(back[scMain].GetStringValue(271), "Canon");
    EXPECT_EQ(back[scMain].GetWideStringValue(40093), u"Joan");
    EXPECT_EQ(back.PendingXMPSegment(), nullptr);
}

// A camera's picture whose XMP segment's length stops two bytes short: the
// copy keeps those bytes where they were and every byte after them, and its
// own walk reaches the frame and the scan as the source's does.
TEST(JpegMerge, StrayBytesBetweenSegmentsStayWithEverythingAfterThem) {
    const std::string jpeg =
        test::ReadFileBytes(test::DataFile("cameras/stray_bytes_after_xmp.jpg"));
    TExifData data;
    Read(data, jpeg);
    EXPECT_EQ(data.CameraModel(), "123");
    SetAuthor(data, u"Joan");
    const std::string merged = Merge(data, jpeg);
    // Offset 9258 is where the two stray bytes start, so the tail holds them and everything behind
    // them. It is compared from the end of the copy, because the new Exif segment may differ in
    // length from the old one.
    const std::string tail = jpeg.substr(9258);
    // Keeps the subtraction in the next check from wrapping around, since both sizes are unsigned.
    ASSERT_GT(merged.size(), tail.size());
    EXPECT_EQ(merged.substr(merged.size() - tail.size()), tail);
    TUserMemoryStream copy(merged.data(), static_cast<int64_t>(merged.size()));
    std::vector<uint8_t> markers;
    // The walk yields just the two markers asked for, but to reach them it has to get past the
    // stray bytes. A copy in which they broke the structure would give a shorter list.
    for (auto& segment : ParseJPEGHeader(copy, {0xC0, jmSOS}))
        markers.push_back(segment->Marker());
    EXPECT_EQ(markers, (std::vector<uint8_t>{0xC0, jmSOS}));
    TExifData back;
    Read(back, merged);
    EXPECT_EQ(back[scMain].GetWideStringValue(40093), u"Joan");
}

TEST(JpegMerge, App0SegmentsComeFirstThenTheNewExif) {
    const std::string rest = kDqt + Sof(64, 48);
    {
        // JFIF without metadata.
        const std::string jpeg = MakeJpeg({kApp0, rest});
        TExifData data;
        Read(data, jpeg);
        // Tag 36867 (DateTimeOriginal) creates an Exif directory in a container that read no
        // metadata. The merge then has a fresh block to complete, which is why the expected
        // segment below is built after the merge.
        data[scExif].SetStringValue(36867, "2009:07:14 18:30:05");
        // The merge gives the fresh block its required IFD0 tags first.
        const std::string merged = Merge(data, jpeg);
        EXPECT_EQ(merged,
                  "\xFF\xD8" + kApp0 + NewExifSegment(data) + jpeg.substr(2 + kApp0.size()));
    }
    {
        // Exif before APP0.
        const std::string exif = ExifSegment(MakeBlock("Canon"));
        const std::string jpeg = MakeJpeg({exif, kApp0, rest});
        TExifData data;
        Read(data, jpeg);
        // The source order is Exif, APP0, rest, and the copy has APP0 first. The tail therefore
        // starts behind both old segments; skipping just one would leave a second copy of the
        // other in the expectation.
        EXPECT_EQ(Merge(data, jpeg), "\xFF\xD8" + kApp0 + NewExifSegment(data) +
                                         jpeg.substr(2 + exif.size() + kApp0.size()));
    }
}

TEST(JpegMerge, FreshExifBlockGetsTheIfd0TagsAJpegRequires) {
    struct Case {
        const char* name;
        std::string app0;
        TExifFraction resolution;
        uint16_t unit;
    };
    // Builds a 14-byte JFIF payload: seven bytes of identifier and version, the unit, two
    // densities and an empty thumbnail. The high byte of each density is fixed at 0, so a density
    // must fit in one byte, as 96 and 118 do.
    const auto jfif = [](char units, char x, char y) {
        return JpegSegment(0xE0, std::string("JFIF\0\1\2", 7) + units +
                                     std::string({'\0', x, '\0', y, '\0', '\0'}));
    };
    // The two standards number their units differently: JFIF 1 (per inch) becomes 2 in tag 296,
    // and JFIF 2 (per centimetre) becomes 3. An aspect ratio, a density of zero and a missing JFIF
    // segment give no usable resolution, and the result is 72/1 per inch.
    const Case cases[] = {
        {"JFIF aspect ratio only", kApp0, {72, 1}, 2},
        {"JFIF dots per inch", jfif(1, 96, 96), {96, 1}, 2},
        {"JFIF dots per centimetre", jfif(2, 118, 118), {118, 1}, 3},
        {"JFIF density of zero", jfif(1, 0, 0), {72, 1}, 2},
        {"no JFIF", "", {72, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> segments;
        if (!c.app0.empty()) segments.push_back(c.app0);
        segments.push_back(kDqt + Sof(64, 48));
        const std::string jpeg = MakeJpeg(segments);
        TExifData data;
        Read(data, jpeg);
        // A container without tags writes no Exif segment, so one value has to be set before there
        // is a fresh block to complete.
        SetAuthor(data, u"Joan");
        TExifData back;
        Read(back, Merge(data, jpeg));
        const TExifSection& ifd0 = back[scMain];
        EXPECT_EQ(ifd0.GetFractionValue(282, 0), c.resolution);
        EXPECT_EQ(ifd0.GetFractionValue(283, 0), c.resolution);
        EXPECT_EQ(ifd0.GetLongValue(296, 0), TOptionalLong(c.unit));
        EXPECT_EQ(ifd0.GetLongValue(531, 0), TOptionalLong(1));
    }
    {
        // A fresh Exif directory gets its required tags, the pixel size from
        // the frame header.
        const std::string jpeg = MakeJpeg({kApp0, kDqt + Sof(64, 48)});
        TExifData data;
        Read(data, jpeg);
        data[scExif].SetStringValue(36867, "2009:07:14 18:30:05");
        TExifData back;
        Read(back, Merge(data, jpeg));
        const TExifSection& exif = back[scExif];
        // The version values are four characters without a terminating NUL, so the string is built
        // with an explicit length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(exif.Find(36864)->Data()), 4), "0230");
        EXPECT_NE(exif.Find(37121), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(exif.Find(40960)->Data()), 4), "0100");
        EXPECT_EQ(exif.GetLongValue(40961, 0), TOptionalLong(0xFFFF));
        EXPECT_EQ(exif.GetLongValue(40962, 0), TOptionalLong(64));
        EXPECT_EQ(exif.GetLongValue(40963, 0), TOptionalLong(48));
    }
    // A picture that had Exif keeps its IFD0 as it was.
    const std::string jpeg = MakeJpeg({kApp0, ExifSegment(MakeBlock("Canon")), kDqt + Sof(64, 48)});
    TExifData data;
    Read(data, jpeg);
    TExifData back;
    Read(back, Merge(data, jpeg));
    // The source has an APP0 too, so these tags would have been filled in had the block been
    // fresh. Their absence shows that having read an Exif block is what decides, not whether the
    // tags are missing.
    EXPECT_EQ(back[scMain].Find(282), nullptr);
    EXPECT_EQ(back[scMain].Find(531), nullptr);
}

// An Exif or GPS directory that a save makes in an existing block gets the
// tags a JPEG requires there, like one of a fresh block; a directory that
// was read is left as it was, whatever it lacks.
TEST(JpegMerge, DirectoryMadeInAnExistingBlockGetsTheTagsAJpegRequires) {
    TiffBuilder ifd0Only;
    ifd0Only.Ifd({ifd0Only.Ascii(271, "Canon"), ifd0Only.Shorts(274, {6})});
    TiffBuilder withExif;
    const uint32_t ifd0 =
        withExif.Ifd({withExif.Ascii(271, "Canon"), TiffBuilder::Field(34665, 4, 1, 0)});
    // The child directory's offset is known only once it has been appended, so the pointer tag
    // 34665 is first written as 0 and then patched. The index 1 is its place in the directory,
    // after the Make entry; the blocks holding nothing but the pointer patch index 0.
    withExif.SetField(ifd0, 1, withExif.Ifd({withExif.Ascii(36867, "2009:07:14 18:30:05")}));
    struct Case {
        const char* name;
        std::string block;
        bool gps;          // a GPS value is set
        bool exifRequired; // the Exif directory gets its required tags
    };
    const Case cases[] = {
        {"IFD0 only, a comment", ifd0Only.bytes, false, true},
        {"IFD0 only, a comment and a GPS value", ifd0Only.bytes, true, true},
        {"Exif directory read, a comment and a GPS value", withExif.bytes, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = MakeJpeg({kApp0, ExifSegment(c.block), kDqt + Sof(64, 48)});
        TExifData data;
        Read(data, jpeg);
        data.SetComments(u"Viaje");
        // Writes the comment into tag 37510, which belongs to the Exif directory. In the blocks
        // that have just IFD0 this is what makes the directory; in the third case it adds to the
        // one that was read.
        data.EnsureAuthorAndCommentsInCommonTags(); // the UserComment
        if (c.gps) data[scGps].SetStringValue(1, "N");
        const std::string merged = Merge(data, jpeg);
        TExifData back;
        Read(back, merged);
        const TExifSection& exif = back[scExif];
        EXPECT_NE(exif.Find(37510), nullptr);
        constexpr uint16_t kRequired[] = {36864, 37121, 40960, 40961, 40962, 40963};
        // The six tags are expected together or not at all. A directory that was read has the date
        // and now the comment, and must not gain a single one of them.
        for (uint16_t id : kRequired)
            EXPECT_EQ(exif.Find(id) != nullptr, c.exifRequired) << id;
        if (c.exifRequired) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(exif.Find(36864)->Data()), 4),
                      "0230");
            EXPECT_EQ(exif.GetLongValue(40961, 0), TOptionalLong(0xFFFF));
            EXPECT_EQ(exif.GetLongValue(40962, 0), TOptionalLong(64));
            EXPECT_EQ(exif.GetLongValue(40963, 0), TOptionalLong(48));
        }
        // Tag 0 is the GPS version, which no step of this test sets. It must appear exactly when a
        // GPS value made the directory, as the four bytes 2, 3, 0, 0.
        const TExifTag* version = back[scGps].Find(0);
        ASSERT_EQ(version != nullptr, c.gps);
        if (version) {
            EXPECT_EQ(version->DataType(), dtByte);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(version->Data()), 4),
                      std::string("\2\3\0\0", 4));
        }
        // The existing IFD0 is not completed.
        EXPECT_EQ(back[scMain].Find(282), nullptr);
        // Saved again, nothing more is made.
        EXPECT_EQ(Merge(back, merged), merged);
    }
}

TEST(JpegMerge, OnlyTheFirstExifSegmentIsReplaced) {
    const std::string first = ExifSegment(MakeBlock("First"));
    const std::string second = ExifSegment(MakeBlock("Second"));
    const std::string jpeg = MakeJpeg({first, kApp2, second, kDqt});
    TExifData data;
    Read(data, jpeg);
    data[scMain].SetStringValue(271, "New");
    // The tail begins behind the first Exif segment, so it still holds APP2 and the block made
    // with "Second", unchanged and in place.
    EXPECT_EQ(Merge(data, jpeg), "\xFF\xD8" + NewExifSegment(data) + jpeg.substr(2 + first.size()));
}

TEST(JpegMerge, UntouchedXmpIsCopiedAsReadRightAfterTheExif) {
    // An unparseable packet is copied too: it was never looked at.
    for (const std::string& packet : {test::SampleXmpPacket("Ana"), std::string("<not xml")}) {
        const std::string xmp = XmpSegment(packet);
        const std::string exif = ExifSegment(MakeBlock("Canon"));
        const std::string jpeg = MakeJpeg({kApp2, exif, xmp, kDqt});
        TExifData data;
        Read(data, jpeg);
        SetAuthor(data, u"Joan");
        const std::string merged = Merge(data, jpeg);
        // The source order is APP2, Exif, XMP, tables. The copy moves both metadata segments to
        // the front, so APP2 ends up behind them, and the tail starts after the three segments
        // already listed.
        const std::string expected =
            std::string("\xFF\xD8")
                .append(NewExifSegment(data))
                .append(xmp)
                .append(kApp2)
                .append(jpeg.substr(2 + kApp2.size() + exif.size() + xmp.size()));
        EXPECT_EQ(merged, expected);
        EXPECT_NE(data.PendingXMPSegment(), nullptr); // a second merge copies it again
        EXPECT_EQ(Merge(data, jpeg), merged);
    }
}

TEST(JpegMerge, ChangedXmpIsWrittenAnewWithItsHeaderAndUnreadableXmpIsKept) {
    const std::string xmp = XmpSegment(test::SampleXmpPacket("Ana"));
    const std::string jpeg = MakeJpeg({ExifSegment(MakeBlock("Canon")), xmp, kDqt});
    {
        TExifData data;
        Read(data, jpeg);
        // Asking for the packet and writing to it ends the plain copying of the old segment: the
        // merge has to serialise the packet, and the old XMP bytes must not turn up next to the
        // new ones.
        data.XMPPacket().WriteProperty(skDublinCore, u"creator", pkSeq, u"Joan");
        const std::string merged = Merge(data, jpeg);
        TMemoryStream packet;
        data.XMPPacket().SaveToStream(packet);
        const std::string expectedXmp =
            JpegSegment(0xE1, std::string(reinterpret_cast<const char*>(packet.Memory()),
                                          static_cast<size_t>(packet.Size())));
        // The first four bytes are the marker and the length. The next 29 are the XMP identifier
        // with its closing NUL, which the packet's own SaveToStream has to supply, because
        // JpegSegment adds nothing but marker and length.
        EXPECT_EQ(expectedXmp.substr(4, 29), std::string("http://ns.adobe.com/xap/1.0/\0", 29));
        const size_t oldSegments = ExifSegment(MakeBlock("Canon")).size() + xmp.size();
        EXPECT_EQ(merged,
                  "\xFF\xD8" + NewExifSegment(data) + expectedXmp + jpeg.substr(2 + oldSegments));
        TExifData back;
        Read(back, merged);
        EXPECT_NE(back.XMPPacket().GetRawPacket().find("Joan"), std::string::npos);
    }
    {
        const std::string broken = MakeJpeg({XmpSegment("<not xml"), kDqt});
        TExifData data;
        Read(data, broken);
        // This call makes the container look at the packet, unlike in the test before, where it is
        // never asked for. Failing to parse it must not lose the segment, and as no tags are set,
        // the copy equals the source.
        data.XMPPacket();
        EXPECT_EQ(Merge(data, broken), broken);
    }
}

TEST(JpegMerge, EmptyContainerRemovesTheExifSegment) {
    const std::string exif = ExifSegment(MakeBlock("Canon"));
    const std::string jpeg = MakeJpeg({exif, kDqt});
    // Nothing is read into the container on purpose. Merging it means that the picture shall have
    // no Exif, so the old segment is dropped and no empty one takes its place.
    TExifData data;
    EXPECT_EQ(Merge(data, jpeg), "\xFF\xD8" + jpeg.substr(2 + exif.size()));
}

// Every frame header counts, arithmetic-coded ones (C9..CB, CD..CF) too; the
// markers between them (DHT C4, JPG C8, DAC CC) are no frame.
TEST(JpegMerge, PixelDimensionsComeFromEveryKindOfFrameHeader) {
    TiffBuilder b;
    const uint32_t ifd0 = b.Ifd({TiffBuilder::Field(34665, 4, 1, 0)});
    // The stored size of 4000 x 3000 matches neither frame used below. A merge that updated
    // nothing is thus told apart from one that took the wrong frame.
    b.SetField(ifd0, 0, b.Ifd({b.Longs(40962, {4000}), b.Longs(40963, {3000})}));
    // Drops the marker and the length, leaving the bare payload so that it can be wrapped under
    // each marker from C0 to CF.
    const std::string frame = Sof(1600, 1200).substr(4);
    for (unsigned marker = 0xC0; marker <= 0xCF; ++marker) {
        SCOPED_TRACE(marker);
        const bool isFrame = marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A segment of the marker shaped like a frame header, then a real one.
        const std::string jpeg =
            MakeJpeg({ExifSegment(b.bytes), kDqt, JpegSegment(static_cast<uint8_t>(marker), frame),
                      Sof(640, 480)});
        TExifData data;
        Read(data, jpeg);
        TExifData back;
        Read(back, Merge(data, jpeg));
        // With C0 the first segment is a frame and gives 1600 x 1200. With C4 it holds the same
        // bytes but is a Huffman table by its marker, so the walk must go on to the real frame and
        // give 640 x 480.
        EXPECT_EQ(back[scExif].GetLongValue(40962, 0), TOptionalLong(isFrame ? 1600 : 640));
        EXPECT_EQ(back[scExif].GetLongValue(40963, 0), TOptionalLong(isFrame ? 1200 : 480));
    }
}

TEST(JpegMerge, PixelDimensionsComeFromTheFirstFrameHeader) {
    TiffBuilder b;
    const uint32_t ifd0 = b.Ifd({TiffBuilder::Field(34665, 4, 1, 0)});
    b.SetField(ifd0, 0, b.Ifd({b.Shorts(40962, {4000}), b.Longs(40963, {3000})}));
    // The first C0 segment has three payload bytes, enough for the precision and the height but
    // not for the width, and is passed over. The frame of 1600 x 1200 is then the first usable
    // one, and the later 8 x 8 must not override it.
    const std::string jpeg = MakeJpeg(
        {ExifSegment(b.bytes), kDqt, JpegSegment(0xC0, "abc"), Sof(1600, 1200), Sof(8, 8)});
    TExifData data;
    Read(data, jpeg);
    TExifData back;
    Read(back, Merge(data, jpeg));
    // The container that was merged is checked as well as the copy read back, since the merge
    // updates the dimensions in the container itself.
    for (TExifData* d : {&data, &back}) {
        const TExifTag* x = (*d)[scExif].Find(40962);
        const TExifTag* y = (*d)[scExif].Find(40963);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x->DataType(), dtShort); // each keeps its type
        EXPECT_EQ(y->DataType(), dtLong);
        EXPECT_EQ((*d)[scExif].GetLongValue(40962, 0), TOptionalLong(1600));
        EXPECT_EQ((*d)[scExif].GetLongValue(40963, 0), TOptionalLong(1200));
    }
    // Without the tags nothing is looked up or created (in an Exif
    // directory that was read, so none the save makes).
    TiffBuilder dated;
    const uint32_t datedIfd0 = dated.Ifd({TiffBuilder::Field(34665, 4, 1, 0)});
    dated.SetField(datedIfd0, 0, dated.Ifd({dated.Ascii(36867, "2009:07:14 18:30:05")}));
    TExifData plain;
    Read(plain, MakeJpeg({ExifSegment(dated.bytes)}));
    // The target picture offers the dimensions twice, in its old Exif block and in its frame
    // header. Neither may find its way into a container whose Exif directory was read without
    // these tags.
    Merge(plain, jpeg);
    EXPECT_EQ(plain[scExif].Find(40962), nullptr);
    EXPECT_EQ(plain[scExif].Find(40963), nullptr);
}

// A merge from the very stream the read walked reuses that walk; when the
// bytes under it changed since (the same object, of the same size), the head
// is walked again: either way the copy is the merge of what is there now.
TEST(JpegMerge, MergeFromTheStreamItWasReadFromMatchesAFreshWalk) {
    TiffBuilder b;
    const uint32_t ifd0 = b.Ifd({TiffBuilder::Field(34665, 4, 1, 0)});
    b.SetField(ifd0, 0, b.Ifd({b.Shorts(40962, {4000}), b.Longs(40963, {3000})}));
    const std::string exif = ExifSegment(b.bytes);
    const std::string xmp = XmpSegment("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    const std::string original = MakeJpeg({kApp0, exif, xmp, kDqt, Sof(1600, 1200)});
    std::string otherApp0 = kApp0;
    // Index 15 is the four bytes of marker and length plus payload byte 11, the low byte of the
    // vertical density. It goes from 1 to 2, so the segment differs in one byte and keeps its
    // size.
    otherApp0[15] = 2; // another density
    const struct {
        const char* what;
        std::string now;
    } cases[] = {
        {"unchanged", original},
        {"another frame size", MakeJpeg({kApp0, exif, xmp, kDqt, Sof(800, 600)})},
        {"another APP0", MakeJpeg({otherApp0, exif, xmp, kDqt, Sof(1600, 1200)})},
        {"the Exif moved behind the tables", MakeJpeg({kApp0, kDqt, exif, xmp, Sof(1600, 1200)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The new bytes are copied over the old ones in the same buffer, so the sizes must match.
        // It also means that a changed size cannot be what gives the change away.
        ASSERT_EQ(c.now.size(), original.size());
        std::string bytes = original;
        TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
        TExifData data;
        data.ReadFromJpegStream(stream);
        SetAuthor(data, u"Anna Puig");
        // The stream is a view of this buffer, so its content changes while the object, its
        // address and its size stay the same. A remembered walk can then be found out of date just
        // by looking at the bytes.
        std::memcpy(bytes.data(), c.now.data(), bytes.size());
        // A merge starts at the stream's current position, which the read has moved, so the stream
        // has to be rewound first.
        stream.SetPosition(0);
        TMemoryStream target;
        data.MergeIntoJpegStream(stream, target);
        const std::string merged(reinterpret_cast<const char*>(target.Memory()),
                                 static_cast<size_t>(target.Size()));
        // The expected result comes from a separate stream over the new bytes, while the merge
        // above went through the stream that was read. Both use the same container, so a
        // difference can come only from how the head was walked.
        EXPECT_EQ(merged, Merge(data, c.now));
        TExifData back;
        Read(back, merged);
        EXPECT_EQ(back[scMain].GetWideStringValue(40093), u"Anna Puig");
    }
    // A segment with an empty payload is checked too.
    std::string bytes = MakeJpeg({JpegSegment(0xE0, ""), exif, kDqt, Sof(1600, 1200)});
    const std::string expected = bytes;
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TExifData data;
    data.ReadFromJpegStream(stream);
    stream.SetPosition(0);
    TMemoryStream target;
    data.MergeIntoJpegStream(stream, target);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()),
                          static_cast<size_t>(target.Size())),
              Merge(data, expected));
}

TEST(JpegMerge, TargetIsCutToTheNewJpeg) {
    const std::string jpeg = MakeJpeg({ExifSegment(MakeBlock("Canon")), kDqt});
    TExifData data;
    Read(data, jpeg);
    TUserMemoryStream source(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    TMemoryStream target;
    const std::string old(100000, 'z');
    target.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
    // The target begins with 100000 old bytes and is rewound, so the merge overwrites from the
    // start. If the size were not cut afterwards, the remainder of them would follow the new JPEG.
    target.SetPosition(0);
    data.MergeIntoJpegStream(source, target);
    EXPECT_EQ(target.Size(), static_cast<int64_t>(Merge(data, jpeg).size()));
}

TEST(JpegMerge, SourceAtAnOffsetIsMergedFromThere) {
    const std::string jpeg = MakeJpeg({kApp0, ExifSegment(MakeBlock("Canon")), kDqt});
    const std::string withPrefix = "prefix" + jpeg;
    TExifData data;
    Read(data, jpeg);
    TUserMemoryStream source(withPrefix.data(), static_cast<int64_t>(withPrefix.size()));
    // Six is the length of the prefix. Offsets found in the walk have to be counted from here, and
    // the prefix itself must not reach the target.
    source.SetPosition(6);
    TMemoryStream target;
    data.MergeIntoJpegStream(source, target);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()),
                          static_cast<size_t>(target.Size())),
              Merge(data, jpeg));
}

TEST(JpegMerge, NothingIsWrittenForANonJpegOrAnOversizedPayload) {
    TExifData data;
    data[scMain].SetStringValue(271, "Canon");
    TMemoryStream target;
    const std::string notJpeg = "GIF89a and so on";
    TUserMemoryStream source(notJpeg.data(), static_cast<int64_t>(notJpeg.size()));
    EXPECT_THROW(data.MergeIntoJpegStream(source, target), EInvalidJPEGHeader);
    EXPECT_EQ(target.Size(), 0);

    const std::string jpeg = MakeJpeg({kDqt});
    TUserMemoryStream jpegSource(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    // A segment's length field has 16 bits and counts its own two bytes, so a payload can have at
    // most 65533. A value of 70000 bytes cannot fit, and the merge has to notice that before it
    // writes the SOI.
    data[scExif].AddOrUpdate(37510, dtUndefined, 70000, std::string(70000, 'x').data());
    try {
        data.MergeIntoJpegStream(jpegSource, target);
        ADD_FAILURE() << "no exception";
    } catch (const EExifException& e) {
        EXPECT_NE(std::string(e.what()).find("bytes"), std::string::npos) << e.what();
    }
    EXPECT_EQ(target.Size(), 0);

    // With the large tag gone the Exif block fits again, so the next failure can come only from
    // the XMP packet, whose 70000 characters exceed the same limit.
    data[scExif].Remove(37510);
    data.XMPPacket().SetUpdatePolicy(upAlwaysWrite);
    data.XMPPacket().WriteProperty(skDublinCore, u"description", pkAltLang,
                                   std::u16string(70000, u'd'));
    jpegSource.SetPosition(0);
    EXPECT_THROW(data.MergeIntoJpegStream(jpegSource, target), EExifException);
    EXPECT_EQ(target.Size(), 0);
}

TEST(JpegMerge, FileIsReplacedWholeKeepingItsPermissions) {
    const std::string jpeg = MakeJpeg({kApp0, ExifSegment(MakeBlock("Canon")), kDqt});
    test::TempDir dir;
    const std::string path = dir / "photo.jpg";
    test::WriteFileBytes(path, jpeg);
    ::chmod(path.c_str(), 0640);
    TExifData data;
    data.ReadFromJpegFile(path);
    SetAuthor(data, u"Joan");
    data.MergeIntoJpegFile(path);
    TExifData expected;
    Read(expected, jpeg);
    // The same read and the same change are made on a second container in memory, so the file
    // route is held to the result of the stream route byte for byte.
    SetAuthor(expected, u"Joan");
    EXPECT_EQ(test::ReadFileBytes(path), Merge(expected, jpeg));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file type and leaves the permission bits. Mode 0640 is neither the 0600
    // of a typical temporary file nor the common 0644, so a replacement that did not take over the
    // mode would show.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(JpegMerge, FileThatIsNoJpegIsLeftUntouched) {
    test::TempDir dir;
    const std::string path = dir / "photo.jpg";
    test::WriteFileBytes(path, "not a picture at all");
    TExifData data;
    data[scMain].SetStringValue(271, "Canon");
    EXPECT_THROW(data.MergeIntoJpegFile(path), EInvalidJPEGHeader);
    EXPECT_EQ(test::ReadFileBytes(path), "not a picture at all");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    // A file that cannot be opened gives a stream error, distinct from the header error for a file
    // that is there but is no JPEG.
    EXPECT_THROW(data.MergeIntoJpegFile("/nonexistent/folder/photo.jpg"), EStreamError);
}

// The length of a JPEG's head: everything through its first SOS segment.
size_t HeadLength(const std::string& jpeg) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (static_cast<uint8_t>(jpeg[pos]) != 0xFF) return 0;
        const uint8_t marker = static_cast<uint8_t>(jpeg[pos + 1]);
        // Extra FF bytes may stand before a marker as fill. Moving on by one lets the last of them
        // serve as the marker's prefix.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const size_t length =
            size_t{static_cast<uint8_t>(jpeg[pos + 2])} << 8 | static_cast<uint8_t>(jpeg[pos + 3]);
        // The length counts its own two bytes but not the marker, hence the added 2. A segment at
        // 2 with length 8 ends at 12. For SOS this is the end of the scan header, where the
        // entropy-coded data begins.
        pos += 2 + length;
        if (marker == 0xDA) return pos;
    }
    return 0;
}

TEST(JpegMerge, HeadMergePlusTheRestEqualsTheFullMergeForEverySample) {
    std::vector<std::string> files;
    for (const char* folder : {"samples", "samples/xmp"})
        for (const auto& entry : fs::directory_iterator(test::DataFile(folder)))
            if (entry.path().extension() == ".jpg") files.push_back(entry.path().string());
    // Without this an empty or misplaced sample folder would let the loop below run zero times and
    // the test pass.
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string jpeg = test::ReadFileBytes(file);
        const size_t head = HeadLength(jpeg);
        ASSERT_GT(head, 0u);
        // Two containers are used because a merge can change the one it is given; the head merge
        // must start from the same state as the full one.
        TExifData full, part;
        Read(full, jpeg);
        Read(part, jpeg);
        for (TExifData* d : {&full, &part}) {
            SetAuthor(*d, u"Joan");
            (*d)[scMain].SetWideStringValue(40092, u"Original: IMG_0001.JPG");
        }
        const std::string merged = Merge(full, jpeg);
        // The source ends right behind the scan header here. The merge must neither need nor miss
        // the scan data, so that appending the untouched rest gives the same file as a full merge.
        const std::string mergedHead = Merge(part, jpeg.substr(0, head));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole pictures.
        EXPECT_TRUE(mergedHead + jpeg.substr(head) == merged);
    }
}

} // namespace
} // namespace lumbrel
