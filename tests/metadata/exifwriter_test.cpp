// The Exif block writer: directory order and pointers, the kept maker note,
// padding tags, byte order, the thumbnail and its fitting.
#include "exifdata.h"
#include "platform/exceptions.h"
#include "platform/jpegimage.h"
#include "support/maker_note_blocks.h"
#include "support/tiff_builder.h"
#include "tiffreader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lumbrel {
namespace {

using test::BlockWithNote;
using test::CanonBlock;
using test::EmptySubDirectory;
using test::NikonType3Block;
using test::ReachingNote;
using test::TiffBuilder;

// The Exif payload the container writes.
std::string Save(TExifData& data) {
    TMemoryStream stream;
    data.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.Size()));
}

// A written payload seen as a TIFF block, read back with the builder's
// accessors.
TiffBuilder Tiff(const std::string& payload) {
    EXPECT_EQ(payload.substr(0, 6), std::string("Exif\0\0", 6));
    TiffBuilder b(payload.substr(6, 2) == "MM", false);
    b.bytes = payload.substr(6);
    return b;
}

// The value field of the entry with this ID in the directory at dir.
uint32_t FieldOf(const TiffBuilder& b, uint32_t dir, uint16_t id) {
    const uint16_t count = b.Get16(dir);
    for (uint32_t i = 0; i < count; ++i)
        if (b.Get16(TiffBuilder::EntryPos(dir, i)) == id)
            return b.Get32(TiffBuilder::FieldPos(dir, i));
    ADD_FAILURE() << "no tag " << id << " in directory at " << dir;
    return 0;
}

bool HasEntry(const TiffBuilder& b, uint32_t dir, uint16_t id) {
    for (uint32_t i = 0; i < b.Get16(dir); ++i)
        if (b.Get16(TiffBuilder::EntryPos(dir, i)) == id) return true;
    return false;
}

void Load(TExifData& data, const std::string& tiff) {
    const std::string payload = test::ExifPayload(tiff);
    TUserMemoryStream stream(payload.data(), static_cast<int64_t>(payload.size()));
    data.LoadFromStream(stream);
}

// A JPEG of noise, which compresses badly.
std::string NoiseJpeg(int width, int height, int quality = 95) {
    TRgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    std::mt19937 random(7);
    for (uint8_t& p : image.pixels)
        p = static_cast<uint8_t>(random());
    const std::vector<uint8_t> bytes = EncodeJpeg(image, quality);
    return std::string(bytes.begin(), bytes.end());
}

// A JPEG with a comment segment after SOI making it at least size bytes.
std::string PaddedJpeg(int width, int height, size_t size) {
    const std::string plain = NoiseJpeg(width, height, 50);
    std::string out = plain.substr(0, 2);
    size_t missing = size > plain.size() ? size - plain.size() : 0;
    while (missing > 0) {
        const size_t payload = std::min<size_t>(missing > 4 ? missing - 4 : 1, 60000);
        out += test::JpegSegment(0xFE, std::string(payload, 'c'));
        missing = missing > payload + 4 ? missing - payload - 4 : 0;
    }
    return out + plain.substr(2);
}

std::string Str(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

TEST(ExifWriter, FreshObjectWritesOneEntryIfd0) {
    TExifData data;
    data[scMain].SetWideStringValue(40093, u"Ana");
    const std::string payload = Save(data);
    const std::string expected =
        std::string("Exif\0\0II\x2A\0\x08\0\0\0", 14) +
        std::string("\x01\0\x9D\x9C\x01\0\x08\0\0\0\x1A\0\0\0\0\0\0\0", 18) +
        std::string("A\0n\0a\0\0\0", 8);
    EXPECT_EQ(payload, expected);
    EXPECT_EQ(data[scMain].Count(), 1); // no pointer tag was added
}

// IFD0 (make, Exif and GPS pointers), Exif (with an Interop pointer), GPS,
// Interop and IFD1 with a thumbnail, laid out in source order GPS before Exif.
std::string FullBlock(const std::string& thumbnail, bool withInteropTags = true) {
    TiffBuilder b;
    const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Canon"), TiffBuilder::Field(34665, 4, 1, 0),
                                 TiffBuilder::Field(34853, 4, 1, 0)});
    const uint32_t gps = b.Ifd({b.Shorts(5, {1}, 1), b.Rationals(6, {{1234, 10}})});
    const uint32_t interop =
        withInteropTags ? b.Ifd({b.Ascii(1, "R98")}) : b.Ifd({}); // an empty directory
    const uint32_t exif =
        b.Ifd({b.Rationals(33434, {{1, 60}}), TiffBuilder::Field(40965, 4, 1, 0)});
    b.SetField(ifd0, 1, exif);
    b.SetField(ifd0, 2, gps);
    b.SetField(exif, 1, interop);
    const uint32_t ifd1 = b.Ifd({b.Shorts(259, {6}), TiffBuilder::Field(513, 4, 1, 0),
                                 b.Longs(514, {static_cast<uint32_t>(thumbnail.size())})});
    b.SetNext(ifd0, ifd1);
    b.SetField(ifd1, 1, b.Append(thumbnail));
    return b.bytes;
}

