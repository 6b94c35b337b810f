/*
 * Tests reading, decoding, resizing and refusing JPEG data, on sample photographs, gradients
 * encoded on the spot and deliberately broken files. The free functions fill a width and height
 * passed by reference and throw EInvalidGraphic for data they refuse. TJPEGImage holds the encoded
 * bytes, and its resized result is checked by saving it and reading it back through those same
 * functions. Many size checks therefore test the header reader and the encoder together.
 */
#include "platform/exceptions.h"
#include "platform/jpegimage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {
TRgbImage Gradient(int w, int h) {
    TRgbImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h) * 3)};
    uint8_t* p = img.pixels.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3) {
            // Integer division keeps the ramp just below 255: at width 640 the last column gives
            // 639 * 255 / 640 = 254, and column 320 gives 127. The resize test relies on that
            // middle value.
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = 128;
        }
    return img;
}
} // namespace

TEST(JpegImage, ReadsSizeAndDecodesAtASmallerScale) {
    const std::string bytes = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int w = 0, h = 0;
    ReadJpegSize(data, bytes.size(), w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 68);
    // Exactly half of 100 x 68, so both sides shrink by the same factor and the buffer must hold
    // 50 * 34 * 3 = 5100 bytes.
    const TRgbImage half = DecodeJpeg(data, bytes.size(), 50, 34);
    EXPECT_EQ(half.width, 50);
    EXPECT_EQ(half.height, 34);
    EXPECT_EQ(half.pixels.size(), 50u * 34 * 3);
}

TEST(JpegImage, DamagedBytesAreRefused) {
    const std::string bytes = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    // In turn: no bytes, a start marker with nothing behind it, plain text, and a real photograph
    // cut off after 200 bytes.
    const std::string cases[] = {"", "\xFF\xD8", "not a jpeg at all", bytes.substr(0, 200)};
    for (const std::string& c : cases) {
        int w, h;
        EXPECT_THROW(ReadJpegSize(reinterpret_cast<const uint8_t*>(c.data()), c.size(), w, h),
                     EInvalidGraphic)
            << c.size();
        // The decoder the thread keeps reads the next good picture as new.
        ReadJpegSize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), w, h);
        EXPECT_EQ(w, 100) << c.size();
        EXPECT_EQ(h, 68) << c.size();
    }
}

TEST(JpegImage, ResizeReencodesAtTheQualityAndReportsChanges) {
    TJPEGImage img;
    int changes = 0;
    img.OnChange = [&](TJPEGImage*) { ++changes; };
    img.LoadFromBytes(EncodeJpeg(Gradient(640, 480), 100));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(img.Width(), 640);
    const size_t before = img.Bytes().size();
    // Must come before Resize, which is where the picture is encoded again. The two calls together
    // may add just one change to the count.
    img.SetCompressionQuality(90);
    img.Resize(160, 120);
    EXPECT_EQ(changes, 2);
    TMemoryStream out;
    img.SaveToStream(out);
    // The new picture has a sixteenth of the pixels and a lower quality than the 100 it was first
    // encoded with, so it must come out smaller.
    EXPECT_LT(out.Size(), static_cast<int64_t>(before));
    int w, h;
    ReadJpegSize(out.Memory(), static_cast<size_t>(out.Size()), w, h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    // The box filter keeps the gradient: the middle pixel stays mid-grey-ish red.
    const TRgbImage back = DecodeJpeg(out.Memory(), static_cast<size_t>(out.Size()));
    ASSERT_EQ(back.width, 160); // no size asked: decoded at full size
    ASSERT_EQ(back.height, 120);
    // Row 60, column 80 is pixel 9680, at byte 29040. Each target pixel covers 4 x 4 source
    // pixels, here columns 320 to 323 and rows 240 to 243, whose red and green lie between 127 and
    // 129. The tolerance of 6 leaves room for the lossy encoding.
    const uint8_t* mid = &back.pixels[size_t{60 * 160 + 80} * 3];
    EXPECT_NEAR(mid[0], 127, 6);
    EXPECT_NEAR(mid[1], 127, 6);
}

TEST(JpegImage, AssignCopiesAndClearEmpties) {
    TJPEGImage a, b;
    a.LoadFromBytes(EncodeJpeg(Gradient(32, 16), 75));
    b.Assign(a);
    EXPECT_EQ(b.Bytes(), a.Bytes());
    EXPECT_EQ(b.Height(), 16);
    b.Clear();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
}

TEST(JpegImage, FileHeaderCheckReadsOnlyTheHead) {
    test::TempDir dir;
    const std::string good = test::ReadFileBytes(test::DataFile("samples/Nikon_D70.jpg"));
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"good.jpg", good, true},
        // The image data may be damaged: only the headers are checked.
        {"cut-scan.jpg", good.substr(0, good.size() - 2000), true},
        {"text.jpg", "hello", false},
        {"no-frame.jpg", good.substr(0, 30), false},
        {"empty.jpg", "", false},
    };
    for (const auto& c : cases) {
        test::WriteFileBytes(dir / c.name, c.bytes);
        int w = 0, h = 0;
        if (c.ok) {
            EXPECT_NO_THROW(CheckJpegFileHeaders(dir / c.name, w, h)) << c.name;
            EXPECT_EQ(w, 100);
        } else {
            EXPECT_THROW(CheckJpegFileHeaders(dir / c.name, w, h), EInvalidGraphic) << c.name;
        }
    }
    int w, h;
    // A file that cannot be opened is told apart from one that opens but holds no usable JPEG.
    EXPECT_THROW(CheckJpegFileHeaders(dir / "missing.jpg", w, h), EFOpenError);
}

