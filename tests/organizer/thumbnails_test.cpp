// Thumbnails: one picture's upright thumbnail (from its Exif thumbnail or a
// scaled decode), the session cache, and the queue's order, cancellation and
// delivery.
#include "organizer/thumbnails.h"

#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "support/media_builder.h"
#include "support/open_counter.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>

using namespace lumbrel;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

using TColor = std::array<int, 3>;
// Each channel sits near 0 or near 255, so two different colours differ by at least 210 in some
// channel. That is far more than the 48 Near allows, so JPEG loss cannot turn one quadrant's
// colour into another's.
constexpr TColor kRed{230, 20, 20}, kGreen{20, 230, 20}, kBlue{20, 20, 230}, kWhite{240, 240, 240};
constexpr TColor kCyan{20, 230, 230}, kMagenta{230, 20, 230}, kYellow{230, 230, 20},
    kBlack{10, 10, 10};

// A picture of four coloured quadrants: top left, top right, bottom left,
// bottom right.
TRgbImage Quadrants(int width, int height, const std::array<TColor, 4>& colors) {
    TRgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The row adds 2 and the column adds 1, which gives the order of colors. With an odd
            // side the lower or right half takes the extra line: at height 19 rows 0 to 8 are the
            // top and rows 9 to 18 the bottom.
            const TColor& c = colors[(y >= height / 2 ? 2u : 0u) + (x >= width / 2 ? 1u : 0u)];
            for (size_t k = 0; k < 3; ++k)
                image.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3 + k] = uint8_t(c[k]);
        }
    return image;
}

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// The JPEG of pixels with an Exif segment holding the orientation (0: no
// tag) and, when given, an embedded thumbnail in IFD1.
std::string PictureWithExif(const TRgbImage& pixels, int orientation,
                            const std::string& thumbnail = {}) {
    const std::string jpeg = Bytes(EncodeJpeg(pixels, 92));
    test::TiffBuilder b;
    std::vector<test::TiffBuilder::Entry> ifd0;
    if (orientation) ifd0.push_back(b.Shorts(0x0112, {uint16_t(orientation)}));
    if (ifd0.empty()) ifd0.push_back(b.Ascii(0x010F, "Canon")); // a directory needs an entry
    const uint32_t dir0 = b.Ifd(ifd0);
    if (!thumbnail.empty()) {
        // The thumbnail's place in the block is known only once this directory has been laid out,
        // so the 0x0201 entry is first written as 0. SetField then fills in the offset that Append
        // returns. The 1 passed there is the entry's position in this list, so it must follow any
        // change of the entries' order.
        const uint32_t dir1 =
            b.Ifd({b.Shorts(0x0103, {6}), test::TiffBuilder::Field(0x0201, 4, 1, 0),
                   b.Longs(0x0202, {uint32_t(thumbnail.size())})});
        b.SetNext(dir0, dir1);
        b.SetField(dir1, 1, b.Append(thumbnail));
    }
    // The first two bytes are the JPEG's start marker. The Exif segment goes directly behind it,
    // and the encoder's own segments follow unchanged.
    return jpeg.substr(0, 2) + test::JpegSegment(0xE1, test::ExifPayload(b.bytes)) + jpeg.substr(2);
}

// The two palettes share no colour. A thumbnail's corners therefore show both how it was turned
// and whether it came from the picture or from its embedded thumbnail.
const std::array<TColor, 4> kPictureColors{kRed, kGreen, kBlue, kWhite};
const std::array<TColor, 4> kThumbnailColors{kCyan, kMagenta, kYellow, kBlack};

// The colour near each corner (the middle of each quadrant) of an image.
std::array<TColor, 4> CornerColors(const TRgbImage& image) {
    std::array<TColor, 4> out{};
    // Sampling at a quarter and three quarters of each side (20 and 60 for a width of 80) stays
    // clear of the quadrant borders, where compression and scaling mix the colours.
    const int xs[2] = {image.width / 4, image.width * 3 / 4};
    const int ys[2] = {image.height / 4, image.height * 3 / 4};
    for (size_t q = 0; q < 4; ++q) {
        const size_t at = (size_t(ys[q / 2]) * size_t(image.width) + size_t(xs[q % 2])) * 3;
        // The checked at() raises std::out_of_range when the pixel buffer is shorter than width
        // and height promise, so a malformed image ends the test instead of being read past its
        // end.
        for (size_t k = 0; k < 3; ++k)
            out[q][k] = image.pixels.at(at + k);
    }
    return out;
}

// The tolerance holds for each channel by itself and absorbs what JPEG encoding and scaling
// change. A pixel that matches in two channels but is 49 off in the third is not near.
bool Near(const TColor& a, const TColor& b) {
    for (size_t k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > 48) return false;
    return true;
}

// Corners (TL, TR, BL, BR) of the upright picture, as indexes into the
// stored picture's quadrants, for each orientation.
constexpr std::array<std::array<size_t, 4>, 9> kUprightCorners{{
    {0, 1, 2, 3}, // 0: none
    {0, 1, 2, 3}, // 1: as stored
    {1, 0, 3, 2}, // 2: mirrored left to right
    {3, 2, 1, 0}, // 3: turned half round
    {2, 3, 0, 1}, // 4: mirrored top to bottom
    {0, 2, 1, 3}, // 5: transposed
    {2, 0, 3, 1}, // 6: turned a quarter clockwise
    {3, 1, 2, 0}, // 7: transversed
    {1, 3, 0, 2}, // 8: turned a quarter anticlockwise
}};