TEST(ExifWriter, DirectoriesInKindOrderWithPointersAndThumbnail) {
    const std::string thumbnail = NoiseJpeg(16, 12);
    TExifData data;
    Load(data, FullBlock(thumbnail));
    const TiffBuilder t = Tiff(Save(data));
    const uint32_t ifd0 = t.Get32(4);
    EXPECT_EQ(ifd0, 8u);
    const uint32_t exif = FieldOf(t, ifd0, 34665), gps = FieldOf(t, ifd0, 34853);
    const uint32_t interop = FieldOf(t, exif, 40965);
    const uint32_t ifd1 = t.Get32(t.NextFieldPos(ifd0));
    EXPECT_LT(ifd0, exif);
    EXPECT_LT(exif, interop);
    EXPECT_LT(interop, gps);
    EXPECT_LT(gps, ifd1);
    // Each block follows the previous one without a gap: the Exif directory
    // right after IFD0's entries and its 6-byte make.
    EXPECT_EQ(exif, 8u + 2 + 3 * 12 + 4 + 6);
    const uint32_t thumbAt = FieldOf(t, ifd1, 513);
    EXPECT_EQ(FieldOf(t, ifd1, 514), thumbnail.size());
    EXPECT_EQ(t.bytes.substr(thumbAt, thumbnail.size()), thumbnail);
    EXPECT_EQ(thumbAt + thumbnail.size(), t.bytes.size()); // the thumbnail ends the block

    // What was written reads back the same.
    TExifData back;
    Load(back, t.bytes);
    EXPECT_EQ(back[scMain].GetStringValue(271), "Canon");
    EXPECT_EQ(back[scGps].GetFractionValue(6, 0), (TExifFraction{1234, 10}));
    EXPECT_EQ(back[scInterop].GetStringValue(1), "R98");
    EXPECT_EQ(back[scExif].GetFractionValue(33434, 0), (TExifFraction{1, 60}));
    EXPECT_EQ(Str(back.Thumbnail().Bytes()), thumbnail);
}

TEST(ExifWriter, PointerTagsFollowTheSectionsWritten) {
    const std::string thumbnail = NoiseJpeg(16, 12);
    {
        // All GPS tags removed: no GPS pointer, no GPS directory.
        TExifData data;
        Load(data, FullBlock(thumbnail));
        data[scGps].Clear();
        const TiffBuilder t = Tiff(Save(data));
        EXPECT_FALSE(HasEntry(t, 8, 34853));
        EXPECT_EQ(data[scMain].Find(34853), nullptr);
    }
    {
        // An Interop directory read empty loses its pointer.
        TExifData data;
        Load(data, FullBlock(thumbnail, false));
        ASSERT_NE(data[scExif].Find(40965), nullptr);
        const TiffBuilder t = Tiff(Save(data));
        EXPECT_FALSE(HasEntry(t, FieldOf(t, 8, 34665), 40965));
    }
    {
        // Thumbnail tags without a thumbnail image: no IFD1.
        TExifData data;
        Load(data, FullBlock(thumbnail));
        data.SetThumbnail(nullptr);
        ASSERT_GT(data[scThumbnail].Count(), 0);
        const TiffBuilder t = Tiff(Save(data));
        EXPECT_EQ(t.Get32(t.NextFieldPos(8)), 0u);
    }
    {
        // A stale pointer of another shape is rewritten as one LONG.
        TExifData data;
        data[scMain].SetStringValue(271, "Canon");
        data[scExif].SetWordValue(37379, 0, 1);
        const int16_t stale[2] = {1, 2};
        data[scMain].AddOrUpdate(34665, dtSShort, 2, stale);
        const TiffBuilder t = Tiff(Save(data));
        const TExifTag* pointer = data[scMain].Find(34665);
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(pointer->DataType(), dtLong);
        EXPECT_EQ(pointer->ElementCount(), 1);
        EXPECT_EQ(FieldOf(t, 8, 34665), 8u + 2 + 2 * 12 + 4 + 6);
    }
}

