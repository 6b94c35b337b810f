// The preview of HEIF pictures and movies: their picture comes from the
// thumbnail helper off the window's thread; a helper that dies or hangs on a
// file leaves a warning and a window that goes on.
#include "qt_environment.h"

#include "orgwindow/previewimage.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

void ClickRow(QListWidget* list, int row) {
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Waits for the helper's answer (its own time limit is 15 s).
void WaitForMedia(const TPreviewImage* image) {
    ASSERT_SOON(!image->MediaPending(), 30000);
}

// The share of the picture's pixels whose channels differ clearly.
double ColouredShare(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    qsizetype coloured = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = rgb.pixelColor(x, y);
            const int spread =
                std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 24) ++coloured;
        }
    return static_cast<double>(coloured) / static_cast<double>(rgb.width() * rgb.height());
}

// The helper fails as asked on the files whose path holds the text.
class THelperFault {
public:
    explicit THelperFault(const std::string& fault) {
        // Before the window, and its threads, exist.
        setenv("LUMBREL_THUMBNAILER_FAULT", fault.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    }
    ~THelperFault() { unsetenv("LUMBREL_THUMBNAILER_FAULT"); } // NOLINT(concurrency-mt-unsafe)
    THelperFault(const THelperFault&) = delete;
    THelperFault& operator=(const THelperFault&) = delete;
};

TEST(MediaPreview, AHeicAndAMovieShowTheirPictures) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    std::filesystem::copy_file(test::DataFile("thumbnails/IMG_5195.HEIC"),
                               folder.Origen() + "/IMG_5195.HEIC");
    std::filesystem::copy_file(test::DataFile("thumbnails/seconds.mp4"),
                               folder.Origen() + "/MVI_0002.MP4");
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes),
              (QStringList{"Canon_40D.jpg", "IMG_5195.HEIC", "MVI_0002.MP4"}));
    ClickRow(w->Origenes, 1);
    ASSERT_EQ(w->Origenes->currentRow(), 1);
    WaitForMedia(w->Image1);
    // The phone's portrait picture (turned by its item's rotation), at the
    // helper's largest size, in colour; drawn with its proportions.
    const QImage picture = w->Image1->Picture();
    ASSERT_FALSE(picture.isNull()) << w->Image1->Problem().toStdString();
    EXPECT_EQ(picture.height(), 1024);
    EXPECT_GT(picture.width(), 700);
    EXPECT_LT(picture.width(), 850);
    EXPECT_GT(ColouredShare(picture), 0.2);
    EXPECT_TRUE(w->Image1->Problem().isEmpty());
    const QRect drawn = w->Image1->PictureRect();
    EXPECT_TRUE(w->Image1->rect().contains(drawn));
    EXPECT_GT(drawn.height(), 100);
    EXPECT_NEAR(static_cast<double>(drawn.width()) / drawn.height(),
                static_cast<double>(picture.width()) / picture.height(), 0.02);
    // The movie's frame a few seconds in: its green second.
    ClickRow(w->Origenes, 2);
    WaitForMedia(w->Image1);
    const QImage frame = w->Image1->Picture();
    ASSERT_FALSE(frame.isNull()) << w->Image1->Problem().toStdString();
    const QColor middle = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    EXPECT_GT(middle.green(), 150) << middle.name().toStdString();
    EXPECT_LT(middle.red(), 100) << middle.name().toStdString();
    // Back to the JPEG: its own picture at once.
    ClickRow(w->Origenes, 0);
    EXPECT_FALSE(w->Image1->MediaPending());
    EXPECT_FALSE(w->Image1->Picture().isNull());
    w->close();
}

TEST(MediaPreview, AHelperThatCrashesLeavesAWarningAndAWorkingWindow) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\n");
    const THelperFault fault("abort:CRASH");
    for (const char* name : {"IMG_0001.HEIC", "IMG_CRASH.HEIC"})
        std::filesystem::copy_file(test::DataFile("thumbnails/IMG_5195.HEIC"),
                                   folder.Origen() + "/" + name);
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes), (QStringList{"IMG_0001.HEIC", "IMG_CRASH.HEIC"}));
    ClickRow(w->Origenes, 1);
    ASSERT_EQ(w->Origenes->currentRow(), 1);
    WaitForMedia(w->Image1);
    EXPECT_TRUE(w->Image1->Picture().isNull());
    // The caption stays, the warning and the reason below it.
    const QString problem = w->Image1->Problem();
    EXPECT_TRUE(problem.contains("\nIMG_CRASH.HEIC\n")) << problem.toStdString();
    EXPECT_TRUE(problem.endsWith(
        U("\n\n\u26A0 El decodificador se detuvo con este archivo; puede estar da\u00f1ado")))
        << problem.toStdString();
    EXPECT_FALSE(w->NombreDestino->text().isEmpty());
    // A new helper serves the next file.
    ClickRow(w->Origenes, 0);
    WaitForMedia(w->Image1);
    EXPECT_FALSE(w->Image1->Picture().isNull()) << w->Image1->Problem().toStdString();
    w->close();
}

TEST(MediaPreview, AHelperThatHangsHoldsNeitherTheWindowNorItsClosing) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\n");
    const THelperFault fault("hang:HANG");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    std::filesystem::copy_file(test::DataFile("thumbnails/IMG_5195.HEIC"),
                               folder.Origen() + "/IMG_HANG.HEIC");
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes), (QStringList{"Canon_40D.jpg", "IMG_HANG.HEIC"}));
    ClickRow(w->Origenes, 1);
    EXPECT_TRUE(w->Image1->MediaPending());
    EXPECT_TRUE(w->Image1->Problem().contains("\nIMG_HANG.HEIC\n"))
        << w->Image1->Problem().toStdString();
    // The window answers while the helper hangs.
    ClickRow(w->Origenes, 0);
    EXPECT_FALSE(w->Image1->MediaPending());
    EXPECT_FALSE(w->Image1->Picture().isNull());
    ClickRow(w->Origenes, 1);
    EXPECT_TRUE(w->Image1->MediaPending());
    // Closing kills the hung helper rather than waiting out its time limit.
    QElapsedTimer closing;
    closing.start();
    w->close();
    w.reset();
    EXPECT_LT(closing.elapsed(), 10000);
}

} // namespace