// stored gives the quadrant colours before turning. For orientation 6 and kThumbnailColors the top
// left corner must show stored[2], yellow, because the stored bottom left moves there. The
// orientation indexes the table unchecked and must lie in 0 to 8.
void ExpectUpright(const TRgbImage& image, int orientation, const std::array<TColor, 4>& stored) {
    const std::array<TColor, 4> corners = CornerColors(image);
    for (size_t q = 0; q < 4; ++q) {
        const TColor& want = stored[kUprightCorners[size_t(orientation)][q]];
        EXPECT_TRUE(Near(corners[q], want))
            << "orientation " << orientation << " corner " << q << ": " << corners[q][0] << ","
            << corners[q][1] << "," << corners[q][2];
    }
}

// Runs all nine orientation values through both sources. Both the picture and its embedded
// thumbnail are 2:1, so either way the longer side becomes 80 and the shorter 40, and only the
// colours and FromExif tell the sources apart.
TEST(Thumbnail, EachOrientationTurnsUprightFromTheExifThumbnailOrTheDecode) {
    test::TempDir dir;
    // 320 x 160 stored; its Exif thumbnail 160 x 80 in other colours.
    const TRgbImage picture = Quadrants(320, 160, kPictureColors);
    const std::string thumbnail = Bytes(EncodeJpeg(Quadrants(160, 80, kThumbnailColors), 90));
    for (const bool embedded : {true, false}) {
        for (int orientation = 0; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(embedded ? "embedded" : "decoded") + " orientation " +
                         std::to_string(orientation));
            const std::string path = dir / "p.jpg";
            test::WriteFileBytes(path,
                                 PictureWithExif(picture, orientation, embedded ? thumbnail : ""));
            const TThumbnail t = MakeThumbnail(path, 80);
            EXPECT_EQ(t.FromExif, embedded);
            // Orientations 5 to 8 swap rows and columns, so the 80 x 40 result becomes 40 x 80.
            // The byte count, 9600, is the same for both shapes.
            const bool turned = orientation >= 5;
            EXPECT_EQ(t.Image.width, turned ? 40 : 80);
            EXPECT_EQ(t.Image.height, turned ? 80 : 40);
            EXPECT_EQ(t.Image.pixels.size(), size_t(80 * 40 * 3));
            ExpectUpright(t.Image, orientation, embedded ? kThumbnailColors : kPictureColors);
        }
    }
}

TEST(Thumbnail, OrientImageMovesEveryPixel) {
    // 3 x 2, all pixels different: the turned picture holds each one once.
    TRgbImage stored;
    stored.width = 3;
    stored.height = 2;
    // The first byte of pixel i is i itself, 0 to 5, so comparing that one channel is enough to
    // recognise a pixel after the move.
    for (uint8_t i = 0; i < 6; ++i)
        stored.pixels.insert(stored.pixels.end(), {i, uint8_t(i * 2), uint8_t(i * 3)});
    const auto at = [](const TRgbImage& image, int x, int y) {
        return image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
    };
    // Where stored (x, y) lands, as in the preview's table.
    const int w = 3, h = 2;
    using TWhere = std::pair<int, int> (*)(int, int);
    // Indexed by orientation; entry 0 is a filler and is not called, as the loop starts at 1. The
    // lambdas can read w and h without capturing them because both are constants, and having no
    // capture is what lets them convert to plain function pointers.
    const TWhere where[9] = {
        nullptr,
        [](int x, int y) {
            return std::pair{x, y};
        },
        [](int x, int y) {
            return std::pair{w - 1 - x, y};
        },
        [](int x, int y) {
            return std::pair{w - 1 - x, h - 1 - y};
        },
        [](int x, int y) {
            return std::pair{x, h - 1 - y};
        },
        [](int x, int y) {
            return std::pair{y, x};
        },
        [](int x, int y) {
            // Orientation 6: stored (0, 0) lands at (1, 0), the top right of the 2 x 3 result, and
            // stored (2, 1) at (0, 2), its bottom left.
            return std::pair{h - 1 - y, x};
        },
        [](int x, int y) {
            return std::pair{h - 1 - y, w - 1 - x};
        },
        [](int x, int y) {
            return std::pair{y, w - 1 - x};
        },
    };
    for (int o = 1; o <= 8; ++o) {
        const TRgbImage upright = OrientImage(stored, o);
        // The width has to be right before any pixel is compared, because at() computes its
        // unchecked index from it. The test therefore stops here on a mismatch.
        ASSERT_EQ(upright.width, o >= 5 ? 2 : 3) << o;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto [ux, uy] = where[o](x, y);
                EXPECT_EQ(at(upright, ux, uy), at(stored, x, y)) << o << " " << x << "," << y;
            }
    }
    // A value outside 1 to 8 leaves the pixels as they were stored.
    EXPECT_EQ(OrientImage(stored, 9).pixels, stored.pixels);
}

// A bad embedded thumbnail is no error as long as the picture itself can be decoded: the caller
// gets a thumbnail made from the picture, with FromExif false.
TEST(Thumbnail, ASmallOrDamagedExifThumbnailGivesWayToTheDecode) {
    test::TempDir dir;
    const TRgbImage picture = Quadrants(320, 160, kPictureColors);
    struct TCase {
        const char* what;
        std::string thumbnail;
        bool fromExif;
    };
    // The sizes straddle the limit for a side of 80: a long side of 40 is exactly half and is
    // accepted, while 38 is refused. Both keep the picture's 2:1 proportions, so size alone
    // decides.
    const TCase cases[] = {
        {"half the size asked for is enough",
         Bytes(EncodeJpeg(Quadrants(40, 20, kThumbnailColors), 90)), true},
        {"under half is too small", Bytes(EncodeJpeg(Quadrants(38, 19, kThumbnailColors), 90)),
         false},
        {"not a JPEG", std::string(600, 'x'), false},
        {"cut after its header",
         Bytes(EncodeJpeg(Quadrants(160, 80, kThumbnailColors), 90)).substr(0, 40), false},
    };
    for (const TCase& c : cases) {
        const std::string path = dir / "p.jpg";
        test::WriteFileBytes(path, PictureWithExif(picture, 6, c.thumbnail));
        const TThumbnail t = MakeThumbnail(path, 80);
        // With orientation 6 the long side ends up as the height. The accepted 40 x 20 thumbnail
        // gives a height of 40, and the decode of 320 x 160 gives 80.
        EXPECT_EQ(t.FromExif, c.fromExif) << c.what;
        // A small thumbnail is not enlarged.
        EXPECT_EQ(t.Image.height, c.fromExif ? 40 : 80) << c.what;
        ExpectUpright(t.Image, 6, c.fromExif ? kThumbnailColors : kPictureColors);
    }
}