// IFD0 with a long make and the Exif pointer; Exif directory with a long
// user comment and the maker note stored at makerNotePos; optionally the
// offset-schema tag.
struct MakerNoteBlock {
    std::string tiff;
    std::string makerNote;
};

MakerNoteBlock BlockWithMakerNote(uint32_t makerNotePos, uint32_t size,
                                  const int32_t* schema = nullptr) {
    MakerNoteBlock r;
    for (uint32_t i = 0; i < size; ++i)
        r.makerNote += static_cast<char>('a' + i % 26);
    TiffBuilder b;
    // IFD0 ends at 8 + 30 + 400 = 438; the Exif directory follows the note.
    const uint32_t ifd0 =
        b.Ifd({b.Ascii(271, std::string(399, 'M')), TiffBuilder::Field(34665, 4, 1, 0)});
    b.bytes.resize(makerNotePos, '\0');
    b.bytes += r.makerNote;
    std::vector<TiffBuilder::Entry> exif = {TiffBuilder::Field(37500, 7, size, makerNotePos),
                                            b.Undefined(37510, std::string(450, 'u'))};
    if (schema) exif.push_back(b.Longs(59933, {static_cast<uint32_t>(*schema)}, 9));
    b.SetField(ifd0, 1, b.Ifd(exif));
    r.tiff = b.bytes;
    return r;
}

TEST(ExifWriter, MakerNoteStaysWhereItWasAndBlocksMovePastIt) {
    // IFD0 ends before 700; the Exif block (from 438) would reach past it.
    TExifData data;
    const MakerNoteBlock at700 = BlockWithMakerNote(700, 1200);
    Load(data, at700.tiff);
    ASSERT_EQ(data[scExif].Find(37500)->FileDataOffset(), 700);
    const TiffBuilder t = Tiff(Save(data));
    const uint32_t exif = FieldOf(t, 8, 34665);
    EXPECT_EQ(exif, 1900u);
    EXPECT_EQ(FieldOf(t, exif, 37500), 700u);
    EXPECT_EQ(t.bytes.substr(700, 1200), at700.makerNote);
    // IFD0 ends at 8 + 30 + 400 = 438; the gap up to the maker note is zeros.
    EXPECT_EQ(t.bytes.substr(438, 700 - 438), std::string(700 - 438, '\0'));
    EXPECT_EQ(t.bytes.size(), 1900u + 2 + 2 * 12 + 4 + 450);
    // The stream ends after the block: a payload usable as a segment.
    TMemoryStream stream;
    data.SaveToStream(stream);
    EXPECT_EQ(stream.Position(), 6 + 700 + 1200);
}

TEST(ExifWriter, OffsetSchemaMovesTheMakerNoteBackWhenItCan) {
    struct Case {
        int32_t schema;
        uint32_t expectedPos;
        int32_t expectedSchema;
    };
    // 693 would put the note at 7, inside the TIFF header: it stays at 700.
    for (const Case c : {Case{400, 300, 0}, Case{695, 700, 695}, Case{693, 700, 693}}) {
        SCOPED_TRACE(c.schema);
        TExifData data;
        const MakerNoteBlock source = BlockWithMakerNote(700, 1200, &c.schema);
        Load(data, source.tiff);
        const TiffBuilder t = Tiff(Save(data));
        // At 300 the note takes IFD0's place: IFD0 moves behind it.
        const uint32_t ifd0 = t.Get32(4);
        EXPECT_EQ(ifd0, c.schema == 400 ? 1500u : 8u);
        const uint32_t exif = FieldOf(t, ifd0, 34665);
        EXPECT_EQ(FieldOf(t, exif, 37500), c.expectedPos);
        EXPECT_EQ(t.bytes.substr(c.expectedPos, 1200), source.makerNote);
        EXPECT_EQ(static_cast<int32_t>(FieldOf(t, exif, 59933)), c.expectedSchema);
        EXPECT_EQ(data[scExif].GetLongValue(59933, 0), TOptionalLong(c.expectedSchema));
    }
}

