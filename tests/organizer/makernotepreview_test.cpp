// A picture without an Exif thumbnail (an exported one) whose maker note
// names a preview: the preview is found from the note's offsets, each of
// them distrusted, and it makes the thumbnail before any full decode.
#include "metadata/mediafile.h"
#include "organizer/thumbnails.h"
#include "platform/jpegimage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

using namespace lumbrel;

namespace {

struct TSample {
    const char* File;
    int64_t Length; // exiftool's PreviewImageLength
    int Width, Height;
    // The thumbnail at 160: the preview's bands cut (Pentax's 4:3 preview of
    // a 3:2 picture), scaled to fit.
    int ThumbW, ThumbH;
};
constexpr TSample kSamples[] = {
    {"cameras/Pentax_ist_DL_IMGP6666.JPG", 29560, 640, 480, 160, 106}, // 640x426: 106.5 to even
    {"cameras/Casio_EX-Z3.jpg", 28348, 320, 240, 160, 120},
    {"cameras/Nikon_D90_DSC_0003.JPG", 27803, 570, 375, 160, 105},
};

std::span<const uint8_t> View(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

bool Find(const std::string& bytes, int64_t& offset, int64_t& length) {
    return FindMakerNotePreview(View(bytes), static_cast<int64_t>(bytes.size()), offset, length);
}

TEST(MakerNotePreview, PentaxCasioAndNikonNotesNameTheirPreview) {
    for (const TSample& s : kSamples) {
        const std::string bytes = test::ReadFileBytes(test::DataFile(s.File));
        int64_t offset = 0, length = 0;
        ASSERT_TRUE(Find(bytes, offset, length)) << s.File;
        EXPECT_EQ(length, s.Length) << s.File;
        const std::string preview =
            bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
        EXPECT_EQ(preview.substr(0, 3), "\xFF\xD8\xFF") << s.File;
        // It ends where the JPEG ends (Casio pads a byte after it).
        EXPECT_GE(preview.rfind("\xFF\xD9"), preview.size() - 3) << s.File;
        int w = 0, h = 0;
        ReadJpegSize(reinterpret_cast<const uint8_t*>(preview.data()), preview.size(), w, h);
        EXPECT_EQ(w, s.Width) << s.File;
        EXPECT_EQ(h, s.Height) << s.File;
    }
}

TEST(MakerNotePreview, APictureWithoutExifThumbnailShowsItsPreview) {
    test::TempDir dir;
    for (const TSample& s : kSamples) {
        const std::string path = dir / "picture.jpg";
        test::WriteFileBytes(path, test::ReadFileBytes(test::DataFile(s.File)));
        const TThumbnail t = MakeThumbnail(path, 160);
        EXPECT_FALSE(t.FromExif) << s.File;
        // The picture itself is a small grey one, never enlarged: a tile
        // of 160 comes from the preview.
        EXPECT_EQ(t.Image.width, s.ThumbW) << s.File;
        EXPECT_EQ(t.Image.height, s.ThumbH) << s.File;
        int darkest = 255, lightest = 0;
        for (const uint8_t v : t.Image.pixels) {
            darkest = std::min<int>(darkest, v);
            lightest = std::max<int>(lightest, v);
        }
        EXPECT_GT(lightest - darkest, 100) << s.File;
    }
}

// The Pentax note's entry for the preview's start (tag 4, LONG, one).
size_t StartEntry(const std::string& bytes) {
    const size_t note = bytes.find(std::string("AOC\0MM", 6));
    EXPECT_NE(note, std::string::npos);
    const size_t entry = bytes.find(std::string("\x00\x04\x00\x04\x00\x00\x00\x01", 8), note);
    EXPECT_NE(entry, std::string::npos);
    return entry;
}

void PutBigEndian32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

TEST(MakerNotePreview, OffsetsThatDoNotLeadToAJpegAreNotFollowed) {
    const std::string good = test::ReadFileBytes(test::DataFile(kSamples[0].File));
    const size_t entry = StartEntry(good);
    const size_t lengthEntry = entry - 12; // tag 3 comes before it
    ASSERT_EQ(good.substr(lengthEntry, 2), std::string("\x00\x03", 2));
    struct TCase {
        const char* what;
        size_t at;
        uint32_t value;
    } const cases[] = {
        {"start past the file", entry + 8, 0x7FFFFFF0},
        {"start at the note itself (no JPEG there)", entry + 8, 200},
        {"start 0", entry + 8, 0},
        {"length past the file", lengthEntry + 8, 0xFFFFFF00},
        {"length 0", lengthEntry + 8, 0},
        {"a maker note longer than its block", good.find(std::string("\x92\x7C\x00\x07", 4)) + 4,
         0x00FFFFFF},
    };
    test::TempDir dir;
    for (const TCase& c : cases) {
        std::string bytes = good;
        PutBigEndian32(bytes, c.at, c.value);
        int64_t offset = 0, length = 0;
        EXPECT_FALSE(Find(bytes, offset, length)) << c.what;
        // The picture itself is decoded instead: its own 48x32.
        const std::string path = dir / "damaged.jpg";
        test::WriteFileBytes(path, bytes);
        const TThumbnail t = MakeThumbnail(path, 160);
        EXPECT_EQ(t.Image.width, 48) << c.what;
        EXPECT_EQ(t.Image.height, 32) << c.what;
    }
    // A head cut inside the Exif block, and no head at all.
    int64_t offset = 0, length = 0;
    EXPECT_FALSE(Find(good.substr(0, 300), offset, length));
    EXPECT_FALSE(Find(good.substr(0, 3), offset, length));
    EXPECT_FALSE(Find(std::string(), offset, length));
    // An empty segment that ends the head (found by fuzzing).
    EXPECT_FALSE(Find(std::string("\xFF\xD8\xFF\xE1\x00\x02", 6), offset, length));
}

// Fill bytes (more FF) and stray bytes before the Exif segment: the engine
// reads that block, and so does the preview's reader.
TEST(MakerNotePreview, FillAndStrayBytesBeforeTheExifSegmentAreSteppedOver) {
    const std::string good = test::ReadFileBytes(test::DataFile(kSamples[0].File));
    int64_t offset = 0, length = 0;
    ASSERT_TRUE(Find(good, offset, length));
    for (const char* added : {"\xFF\xFF", "ab"}) {
        std::string bytes = good;
        bytes.insert(2, added);
        int64_t movedOffset = 0, movedLength = 0;
        ASSERT_TRUE(Find(bytes, movedOffset, movedLength)) << added;
        EXPECT_EQ(movedOffset, offset + 2);
        EXPECT_EQ(movedLength, length);
    }
}

} // namespace