// content pasted at x, y into a black picture of width x height.
TRgbImage OnBlack(const TRgbImage& content, int width, int height, int x, int y) {
    // The content must fit at x, y, since the row copies below are not clipped. The untouched
    // border stays exactly 0, darker than the 10, 10, 10 of kBlack.
    TRgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * size_t(height) * 3, 0);
    for (int row = 0; row < content.height; ++row)
        std::copy_n(&content.pixels[size_t(row) * size_t(content.width) * 3],
                    size_t(content.width) * 3,
                    &image.pixels[(size_t(y + row) * size_t(width) + size_t(x)) * 3]);
    return image;
}

// Cameras write a 160 x 120 thumbnail whatever the picture's proportions,
// the picture between black bands.
TEST(Thumbnail, TheBlackBandsOfAnExifThumbnailAreCutAway) {
    // The bands are judged before the proportions: 160 x 120 with 20 black rows above and below
    // leaves 160 x 80, which matches a 2:1 picture and scales to 80 x 40.
    test::TempDir dir;
    const auto jpeg = [](const TRgbImage& image) { return Bytes(EncodeJpeg(image, 90)); };
    struct TCase {
        const char* what;
        int pictureW, pictureH;
        TRgbImage thumbnail;
        int orientation;
        bool fromExif;
        int width, height; // of the upright thumbnail
    };
    // The bottom right quadrant is nearly black itself, yet its rows also hold yellow and its
    // columns magenta, so only the pasted bands are dark from edge to edge. In the last case 160 /
    // 82 is about 1.95 against 2, some 2.4 % off, and the result keeps the thumbnail's own shape,
    // 80 x 41, not the picture's 80 x 40.
    const TCase cases[] = {
        {"2:1 picture, bands above and below", 320, 160,
         OnBlack(Quadrants(160, 80, kThumbnailColors), 160, 120, 0, 20), 1, true, 80, 40},
        {"the same turned", 320, 160,
         OnBlack(Quadrants(160, 80, kThumbnailColors), 160, 120, 0, 20), 6, true, 40, 80},
        {"square picture, bands left and right", 160, 160,
         OnBlack(Quadrants(120, 120, kThumbnailColors), 160, 120, 20, 0), 1, true, 80, 80},
        {"no bands: a stretched thumbnail, the picture is decoded", 320, 160,
         Quadrants(160, 120, kThumbnailColors), 1, false, 80, 40},
        {"a portrait picture's landscape thumbnail is not used", 160, 320,
         OnBlack(Quadrants(60, 120, kThumbnailColors), 160, 120, 50, 0), 1, false, 40, 80},
        {"proportions within 3 % are the same", 320, 160, Quadrants(160, 82, kThumbnailColors), 1,
         true, 80, 41},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "p.jpg";
        test::WriteFileBytes(path,
                             PictureWithExif(Quadrants(c.pictureW, c.pictureH, kPictureColors),
                                             c.orientation, jpeg(c.thumbnail)));
        const TThumbnail t = MakeThumbnail(path, 80);
        EXPECT_EQ(t.FromExif, c.fromExif);
        EXPECT_EQ(t.Image.width, c.width);
        EXPECT_EQ(t.Image.height, c.height);
        ExpectUpright(t.Image, c.orientation, c.fromExif ? kThumbnailColors : kPictureColors);
    }
}

TEST(Thumbnail, RealCameraFiles) {
    struct TCase {
        const char* file;
        bool fromExif;
        int width, height;
    };
    // Sizes as exiftool reads them. The pictures here are scaled down (100
    // pixels), their thumbnails too (Canon 40D: 68 x 46, Nikon D70: 66 x 43,
    // under half of 160: the picture is decoded, not enlarged); the S40's is
    // 160 x 120; the Fujifilm has none.
    const TCase cases[] = {
        {"Canon_40D.jpg", false, 100, 68},
        {"Nikon_D70.jpg", false, 100, 66},
        {"Fujifilm_FinePix_E500.jpg", false, 59, 100},
        {"Canon_PowerShot_S40.jpg", true, 160, 120},
    };
    // A side of 160 is an upper bound, not a fixed size: a picture whose longer side is 100 stays
    // at 100.
    for (const TCase& c : cases) {
        const TThumbnail t = MakeThumbnail(test::DataFile(std::string("samples/") + c.file), 160);
        EXPECT_EQ(t.FromExif, c.fromExif) << c.file;
        EXPECT_EQ(t.Image.width, c.width) << c.file;
        EXPECT_EQ(t.Image.height, c.height) << c.file;
    }
    // For 64 pixels the 68 x 46 thumbnail does.
    const TThumbnail canon = MakeThumbnail(test::DataFile("samples/Canon_40D.jpg"), 64);
    EXPECT_TRUE(canon.FromExif);
    // 68 x 46 scaled to a long side of 64 gives 46 * 64 / 68, about 43.3, so the height is 43.
    EXPECT_EQ(canon.Image.width, 64);
    EXPECT_EQ(canon.Image.height, 43);
    EXPECT_DOUBLE_EQ(canon.Capture, EncodeDateTime(2008, 5, 30, 15, 56, 1, 0));
}