TEST(ExifWriter, MakerNoteThatCannotStayIsWrittenAfterItsDirectory) {
    {
        // It grew past the room it had.
        TExifData data;
        Load(data, BlockWithMakerNote(700, 1200).tiff);
        const std::string longer(1300, 'x');
        data[scExif].Find(37500)->UpdateData(dtUndefined, 1300, longer.data());
        const TiffBuilder t = Tiff(Save(data));
        const uint32_t exif = FieldOf(t, 8, 34665);
        EXPECT_EQ(exif, 438u); // nothing kept in place, nothing moved
        const uint32_t at = FieldOf(t, exif, 37500);
        EXPECT_EQ(at, exif + 2 + 2 * 12 + 4);
        EXPECT_EQ(t.bytes.substr(at, 1300), longer);
    }
    {
        // It was read from inside the TIFF header.
        TiffBuilder b;
        const uint32_t ifd0 = b.Ifd({TiffBuilder::Field(34665, 4, 1, 0)});
        b.SetField(ifd0, 0, b.Ifd({TiffBuilder::Field(37500, 7, 6, 2)}));
        TExifData data;
        Load(data, b.bytes);
        ASSERT_EQ(data[scExif].Find(37500)->FileDataOffset(), 2);
        const std::string note = b.bytes.substr(2, 6);
        const TiffBuilder t = Tiff(Save(data));
        const uint32_t exif = FieldOf(t, 8, 34665);
        const uint32_t at = FieldOf(t, exif, 37500);
        EXPECT_EQ(at, exif + 2 + 12 + 4);
        EXPECT_EQ(t.bytes.substr(at, 6), note);
        EXPECT_EQ(t.bytes.substr(0, 8), std::string("II\x2A\0\x08\0\0\0", 8));
    }
}

// ---- maker notes whose own directories reach past the tag's count

TEST(ExifWriter, MakerNoteKeepsWhatItsDirectoriesReachPastItsCount) {
    struct Case {
        const char* name;
        ReachingNote block;
    };
    // A sub-directory without entries still takes its count and its link,
    // whichever way the note names it (an IFD, or a LONG of its kind).
    for (const Case& c : {Case{"Nikon type 3", NikonType3Block(200)},
                          Case{"Nikon type 3, empty NikonScanIFD last",
                               NikonType3Block(200, EmptySubDirectory::NikonScan, true)},
                          Case{"Nikon type 3, empty PreviewIFD last",
                               NikonType3Block(200, EmptySubDirectory::Preview, true)},
                          Case{"Canon, custom functions past the count", CanonBlock(200, 6)},
                          Case{"Canon, custom functions end at the count", CanonBlock(200, 0)}}) {
        SCOPED_TRACE(c.name);
        const ReachingNote& r = c.block;
        TExifData data;
        Load(data, r.tiff);
        ASSERT_EQ(data[scExif].Find(37500)->DataSize(), r.count);
        EXPECT_EQ(data.MakerNoteTail().Bytes.size(), r.note.size() - r.count);
        const TiffBuilder t = Tiff(Save(data));
        const uint32_t exif = FieldOf(t, 8, 34665);
        EXPECT_EQ(FieldOf(t, exif, 37500), r.notePos);
        EXPECT_EQ(t.bytes.substr(r.notePos, r.note.size()), r.note);
        // Nothing is written over the note's reach.
        EXPECT_GE(exif, r.notePos + r.note.size());
        if (HasEntry(t, 8, 34853)) {
            EXPECT_GE(FieldOf(t, 8, 34853), r.notePos + r.note.size());
        }
        // The copy's note reaches as far again.
        TExifData again;
        Load(again, t.bytes);
        EXPECT_EQ(again.MakerNoteTail().Bytes, data.MakerNoteTail().Bytes);
        // The maker note directory still reads from the tag in place.
        EXPECT_GT(again[scMakerNote].Count(), 0);
    }
}

