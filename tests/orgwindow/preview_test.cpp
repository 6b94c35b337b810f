// The preview's pieces: the capture text, fitting, turning upright and the
// scaled decode.
#include "qt_environment.h"

#include "orgwindow/capturetext.h"
#include "orgwindow/previewimage.h"
#include "platform/exceptions.h"
#include "platform/jpegimage.h"
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

TEST(CaptureText, UsesTheLocalesNamesAndTimeSeparator) {
    const TDateTime capture = EncodeDateTime(2012, 3, 3, 14, 5, 9, 0);
    struct TCase {
        QLocale locale;
        const char* expected;
    };
    const TCase cases[] = {
        {QLocale(QLocale::Spanish, QLocale::Spain), "sábado, 3 de marzo del 2012 a las 14:05:09"},
        {QLocale(QLocale::English, QLocale::UnitedStates),
         "Saturday, 3 de March del 2012 a las 14:05:09"},
        // Stand-alone month names: Catalan's format form would bring its own "de".
        {QLocale(QLocale::Catalan, QLocale::Spain), "dissabte, 3 de març del 2012 a las 14:05:09"},
        // Finnish writes hours and minutes apart with a dot.
        {QLocale(QLocale::Finnish, QLocale::Finland),
         "lauantai, 3 de maaliskuu del 2012 a las 14.05.09"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FormatCaptureTime(capture, c.locale), U(c.expected))
            << c.locale.name().toStdString();
    // No leading zeros in the day, four-digit years, midnight as 00.
    EXPECT_EQ(FormatCaptureTime(EncodeDateTime(987, 12, 25, 0, 0, 0, 0),
                                QLocale(QLocale::Spanish, QLocale::Spain)),
              U("martes, 25 de diciembre del 0987 a las 00:00:00"));
}

TEST(CaptureText, CLocaleSpeaksSpanish) {
    const QLocale old;
    QLocale::setDefault(QLocale::c());
    // The system locale of the test run may be anything; C and POSIX give Spanish.
    if (QLocale::system().language() == QLocale::C) {
        EXPECT_EQ(CaptureLocale().language(), QLocale::Spanish);
    } else {
        EXPECT_EQ(CaptureLocale(), QLocale::system());
    }
    QLocale::setDefault(old);
}

TEST(PreviewImage, FitsKeepingProportions) {
    EXPECT_EQ(FitSize({400, 300}, {200, 200}), QSize(200, 150));
    EXPECT_EQ(FitSize({300, 400}, {200, 200}), QSize(150, 200));
    // Small pictures grow to fit as well, each side rounded (184.96 is 185).
    EXPECT_EQ(FitSize({100, 68}, {272, 300}), QSize(272, 185));
    EXPECT_EQ(FitSize({1000, 1}, {100, 100}), QSize(100, 1));
    EXPECT_EQ(FitSize({0, 0}, {100, 100}), QSize());
    EXPECT_EQ(FitSize({100, 100}, {0, 0}), QSize());
}

// Each EXIF orientation, applied to a 3 x 2 picture whose pixels all differ,
// moves the stored pixel (x, y) to where the upright picture needs it.
TEST(PreviewImage, TurnsEachOrientationUpright) {
    QImage stored(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            stored.setPixel(x, y, qRgb(x * 80, y * 80, 7));
    const int w = 3, h = 2;
    struct TCase {
        int orientation;
        QSize size;
        QPoint (*where)(int x, int y);
    };
    const TCase cases[] = {
        {1, {3, 2}, [](int x, int y) { return QPoint(x, y); }},
        {2, {3, 2}, [](int x, int y) { return QPoint(w - 1 - x, y); }},
        {3, {3, 2}, [](int x, int y) { return QPoint(w - 1 - x, h - 1 - y); }},
        {4, {3, 2}, [](int x, int y) { return QPoint(x, h - 1 - y); }},
        {5, {2, 3}, [](int x, int y) { return QPoint(y, x); }},
        {6, {2, 3}, [](int x, int y) { return QPoint(h - 1 - y, x); }},
        {7, {2, 3}, [](int x, int y) { return QPoint(h - 1 - y, w - 1 - x); }},
        {8, {2, 3}, [](int x, int y) { return QPoint(y, w - 1 - x); }},
        {0, {3, 2}, [](int x, int y) { return QPoint(x, y); }},
        {9, {3, 2}, [](int x, int y) { return QPoint(x, y); }},
    };
    for (const TCase& c : cases) {
        const QImage upright = OrientImage(stored, c.orientation);
        ASSERT_EQ(upright.size(), c.size) << c.orientation;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(upright.pixel(c.where(x, y)), stored.pixel(x, y))
                    << "orientation " << c.orientation << " pixel " << x << "," << y;
    }
}

TEST(PreviewImage, DecodesAtTheSmallestScaleThatFills) {
    test::TempDir dir;
    // 800 x 600: a 200 x 200 area needs 200 x 150, which 1/4 scale gives exactly.
    TRgbImage big;
    big.width = 800;
    big.height = 600;
    big.pixels.assign(size_t(800) * 600 * 3, 128);
    const std::vector<uint8_t> bytes = EncodeJpeg(big, 80);
    const std::string path = dir / "big.jpg";
    test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));

    struct TCase {
        QSize area;
        int orientation;
        QSize decoded;
    };
    const TCase cases[] = {
        {{200, 200}, 1, {200, 150}},
        {{201, 200}, 1, {300, 225}}, // 3/8: 1/4 would fall one pixel short
        {{100, 100}, 1, {100, 75}},  // 1/8, the smallest
        {{2000, 2000}, 1, {800, 600}},
        // Turned: 600 x 800 upright fits 150 x 200, stored 200 x 150.
        {{200, 200}, 6, {150, 200}},
        {{200, 200}, 8, {150, 200}},
        {{200, 200}, 3, {200, 150}},
    };
    for (const TCase& c : cases) {
        QSize full;
        const QImage picture = DecodePreview(path, c.area, c.orientation, &full);
        EXPECT_EQ(picture.size(), c.decoded) << c.area.width() << " " << c.orientation;
        EXPECT_EQ(full, c.orientation >= 5 ? QSize(600, 800) : QSize(800, 600));
    }
}