TEST(Thumbnail, DamagedPicturesRaiseTheirErrors) {
    test::TempDir dir;
    const std::string good = PictureWithExif(Quadrants(320, 160, kPictureColors), 1);
    // The first scan marker found is the picture's own because this file embeds no thumbnail,
    // whose JPEG data would bring an earlier one. The cut for noscan.jpg and the overwriting for
    // broken.jpg both start from this position.
    const size_t scan = good.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    test::WriteFileBytes(dir / "text.jpg", "not a picture at all");
    test::WriteFileBytes(dir / "noscan.jpg", good.substr(0, scan));
    test::WriteFileBytes(dir / "empty.jpg", "");
    // The embedded thumbnail does not hide a picture without a frame.
    test::WriteFileBytes(
        dir / "noframe.jpg",
        test::MakeJpeg({test::JpegSegment(0xE1, test::ExifPayload(test::TiffBuilder().bytes))}));
    EXPECT_THROW(MakeThumbnail(dir / "text.jpg", 80), EInvalidJPEGHeader);
    EXPECT_THROW(MakeThumbnail(dir / "empty.jpg", 80), Exception);
    EXPECT_THROW(MakeThumbnail(dir / "missing.jpg", 80), EFOpenError);
    // Both files start as proper JPEGs and fail later, so the error must name the file and say
    // which part is absent. The third letter of the name, s or f, selects the expected word.
    for (const char* name : {"noscan.jpg", "noframe.jpg"}) {
        try {
            MakeThumbnail(dir / name, 80);
            ADD_FAILURE() << name << " made a thumbnail";
        } catch (const EInvalidGraphic& e) {
            EXPECT_THAT(e.what(), HasSubstr(name));
            EXPECT_THAT(e.what(),
                        HasSubstr(std::string("no ") + (name[2] == 's' ? "scan" : "frame")));
        }
    }
    // Scan data the decoder refuses outright.
    std::string broken = good;
    // The scan marker with the bytes right behind it and the two closing bytes stay intact, so
    // only the compressed data is spoilt and the failure has to come from the decoder, not from
    // the search for markers.
    for (size_t i = scan + 20; i < broken.size() - 2; ++i)
        broken[i] = '\xFF';
    test::WriteFileBytes(dir / "broken.jpg", broken);
    try {
        const TThumbnail t = MakeThumbnail(dir / "broken.jpg", 80);
        // libjpeg-turbo may only warn: then a thumbnail of the right size.
        EXPECT_EQ(t.Image.width, 80);
    } catch (const EInvalidGraphic& e) {
        EXPECT_THAT(e.what(), HasSubstr("broken.jpg"));
    }
}

// ---- cache ---------------------------------------------------------------

TThumbnail SomeThumbnail(const std::array<TColor, 4>& colors = kPictureColors) {
    // All three fields are filled in so that the cache test can check that the capture time and
    // the origin come back along with the pixels.
    TThumbnail t;
    t.Image = Quadrants(80, 40, colors);
    t.Capture = EncodeDateTime(2012, 3, 3, 14, 5, 9, 0);
    t.FromExif = true;
    return t;
}

// The defaults let a test change one part of the key at a time and leave the rest equal.
TThumbnailKey Key(const std::string& path, int64_t size = 1000, int64_t time = 5, int side = 80) {
    return TThumbnailKey{path, size, time, side};
}

TEST(MediaThumbnail, RawFilesShowTheirEmbeddedPreviewWithTheirBadgeAndTime) {
    test::TempDir dir;
    const test::CameraFields canon{"Canon", "EOS R5", "2023:07:14 10:20:30", "", ""};
    // A 3:2 preview, larger than the tile.
    const std::string preview = Bytes(EncodeJpeg(Quadrants(600, 400, kPictureColors), 90));
    const std::string small = Bytes(EncodeJpeg(Quadrants(160, 106, kPictureColors), 90));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a.cr2", test::TiffRaw(canon, false, 42, preview)},
        {"b.nef", test::TiffRaw(canon, true, 42, preview)},
        {"c.raf", test::RafLike(preview.substr(0, 2) +
                                test::JpegSegment(0xE1, test::ExifPayload(test::TiffRaw(canon))) +
                                preview.substr(2))},
        {"d.cr3", test::Cr3WithPreviews(canon, small, preview)},
        {"e.cr3", test::Cr3WithPreviews(canon, small, "")},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        test::WriteFileBytes(path, c.bytes);
        const TThumbnail t = MakeMediaThumbnail(path, 120);
        EXPECT_EQ(t.Badge, "RAW") << c.name;
        EXPECT_FALSE(t.FromExif) << c.name;
        ASSERT_EQ(std::max(t.Image.width, t.Image.height), 120) << c.name;
        EXPECT_NEAR(t.Image.height, 80, 1) << c.name;
        ExpectUpright(t.Image, 1, kPictureColors);
        EXPECT_EQ(t.Capture, EncodeDate(2023, 7, 14) + EncodeTime(10, 20, 30, 0)) << c.name;
    }
}