TEST(ExifWriter, MakerNoteReachIsBoundedByTheBlockAndItsOwnDirectories) {
    // NikonScanIFD pointing back at the main directory, PreviewIFD naming a
    // preview past the end of the block: the walk ends, nothing outside the
    // block counts.
    TiffBuilder n(true);
    n.Ifd({n.Undefined(0x0001, "0210"), n.Shorts(0x0002, {0, 200}),
           TiffBuilder::Field(0x0011, 4, 1, 62), TiffBuilder::Field(0x0e10, 13, 1, 8)});
    EXPECT_EQ(n.Ifd({n.Longs(0x0201, {40}), n.Longs(0x0202, {100000})}), 62u);
    const std::string note = std::string("Nikon\0\x02\x10\0\0", 10) + n.bytes;
    const ReachingNote r = BlockWithNote("NIKON", "", note, 200, 10 + 62);
    TExifData data;
    Load(data, r.tiff);
    // The PreviewIFD itself is kept; the preview range is not believed.
    EXPECT_EQ(data.MakerNoteTail().Bytes.size(), note.size() - r.count);
    const TiffBuilder t = Tiff(Save(data));
    EXPECT_EQ(t.bytes.substr(200, note.size()), note);

    // A note that does not read as a directory from the block keeps its count.
    const ReachingNote junk = BlockWithNote("NIKON", "", std::string(40, '\x7f'), 200, 40);
    TExifData other;
    Load(other, junk.tiff);
    EXPECT_TRUE(other.MakerNoteTail().Bytes.empty());
}

// A value of the note that a reader finds over one of the block's own values
// (a camera that counted from a wrong base points into the values after the
// note): the copy keeps those bytes where they were, even when the block's
// value goes.
TEST(ExifWriter, MakerNoteValueOverABlockValueKeepsItsBytes) {
    const uint32_t notePos = 200;
    TiffBuilder n;
    n.bytes.assign(notePos, '\0');
    // One ASCII value of 20 bytes, its offset filled in below.
    n.Ifd({TiffBuilder::Field(0x0006, dtAscii, 20, 0)});
    const std::string note = n.bytes.substr(notePos);
    ReachingNote r = BlockWithNote("Canon", "Canon PowerShot S30", note, notePos,
                                   static_cast<uint32_t>(note.size()));
    TiffBuilder b;
    b.bytes = r.tiff;
    const uint32_t exif = FieldOf(b, 8, 34665);
    ASSERT_EQ(b.Get16(TiffBuilder::EntryPos(exif, 1)), 37510);
    // Into the comment's text, past its 8-byte header.
    const uint32_t wrong = b.Get32(TiffBuilder::FieldPos(exif, 1)) + 8;
    b.Put32(notePos + 2 + 8, wrong);
    const std::string pointed = b.bytes.substr(wrong, 20);

    TExifData data;
    Load(data, b.bytes);
    data[scExif].Remove(37510);
    const TiffBuilder t = Tiff(Save(data));
    EXPECT_EQ(t.bytes.substr(notePos, note.size()), b.bytes.substr(notePos, note.size()));
    EXPECT_EQ(t.bytes.substr(wrong, 20), pointed);
    TExifData copy;
    Load(copy, t.bytes);
    EXPECT_EQ(copy[scMakerNote].GetStringValue(0x0006), data[scMakerNote].GetStringValue(0x0006));
}

// A note naming its NikonScanIFD just past the end of its block (cut short by
// an editor): a reader finds nothing there. The copy's longer block holds an
// empty directory at that place instead of its own directories' bytes.
TEST(ExifWriter, SubDirectoryNamedPastTheBlocksEndReadsEmptyInTheCopy) {
    TiffBuilder n(true);
    n.Ifd({n.Undefined(0x0001, "0210"), n.Shorts(0x0002, {0, 200}),
           TiffBuilder::Field(0x0e10, dtLong, 1, 0)});
    const std::string note = std::string("Nikon\0\x02\x10\0\0", 10) + n.bytes;
    const uint32_t notePos = 200;
    std::string tiff = BlockWithNote("NIKON CORPORATION", "NIKON D1X", note, notePos,
                                     static_cast<uint32_t>(note.size()))
                           .tiff;
    const uint32_t past = static_cast<uint32_t>(tiff.size()) + 2;
    // The NikonScanIFD's field, big-endian, counted from the note's own header.
    const uint32_t field = notePos + 10 + TiffBuilder::FieldPos(8, 2);
    const uint32_t value = past - (notePos + 10);
    for (uint32_t i = 0; i < 4; ++i)
        tiff[field + i] = static_cast<char>(value >> (8 * (3 - i)));

    TExifData data;
    Load(data, tiff);
    data.SetAuthor(u"Pere Vila");
    data.SetComments(std::u16string(400, u'x'));
    const TiffBuilder t = Tiff(Save(data));
    ASSERT_GT(t.bytes.size(), past + 6);
    EXPECT_EQ(t.bytes.substr(past, 6), std::string(6, '\0'));
    EXPECT_EQ(t.bytes.substr(notePos, note.size()), tiff.substr(notePos, note.size()));
    // A copy of the copy keeps it so.
    TExifData again;
    Load(again, t.bytes);
    EXPECT_EQ(Save(again), "Exif" + std::string(2, '\0') + t.bytes);
}