// A stream of tables alone passes the codec's header read without a size:
// refused every time, whatever the caller's variables held before.
TEST(JpegImage, NoFrameOrScanIsRefusedEveryTime) {
    test::TempDir dir;
    for (const char* name :
         {"jpeg-ends-after-exif.jpg", "jpeg-tables-only.jpg", "jpeg-frame-without-scan.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = test::DataFile(std::string("regressions/") + name);
        const std::string bytes = test::ReadFileBytes(path);
        for (int run = 0; run < 20; ++run) {
            // Values no picture here has, with a width that differs in each run, so a size left
            // over from the caller or from an earlier run would show up below.
            int w = 4711 + run, h = 815;
            try {
                CheckJpegFileHeaders(path, w, h);
                ADD_FAILURE() << "accepted";
            } catch (const EInvalidGraphic& e) {
                // The file check names the offending path in its message.
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
            // The size is cleared even though the call throws.
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
            w = 4711, h = 815;
            EXPECT_THROW(
                ReadJpegSize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), w, h),
                EInvalidGraphic);
            EXPECT_THROW(DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                         EInvalidGraphic);
        }
    }
}

// A thumbnail of a few kilobytes that claims 65000 x 65000 pixels is never
// decoded: resizing it is refused before any pixel is allocated.
TEST(JpegImage, HeldPictureClaimingGigapixelsIsNotDecoded) {
    const std::string file =
        test::ReadFileBytes(test::DataFile("regressions/exif-thumbnail-claims-gigapixels.jpg"));
    // The search starts at offset 2 to pass over the file's own start marker, so it finds that of
    // the embedded thumbnail.
    const size_t at = file.find("\xFF\xD8", 2);
    ASSERT_NE(at, std::string::npos);
    TJPEGImage image;
    image.LoadFromBytes(std::vector<uint8_t>(file.begin() + static_cast<long>(at), file.end()));
    // Loading succeeds because the claimed size is only read, not decoded. Decoding would take
    // 65000 * 65000 * 3 bytes, over 12 GB.
    EXPECT_EQ(image.Width(), 65000);
    EXPECT_THROW(image.Resize(160, 120), EInvalidGraphic);
    EXPECT_EQ(image.Width(), 65000); // unchanged

    TJPEGImage small;
    small.LoadFromBytes(EncodeJpeg(Gradient(2000, 1500), 50)); // 3 MP: decoded
    small.Resize(160, 120);
    EXPECT_EQ(small.Width(), 160);
}