// A JPEG of pixels without an Exif thumbnail whose MPF index (APP2) lists a
// second image, appended after it; shift moves its offset (a damaged index
// points past the file).
std::string PictureWithSecondImage(const TRgbImage& pixels, const TRgbImage& second,
                                   int64_t shift = 0) {
    const std::string primary = Bytes(EncodeJpeg(pixels, 90));
    const std::string small = Bytes(EncodeJpeg(second, 90));
    const auto le32 = [](uint32_t v) {
        std::string b(4, '\0');
        for (size_t i = 0; i < 4; ++i)
            b[i] = static_cast<char>(v >> (8 * i));
        return b;
    };
    const auto entries = [&](uint32_t where) {
        std::string tiff = std::string("II*\0", 4) + le32(8) + std::string("\x01\0", 2) +
                           std::string("\x02\xB0\x07\0", 4) + le32(32) + le32(26) + le32(0);
        tiff += le32(0) + le32(uint32_t(primary.size())) + le32(0) + le32(0);
        tiff += le32(0) + le32(uint32_t(small.size())) + le32(where) + le32(0);
        return test::JpegSegment(0xE2, std::string("MPF\0", 4) + tiff);
    };
    const size_t segment = entries(0).size();
    // The offsets count from the index's TIFF header, 10 bytes into the file.
    const auto where =
        static_cast<uint32_t>(static_cast<int64_t>(2 + segment + primary.size() - 2 - 10) + shift);
    return primary.substr(0, 2) + entries(where) + primary.substr(2) + small;
}

TEST(Thumbnail, APictureWithoutExifThumbnailUsesItsSecondImage) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "mpf.jpg",
                         PictureWithSecondImage(Quadrants(800, 600, kPictureColors),
                                                Quadrants(320, 240, kThumbnailColors)));
    const TThumbnail t = MakeThumbnail(dir / "mpf.jpg", 160);
    EXPECT_EQ(t.Image.width, 160);
    EXPECT_EQ(t.Image.height, 120);
    // The second image's colours: it was used, not the picture.
    ExpectUpright(t.Image, 1, kThumbnailColors);
    // Too small for the size, or pointing past the file: the picture is decoded.
    test::WriteFileBytes(dir / "small.jpg",
                         PictureWithSecondImage(Quadrants(800, 600, kPictureColors),
                                                Quadrants(40, 30, kThumbnailColors)));
    test::WriteFileBytes(dir / "past.jpg",
                         PictureWithSecondImage(Quadrants(800, 600, kPictureColors),
                                                Quadrants(320, 240, kThumbnailColors), 1 << 20));
    for (const char* name : {"small.jpg", "past.jpg"})
        ExpectUpright(MakeThumbnail(dir / name, 160).Image, 1, kPictureColors);
}

// Fill bytes before the index's segment are stepped over, as by every walk.
TEST(Thumbnail, FillBytesBeforeTheMpfIndexAreSteppedOver) {
    test::TempDir dir;
    std::string bytes = PictureWithSecondImage(Quadrants(800, 600, kPictureColors),
                                               Quadrants(320, 240, kThumbnailColors));
    bytes.insert(2, "\xFF\xFF");
    test::WriteFileBytes(dir / "fill.jpg", bytes);
    ExpectUpright(MakeThumbnail(dir / "fill.jpg", 160).Image, 1, kThumbnailColors);
}

// A tile opens its file once, whatever it reads of it: the kind, the media
// info, the head and the preview the picture carries (a RAW's, an MPF second
// image, a maker note's), or the whole picture.
TEST(MediaThumbnail, ATileOpensItsFileOnce) {
    test::TempDir dir;
    const test::CameraFields canon{"Canon", "EOS R5", "2023:07:14 10:20:30", "", ""};
    const std::string preview = Bytes(EncodeJpeg(Quadrants(600, 400, kPictureColors), 90));
    test::WriteFileBytes(dir / "raw.cr2", test::TiffRaw(canon, false, 42, preview));
    test::WriteFileBytes(dir / "mpf.jpg",
                         PictureWithSecondImage(Quadrants(800, 600, kPictureColors),
                                                Quadrants(320, 240, kThumbnailColors)));
    test::WriteFileBytes(dir / "note.jpg",
                         test::ReadFileBytes(test::DataFile("cameras/Pentax_ist_DL_IMGP6666.JPG")));
    test::WriteFileBytes(dir / "plain.jpg", preview);
    test::TOpenCounter counter(dir.Path().string());
    ASSERT_TRUE(counter.Ready());
    for (const char* name : {"raw.cr2", "mpf.jpg", "note.jpg", "plain.jpg"}) {
        const TThumbnail t = MakeMediaThumbnail(dir / name, 160);
        EXPECT_EQ(t.Image.width, 160) << name;
        EXPECT_EQ(counter.Take()[name], 1) << name;
    }
    // With the media info read already, only the preview is read.
    const TMediaInfo info = ReadMediaInfo(dir / "raw.cr2");
    counter.Take();
    EXPECT_EQ(MakeMediaThumbnail(dir / "raw.cr2", info, 160).Image.width, 160);
    EXPECT_EQ(counter.Take()["raw.cr2"], 1);
}

TEST(MediaThumbnail, FilesWithoutAPictureHereGetTheirBadgeAndTimeOnly) {
    test::TempDir dir;
    const test::CameraFields canon{"Canon", "EOS R5", "2023:07:14 10:20:30", "", ""};
    // A RAW whose preview is not a JPEG costs the picture, not the tile.
    std::string damaged = test::TiffRaw(canon, false, 42, std::string(400, '\x11'));
    test::WriteFileBytes(dir / "damaged.cr2", damaged);
    test::WriteFileBytes(dir / "notes.txt", "no picture");
    const struct {
        std::string path;
        std::string badge;
    } cases[] = {
        {test::DataFile("media/camera.mov"), "V\u00cdDEO 0:00"},
        {test::DataFile("media/image.heic"), "HEIC"},
        {test::DataFile("media/image.avif"), "AVIF"},
        {dir / "damaged.cr2", "RAW"},
        {dir / "notes.txt", ""},
    };
    for (const auto& c : cases) {
        const TThumbnail t = MakeMediaThumbnail(c.path, 160);
        EXPECT_EQ(t.Badge, c.badge) << c.path;
        EXPECT_EQ(t.Image.width, 0) << c.path;
        // The capture time, else the file's.
        EXPECT_GT(t.Capture, EncodeDate(1990, 1, 1)) << c.path;
    }
    // A JPEG's name on something else is a damaged JPEG.
    test::WriteFileBytes(dir / "text.jpg", "not a picture at all");
    EXPECT_THROW(MakeMediaThumbnail(dir / "text.jpg", 160), EInvalidJPEGHeader);
    EXPECT_THROW(MakeMediaThumbnail(dir / "missing.cr2", 160), EFOpenError);
    // A JPEG has no badge.
    EXPECT_EQ(MakeMediaThumbnail(test::DataFile("samples/Canon_40D.jpg"), 160).Badge, "");
}