// A directory named by a tag the writer does not lay out (Kodak's, in IFD0)
// stays where it was with its values, so that the tag's number still finds
// it, however IFD0 grows.
TEST(ExifWriter, PrivateDirectoryStaysWhereItWas) {
    TiffBuilder b;
    const uint32_t ifd0 = b.Ifd(
        {b.Ascii(271, "Kodak"), b.Ascii(272, "ProBack"), TiffBuilder::Field(0x8290, dtLong, 1, 0)});
    const uint32_t kodak =
        b.Ifd({b.Undefined(0x0000, std::string("\1\0\0\0", 4), 1),
               b.Undefined(0x03f1, "Camera body:  555ELD\nISO:  100\n"), b.Longs(0x0ce7, {4, 4})});
    b.SetField(ifd0, 2, kodak);
    const uint32_t end = b.Size();
    const std::string kept = b.bytes.substr(kodak, end - kodak);

    TExifData data;
    Load(data, b.bytes);
    ASSERT_EQ(data.KeptDirectories().size(), 1u);
    data.SetAuthor(u"Pere Vila");
    data.SetComments(u"Un comentario bastante largo para que IFD0 crezca");
    const TiffBuilder t = Tiff(Save(data));
    // IFD0 no longer fits before it: the directories written go around it.
    const uint32_t written = t.Get32(4);
    EXPECT_GE(written, end);
    EXPECT_EQ(FieldOf(t, written, 0x8290), kodak);
    EXPECT_EQ(t.bytes.substr(kodak, end - kodak), kept);

    // Once the tag names something else, nothing is kept for it.
    TExifData moved;
    Load(moved, b.bytes);
    moved[scMain].SetLongWordValue(0x8290, 0, 12);
    const TiffBuilder u = Tiff(Save(moved));
    EXPECT_LT(u.bytes.size(), t.bytes.size());
}

// Entries the reader could not read (type 0) are not written back: in the
// copy they would become empty UNDEFINED tags, a second GPSVersionID beside
// the real one.
TEST(ExifWriter, UnreadableEntriesAreLeftOut) {
    TiffBuilder b;
    const uint32_t ifd0 = b.Ifd({TiffBuilder::Field(0x0001, 0, 1, 206), b.Ascii(271, "SONY"),
                                 TiffBuilder::Field(34853, dtLong, 1, 0)});
    b.SetField(ifd0, 2,
               b.Ifd({b.Undefined(0x0000, std::string("\2\2\0\0", 4), dtByte),
                      TiffBuilder::Field(0x0000, 0, 0, 0)}));
    TExifData data;
    Load(data, b.bytes);
    ASSERT_EQ(data[scGps].Count(), 2);
    const TiffBuilder t = Tiff(Save(data));
    EXPECT_FALSE(HasEntry(t, 8, 0x0001));
    EXPECT_EQ(t.Get16(8), 2);
    const uint32_t gps = FieldOf(t, 8, 34853);
    ASSERT_EQ(t.Get16(gps), 1);
    EXPECT_EQ(t.Get16(TiffBuilder::EntryPos(gps, 0) + 2), dtByte);

    // A container copied from it takes the readable tag alone.
    TExifData copy;
    copy.Assign(&data);
    ASSERT_EQ(copy[scGps].Count(), 1);
    EXPECT_EQ(copy[scGps].Find(0)->ElementCount(), 4);
}

TEST(ExifWriter, PaddingTagsAreRemovedOnSave) {
    TExifData data;
    const std::string padding = std::string("\x1C\xEA", 2) + std::string(30, '\0');
    const std::string notPadding = std::string("\x1C\xEB", 2) + std::string(30, '\0');
    data[scMain].AddOrUpdate(kPaddingTagID, dtUndefined, 32, padding.data());
    data[scExif].AddOrUpdate(kPaddingTagID, dtUndefined, 32, padding.data());
    data[scGps].AddOrUpdate(kPaddingTagID, dtUndefined, 32, notPadding.data());
    Save(data);
    EXPECT_EQ(data[scMain].Find(kPaddingTagID), nullptr);
    EXPECT_EQ(data[scExif].Find(kPaddingTagID), nullptr);
    EXPECT_NE(data[scGps].Find(kPaddingTagID), nullptr);

    data[scMain].AddOrUpdate(kPaddingTagID, dtUndefined, 32, padding.data());
    data.SetRemovePaddingTagsOnSave(false);
    Save(data);
    EXPECT_NE(data[scMain].Find(kPaddingTagID), nullptr);
}