TEST(PreviewImage, RefusesWhatIsNoPicture) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "text.jpg", "not a picture at all");
    EXPECT_THROW(DecodePreview(dir / "text.jpg", {100, 100}, 1), EInvalidGraphic);
    EXPECT_THROW(DecodePreview(dir / "missing.jpg", {100, 100}, 1), EFOpenError);
    for (const char* name : {"image01137.jpg", "image01551.jpg", "image02206.jpg"}) {
        try {
            const QImage picture = DecodePreview(
                test::DataFile(std::string("samples/invalid/") + name), {100, 100}, 1);
            // A damaged picture the decoder still reads is at least a picture.
            EXPECT_FALSE(picture.isNull()) << name;
        } catch (const Exception&) {
            // Refused with the platform's error: fine.
        }
    }
}

// A hidden preview only checks the headers; the picture is decoded once shown.
TEST(PreviewImage, HiddenPreviewDecodesWhenShown) {
    TPreviewImage image;
    image.resize(200, 200);
    image.hide();
    image.LoadFromFile(test::DataFile("samples/Canon_PowerShot_S40.jpg"), 1);
    EXPECT_TRUE(image.Picture().isNull());
    test::TempDir dir;
    test::WriteFileBytes(dir / "text.jpg", "no picture");
    EXPECT_THROW(image.LoadFromFile(dir / "text.jpg", 1), EInvalidGraphic);
    image.LoadFromFile(test::DataFile("samples/Canon_PowerShot_S40.jpg"), 6);
    image.show();
    EXPECT_EQ(image.Picture().size(), QSize(180, 240)); // 1/2 of 360 x 480, upright
    EXPECT_EQ(image.PictureRect(), QRect(25, 0, 150, 200));
}

// A picture read whole once is shown, and shown finer, from those bytes: its
// file may be gone meanwhile.
TEST(PreviewImage, PictureInMemoryNeedsNoFile) {
    test::TempDir dir;
    const std::string path = dir / "s40.jpg";
    std::filesystem::copy_file(test::DataFile("samples/Canon_PowerShot_S40.jpg"), path);
    auto file = std::make_shared<TMemoryStream>();
    file->LoadFromFile(path);
    std::filesystem::remove(path);

    TPreviewImage hidden;
    hidden.resize(200, 200);
    hidden.hide();
    hidden.LoadFromMemory(path, file, 6);
    EXPECT_TRUE(hidden.Picture().isNull());
    hidden.show();
    EXPECT_EQ(hidden.Picture().size(), QSize(180, 240)); // 1/2 of 360 x 480, upright
    hidden.resize(400, 400);
    EXPECT_EQ(hidden.Picture().size(), QSize(315, 420)); // 7/8 scale, still without the file

    // The head a batch read: its headers checked, nothing decoded meanwhile.
    TPreviewImage image;
    image.resize(200, 200);
    image.hide();
    const std::string text = "no picture";
    const std::span<const uint8_t> bad(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_THROW(image.CheckHead(path, bad, 1), EInvalidGraphic);
    image.CheckHead(path, {file->Memory(), static_cast<size_t>(file->Size())}, 1);
    EXPECT_TRUE(image.Picture().isNull());
}

} // namespace