TEST(MediaThumbnail, BadgesOfKindsCompanionsAndLengths) {
    TMediaInfo video;
    video.Kind = mkVideo;
    EXPECT_EQ(KindBadge(video), "V\u00cdDEO");
    video.DurationMs = 12'999;
    EXPECT_EQ(KindBadge(video), "V\u00cdDEO 0:12");
    const struct {
        int64_t ms;
        const char* text;
    } lengths[] = {{0, "0:00"},        {-5, "0:00"},           {59'999, "0:59"},
                   {754'000, "12:34"}, {3'723'000, "1:02:03"}, {36'000'000, "10:00:00"}};
    for (const auto& l : lengths)
        EXPECT_EQ(FormatDuration(l.ms), l.text) << l.ms;
    const struct {
        const char* path;
        const char* badge;
    } companions[] = {{"/card/IMG_1.CR2", "RAW"},
                      {"/card/IMG_1.dng", "RAW"},
                      {"/card/MVI_1.MOV", "V\u00cdDEO"},
                      {"/card/IMG_1.xmp", ""},
                      {"/card/IMG_1.thm", ""}};
    for (const auto& c : companions)
        EXPECT_EQ(CompanionBadge(c.path), c.badge) << c.path;
}

TEST(ThumbnailQueue, WorkersFollowTheCoresTheProcessMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<size_t> cpus;
    for (size_t i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &all)) cpus.push_back(i);
    if (cpus.size() < 3) GTEST_SKIP() << "fewer than 3 cores allowed";
    // On a thread of its own, so that the test's other threads keep theirs.
    const auto threadsOn = [&](size_t cores) {
        int answer = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < cores; ++i)
                CPU_SET(cpus[i], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0) answer = DefaultThumbnailThreads();
        }).join();
        return answer;
    };
    EXPECT_EQ(threadsOn(1), 1);
    EXPECT_EQ(threadsOn(2), 1);
    EXPECT_EQ(threadsOn(3), 2);
}

// Any difference in path, size, time or side makes another key, which is how a changed file misses
// its old entry. The pixels come back from compressed form, so they are compared by corner colour
// within Near's tolerance and not byte for byte.
TEST(ThumbnailCache, KeepsThumbnailsCompressedByPathSizeTimeAndSide) {
    TThumbnailCache cache;
    cache.Insert(Key("/a.jpg"), SomeThumbnail());
    cache.Insert(Key("/b.jpg"), SomeThumbnail(kThumbnailColors));
    EXPECT_EQ(cache.Count(), 2u);
    // Far less than the 9 600 bytes of the pixels of each.
    EXPECT_LT(cache.Bytes(), 2u * 80 * 40 * 3);
    const std::optional<TThumbnail> a = cache.Find(Key("/a.jpg"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Image.width, 80);
    EXPECT_EQ(a->Image.height, 40);
    EXPECT_DOUBLE_EQ(a->Capture, EncodeDateTime(2012, 3, 3, 14, 5, 9, 0));
    EXPECT_TRUE(a->FromExif);
    ExpectUpright(a->Image, 1, kPictureColors);
    ExpectUpright(cache.Find(Key("/b.jpg"))->Image, 1, kThumbnailColors);
    // The file changed, or another size is asked for: not the same thumbnail.
    EXPECT_FALSE(cache.Find(Key("/a.jpg", 1001)));
    EXPECT_FALSE(cache.Find(Key("/a.jpg", 1000, 6)));
    EXPECT_FALSE(cache.Find(Key("/a.jpg", 1000, 5, 160)));
    EXPECT_FALSE(cache.Find(Key("/c.jpg")));
    // A new thumbnail of the same key replaces the old one.
    cache.Insert(Key("/a.jpg"), SomeThumbnail(kThumbnailColors));
    // The count stays at 2 after a second insert under the same key, so a replacement must not
    // leave the old entry behind.
    EXPECT_EQ(cache.Count(), 2u);
    ExpectUpright(cache.Find(Key("/a.jpg"))->Image, 1, kThumbnailColors);
}

TEST(ThumbnailCache, TheLeastRecentlyUsedGoOverItsBudget) {
    // The size of a compressed entry depends on the encoder, so it is measured with a probe cache.
    // Every thumbnail in this test has the same pixels and a path of the same length, which lets
    // the budget be given in entries: three and a half, so three fit and a fourth pushes one out.
    size_t one = 0;
    {
        TThumbnailCache probe;
        probe.Insert(Key("/0.jpg"), SomeThumbnail());
        one = probe.Bytes();
    }
    TThumbnailCache cache(3 * one + one / 2);
    for (const char* p : {"/1.jpg", "/2.jpg", "/3.jpg"})
        cache.Insert(Key(p), SomeThumbnail());
    EXPECT_EQ(cache.Count(), 3u);
    // A lookup counts as use. Without it /1.jpg would be the oldest and would go when /4.jpg
    // arrives; after it the oldest is /2.jpg.
    EXPECT_TRUE(cache.Find(Key("/1.jpg"))); // now the most recent
    cache.Insert(Key("/4.jpg"), SomeThumbnail());
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_LE(cache.Bytes(), 3 * one + one / 2);
    EXPECT_FALSE(cache.Find(Key("/2.jpg")));
    for (const char* p : {"/1.jpg", "/3.jpg", "/4.jpg"})
        EXPECT_TRUE(cache.Find(Key(p))) << p;
}

TEST(ThumbnailCache, KeyOfAFileFollowsItsChanges) {
    test::TempDir dir;
    const std::string path = dir / "a.jpg";
    test::WriteFileBytes(path, "abc");
    TThumbnailKey before, after;
    ASSERT_TRUE(ThumbnailKeyOf(path, 80, before));
    EXPECT_EQ(before.FileSize, 3);
    // The new content is one byte longer, so the keys differ by size even if both writes get the
    // same file time.
    test::WriteFileBytes(path, "abcd");
    ASSERT_TRUE(ThumbnailKeyOf(path, 80, after));
    EXPECT_NE(before, after);
    // A file that cannot be found gives false, so callers must check the result before they use
    // the key.
    EXPECT_FALSE(ThumbnailKeyOf(dir / "missing.jpg", 80, after));
}

// ---- queue ---------------------------------------------------------------

// Collects what the queue delivers; the first delivery can be held until the
// test lets it go, so that the test knows what the workers are doing.
class TCollector {
public:
    explicit TCollector(bool holdFirst = false) : hold_(holdFirst) {}
    // The returned function keeps a pointer to this collector and runs on the queue's workers, so
    // the collector has to outlive the queue. The tests declare it first, which makes it the later
    // of the two to be destroyed.
    TThumbnailQueue::TDeliver Deliver() {
        return [this](TThumbnailResult&& r) {
            std::unique_lock<std::mutex> lock(m_);
            results_.push_back(std::move(r));
            changed_.notify_all();
            // hold_ is cleared at once, so only one delivery is ever held. Its result is already
            // stored by then, so it counts in WaitFor and Results. The notification above comes
            // before held_ is set, but a waiter needs m_ to look, and m_ is free only once the
            // wait below gives it up.
            if (hold_) {
                hold_ = false;
                held_ = true;
                changed_.wait(lock, [this] { return !held_; });
            }
        };
    }
    // Returns once a worker is stopped inside its delivery. From then until Release that worker
    // takes no further item, which gives the tests a fixed point for Prioritize and Cancel.
    void WaitHeld() {
        std::unique_lock<std::mutex> lock(m_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; }));
    }
    // The held worker waits without a time limit, so a test that asked for a hold must call this
    // before it ends or joins anything that waits for that worker.
    void Release() {
        const std::lock_guard<std::mutex> lock(m_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until count results came (of generation only, when given), at
    // most 20 s.
    bool WaitFor(size_t count, uint64_t generation = 0) {
        // The results are counted afresh at each wake-up, so it also succeeds at once when they
        // came before the call. It asks for at least count; a test that must rule out extra
        // results checks the size itself.
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t n = 0;
            for (const TThumbnailResult& r : results_)
                n += generation == 0 || r.Generation == generation;
            return n >= count;
        });
    }
    // Hands out a copy made under the lock, because workers may still be appending while the test
    // reads.
    std::vector<TThumbnailResult> Results() {
        const std::lock_guard<std::mutex> lock(m_);
        return results_;
    }