// A block already in the writer's own layout: values right behind each
// directory, no alignment gaps, directories in kind order.
std::string CanonicalBlock(bool bigEndian) {
    TiffBuilder b(bigEndian);
    const uint32_t ifd0 = b.Ifd({b.Ascii(271, "Maker"), TiffBuilder::Field(34665, 4, 1, 0)});
    const uint32_t exif =
        b.Ifd({b.Rationals(33434, {{1, 250}}), b.Rationals(37380, {{0xFFFFFFFFu, 3}}, 10),
               b.Undefined(37510, std::string("UNICODE\0H\0i\0", 12)), b.Shorts(40962, {4000}),
               b.Longs(40963, {3000}), b.Value(41728, 12, 1, b.Enc32(0x01020304) + b.Enc32(5))});
    b.SetField(ifd0, 1, exif);
    return b.bytes;
}

TEST(ExifWriter, BlockInTheWritersLayoutIsWrittenBackUnchangedInItsByteOrder) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        TExifData data;
        const std::string source = CanonicalBlock(big);
        Load(data, source);
        EXPECT_EQ(data.Endianness(), big ? boBigEndian : boLittleEndian);
        EXPECT_EQ(data[scExif].GetFractionValue(33434, 0), (TExifFraction{1, 250}));
        const std::string written = Save(data);
        EXPECT_EQ(written.substr(6), source);
        // A cleared container keeps the byte order it read.
        data.Clear();
        data[scMain].SetStringValue(271, "X");
        EXPECT_EQ(Save(data).substr(6, 2), big ? "MM" : "II");
    }
}

TEST(ExifWriter, OversizedThumbnailIsShrunkToFitAndReencoded) {
    struct Case {
        int w, h;
        int expectedW, expectedH;
    };
    for (const Case c :
         {Case{640, 480, 160, 120}, Case{100, 300, 40, 120}, Case{160, 120, 160, 120}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TExifData data;
        data[scMain].SetStringValue(271, "Canon");
        const std::string big = PaddedJpeg(c.w, c.h, 80000);
        ASSERT_GE(big.size(), 80000u);
        data.Thumbnail().LoadFromBytes(std::vector<uint8_t>(big.begin(), big.end()));
        data.Thumbnail().SetCompressionQuality(100);
        const TiffBuilder t = Tiff(Save(data));
        EXPECT_EQ(data.Thumbnail().Width(), c.expectedW);
        EXPECT_EQ(data.Thumbnail().Height(), c.expectedH);
        EXPECT_EQ(data.Thumbnail().CompressionQuality(), 90);
        const uint32_t ifd1 = t.Get32(t.NextFieldPos(8));
        const uint32_t length = FieldOf(t, ifd1, 514);
        EXPECT_LE(length, 61440u);
        EXPECT_EQ(FieldOf(t, ifd1, 259) & 0xFFFF, 6u);
        const std::string written = t.bytes.substr(FieldOf(t, ifd1, 513), length);
        EXPECT_EQ(written, Str(data.Thumbnail().Bytes()));
        int w = 0, h = 0;
        ReadJpegSize(reinterpret_cast<const uint8_t*>(written.data()), written.size(), w, h);
        EXPECT_EQ(w, c.expectedW);
        EXPECT_EQ(h, c.expectedH);
    }
}

TEST(ExifWriter, ThumbnailIsCutAtItsEndMarker) {
    const std::string thumbnail = NoiseJpeg(16, 12);
    TExifData data;
    const std::string withTrailer = thumbnail + "trailing bytes";
    data.Thumbnail().LoadFromBytes(std::vector<uint8_t>(withTrailer.begin(), withTrailer.end()));
    const TiffBuilder t = Tiff(Save(data));
    const uint32_t ifd1 = t.Get32(t.NextFieldPos(8));
    EXPECT_EQ(FieldOf(t, ifd1, 514), thumbnail.size());
    EXPECT_EQ(t.bytes.substr(FieldOf(t, ifd1, 513)), thumbnail);
    EXPECT_EQ(data[scThumbnail].GetLongValue(514, 0), TOptionalLong(thumbnail.size()));
}

// A thumbnail read with the block is written as read; one put in its place
// afterwards is cut at its own end marker again.
TEST(ExifWriter, AThumbnailReplacedAfterReadingIsCutAtItsOwnEnd) {
    const std::string first = NoiseJpeg(16, 12), second = NoiseJpeg(24, 16);
    TExifData written;
    written.Thumbnail().LoadFromBytes(std::vector<uint8_t>(first.begin(), first.end()));
    const std::string payload = Save(written);
    TExifData data;
    TUserMemoryStream in(payload.data(), static_cast<int64_t>(payload.size()));
    data.LoadFromStream(in);
    TiffBuilder t = Tiff(Save(data));
    uint32_t ifd1 = t.Get32(t.NextFieldPos(8));
    EXPECT_EQ(t.bytes.substr(FieldOf(t, ifd1, 513)), first);
    const std::string withTrailer = second + "trailing bytes";
    data.Thumbnail().LoadFromBytes(std::vector<uint8_t>(withTrailer.begin(), withTrailer.end()));
    t = Tiff(Save(data));
    ifd1 = t.Get32(t.NextFieldPos(8));
    EXPECT_EQ(FieldOf(t, ifd1, 514), second.size());
    EXPECT_EQ(t.bytes.substr(FieldOf(t, ifd1, 513)), second);
}

// The block is built in place at the end of a memory stream: whatever the
// stream's memory held before, the gaps between its parts are zeros.
TEST(ExifWriter, GapsAreZerosWhateverTheStreamsMemoryHeld) {
    TExifData data;
    Load(data, BlockWithMakerNote(700, 1200).tiff);
    data[scMain].SetStringValue(270, "odd");                   // 4 bytes with its NUL: in the entry
    data[scMain].SetStringValue(305, "a value of odd length"); // padded to a word
    const std::string thumbnail = NoiseJpeg(16, 12);
    data.Thumbnail().LoadFromBytes(std::vector<uint8_t>(thumbnail.begin(), thumbnail.end()));
    const std::string fresh = Save(data);
    TMemoryStream reused;
    const std::string garbage(fresh.size() + 64, '\xAA');
    reused.WriteBuffer(garbage.data(), static_cast<int64_t>(garbage.size()));
    reused.SetSize(0);
    data.SaveToStream(reused);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reused.Memory()),
                          static_cast<size_t>(reused.Size())),
              fresh);
}

TEST(ExifWriter, ThumbnailSizeTagsFollowTheImage) {
    TExifData data;
    data[scThumbnail].SetWordValue(256, 0, 1);
    data.SetModified(false);
    const std::string jpeg = NoiseJpeg(24, 18);
    data.Thumbnail().LoadFromBytes(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    EXPECT_TRUE(data.Modified());
    uint16_t w = 0, h = 0;
    EXPECT_TRUE(data[scThumbnail].TryGetWordValue(256, 0, w));
    EXPECT_TRUE(data[scThumbnail].TryGetWordValue(257, 0, h));
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 18);
    // Without either tag nothing is created.
    TExifData plain;
    plain.Thumbnail().LoadFromBytes(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(plain[scThumbnail].Count(), 0);
}

TEST(ExifWriter, AssignCopiesSectionsAndThumbnailButNotXmp) {
    const std::string thumbnail = NoiseJpeg(16, 12);
    TExifData source;
    Load(source, FullBlock(thumbnail));
    source.XMPPacket().SetRawPacket(test::SampleXmpPacket());
    TExifData copy;
    copy.Assign(&source);
    EXPECT_EQ(copy[scMain].GetStringValue(271), "Canon");
    EXPECT_EQ(copy[scInterop].GetStringValue(1), "R98");
    ASSERT_NE(copy.ThumbnailIfAny(), nullptr);
    EXPECT_EQ(Str(copy.Thumbnail().Bytes()), thumbnail);
    EXPECT_TRUE(copy.XMPPacket().IsEmpty());
    EXPECT_EQ(Save(copy), Save(source));

    // From a plain container with no IFD1 tags the thumbnail goes.
    TCustomExifData plain;
    copy.Assign(&plain);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.ThumbnailIfAny(), nullptr);

    copy.Assign(&source);
    copy.XMPPacket().SetRawPacket(test::SampleXmpPacket());
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(copy.XMPPacket().IsEmpty());
}

} // namespace
} // namespace lumbrel