private:
    // Guards the results and both flags, which the workers and the test's threads share.
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<TThumbnailResult> results_;
    // hold_ means the next delivery is to be stopped; held_ means one is stopped now.
    bool hold_;
    bool held_ = false;
};

// count pictures in dir (p00.jpg ...), each a JPEG with an Exif thumbnail.
std::vector<std::string> Pictures(const test::TempDir& dir, int count) {
    // All files have the same bytes, so every good item must give the same result: 40 x 80, from
    // the Exif thumbnail, turned by orientation 6.
    const std::string bytes =
        PictureWithExif(Quadrants(320, 160, kPictureColors), 6,
                        Bytes(EncodeJpeg(Quadrants(160, 80, kThumbnailColors), 90)));
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        paths.push_back(dir / name);
        test::WriteFileBytes(paths.back(), bytes);
    }
    return paths;
}

// Two workers may finish in any order, so results are matched to the listing by Index and not by
// arrival. The two bad paths replace good ones, so the listing keeps its 12 items, and a failure
// is delivered as a result of its own with a text in place of the thumbnail.
TEST(ThumbnailQueue, DeliversEveryItemOnceWithTheErrorsOfDamagedOnes) {
    test::TempDir dir;
    std::vector<std::string> paths = Pictures(dir, 12);
    test::WriteFileBytes(dir / "text.jpg", "not a picture");
    paths[3] = dir / "text.jpg";
    paths[7] = dir / "missing.jpg";
    TThumbnailCache cache;
    TCollector got;
    TThumbnailQueue queue(cache, 80, got.Deliver(), 2);
    const uint64_t generation = queue.Start(paths);
    ASSERT_TRUE(got.WaitFor(paths.size()));
    std::vector<int> seen(paths.size(), 0);
    for (const TThumbnailResult& r : got.Results()) {
        ASSERT_LT(r.Index, paths.size());
        ++seen[r.Index];
        EXPECT_EQ(r.Generation, generation);
        EXPECT_EQ(r.Path, paths[r.Index]);
        if (r.Index == 3 || r.Index == 7) {
            EXPECT_FALSE(r.Thumbnail) << r.Index;
            EXPECT_FALSE(r.Error.empty()) << r.Index;
            // The user's Spanish text.
            EXPECT_THAT(r.Error, HasSubstr(r.Index == 3 ? "no es un JPEG" : "missing.jpg"));
        } else {
            ASSERT_TRUE(r.Thumbnail) << r.Index << ": " << r.Error;
            EXPECT_EQ(r.Thumbnail->Image.width, 40);
            EXPECT_EQ(r.Thumbnail->Image.height, 80);
            EXPECT_TRUE(r.Thumbnail->FromExif);
        }
    }
    EXPECT_THAT(seen, ElementsAreArray(std::vector<int>(paths.size(), 1)));
    // Failures are not stored: of 12 items the 10 good ones are in the cache.
    EXPECT_EQ(cache.Count(), paths.size() - 2);
    EXPECT_EQ(queue.Pending(), 0u);

    // The same listing again comes from the cache, upright as before.
    TCollector again;
    TThumbnailQueue second(cache, 80, again.Deliver(), 1);
    second.Start({paths[0]});
    ASSERT_TRUE(again.WaitFor(1));
    ASSERT_TRUE(again.Results()[0].Thumbnail);
    ExpectUpright(again.Results()[0].Thumbnail->Image, 6, kThumbnailColors);
    // An unchanged count shows that the second queue found the entry under the same key and did
    // not add another.
    EXPECT_EQ(cache.Count(), paths.size() - 2);
}

TEST(ThumbnailQueue, MakesTheVisibleOnesFirstThenTheirNeighbours) {
    test::TempDir dir;
    const std::vector<std::string> paths = Pictures(dir, 40);
    TThumbnailCache cache;
    TCollector got(true);
    // A single worker makes the order of delivery the order in which the items were taken.
    TThumbnailQueue queue(cache, 80, got.Deliver(), 1);
    queue.Start(paths);
    got.WaitHeld(); // item 0 is being delivered; nothing else is taken
    // The range includes both ends, so 20 to 24 is a screen of five. That gives 25 to 29 as the
    // screen after and 19 down to 15 as the one before.
    queue.Prioritize(20, 24);
    got.Release();
    ASSERT_TRUE(got.WaitFor(paths.size()));
    std::vector<size_t> order;
    for (const TThumbnailResult& r : got.Results())
        order.push_back(r.Index);
    std::vector<size_t> expected = {0};
    for (size_t i = 20; i <= 29; ++i) // the visible ones, then a screen after
        expected.push_back(i);
    for (size_t i = 19; i >= 15; --i) // a screen before, nearest first
        expected.push_back(i);
    for (size_t i = 30; i < 40; ++i) // the rest after
        expected.push_back(i);
    for (size_t i = 1; i < 15; ++i) // the rest from the start
        expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// Prioritize may be called at any time, even before Start, and with indexes past the end.
TEST(ThumbnailQueue, ARangeBeyondTheListingIsClamped) {
    test::TempDir dir;
    const std::vector<std::string> paths = Pictures(dir, 5);
    TThumbnailCache cache;
    TCollector got(true);
    TThumbnailQueue queue(cache, 80, got.Deliver(), 1);
    queue.Prioritize(3, 4); // no listing yet: nothing to do
    queue.Start(paths);
    got.WaitHeld();
    queue.Prioritize(100, 200);
    got.Release();
    ASSERT_TRUE(got.WaitFor(paths.size()));
    std::vector<size_t> order;
    for (const TThumbnailResult& r : got.Results())
        order.push_back(r.Index);
    // Item 0 was already being delivered. 100 to 200 shrinks to the last item, 4, a screen of one:
    // nothing follows it, 3 is the screen before, and 1 and 2 remain from the start.
    EXPECT_EQ(order, (std::vector<size_t>{0, 4, 3, 1, 2}));
}

TEST(ThumbnailQueue, CancelDropsThePendingWorkAndDeliversNothingMore) {
    test::TempDir dir;
    const std::vector<std::string> paths = Pictures(dir, 30);
    TThumbnailCache cache;
    TCollector got(true);
    auto queue = std::make_unique<TThumbnailQueue>(cache, 80, got.Deliver(), 2);
    const uint64_t first = queue->Start(paths);
    got.WaitHeld();
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        queue->Cancel();
        cancelled = true;
    });
    // Cancel waits for the delivery under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cancelled);
    got.Release();
    canceller.join();
    EXPECT_EQ(queue->Pending(), 0u);

    // A new listing after it: only its own results come.
    const std::vector<std::string> next(paths.begin(), paths.begin() + 5);
    const uint64_t second = queue->Start(next);
    EXPECT_NE(second, first);
    ASSERT_TRUE(got.WaitFor(next.size(), second));
    // Gone, the queue has joined its workers: what they held has come by
    // now or never will. The other worker's item of the cancelled listing
    // is dropped, not delivered, and nothing came twice.
    queue.reset();
    const std::vector<TThumbnailResult> results = got.Results();
    ASSERT_EQ(results.size(), 1 + next.size());
    EXPECT_EQ(results[0].Generation, first);
    std::set<size_t> indexes;
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].Generation, second);
        indexes.insert(results[i].Index);
    }
    EXPECT_EQ(indexes.size(), next.size());
}

TEST(ThumbnailQueue, ANewListingReplacesTheOldOneAndDestroyingStopsTheWorkers) {
    test::TempDir dir;
    const std::vector<std::string> paths = Pictures(dir, 30);
    TThumbnailCache cache;
    TCollector got;
    uint64_t last = 0;
    {
        // The inner scope destroys the queue before the results are counted, so its workers are
        // gone by then and the collector no longer changes.
        TThumbnailQueue queue(cache, 80, got.Deliver(), 2);
        for (int round = 0; round < 5; ++round)
            last = queue.Start(paths);
        // Earlier rounds may have delivered some items before they were replaced, so only results
        // of the last generation are waited for. The Start below gets a new generation, which
        // keeps its results out of the final count.
        ASSERT_TRUE(got.WaitFor(paths.size(), last));
        // Destroyed with a listing under way.
        queue.Start(paths);
    }
    size_t ofLast = 0;
    for (const TThumbnailResult& r : got.Results())
        ofLast += r.Generation == last;
    EXPECT_EQ(ofLast, paths.size());
}

} // namespace
