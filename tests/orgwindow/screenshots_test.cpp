// The pictures of the README: a batch on its way (bytes, speed and time left
// per destination), the report window it ends with, and the grid with a
// tile of every kind. With LUMBREL_SCREENSHOT_DIR set, they are written there.
#include "qt_environment.h"

#include "orgwindow/reportwindow.h"
#include "orgwindow/roomline.h"
#include "orgwindow/thumbnailgrid.h"
#include "support/card_tree.h"
#include "support/media_builder.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {

void Save(const QPixmap& picture, const char* name) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    if (const char* dir = std::getenv("LUMBREL_SCREENSHOT_DIR")) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(dir) + "/" + name)) << name;
    }
}

const std::vector<std::string> kSamples = {"Canon_40D.jpg",           "Canon_DIGITAL_IXUS_400.jpg",
                                           "Canon_PowerShot_S40.jpg", "Fujifilm_FinePix_E500.jpg",
                                           "Kodak_CX7530.jpg",        "Nikon_COOLPIX_P1.jpg",
                                           "Nikon_D70.jpg",           "Olympus_C8080WZ.jpg",
                                           "Panasonic_DMC-FZ30.jpg",  "Pentax_K10D.jpg",
                                           "Sony_HDR-HC3.jpg"};

// A batch of 44 pictures into the destination and a backup, slowed as a
// card reader is, caught half-way, in the window's first-start size.
TEST(Window, ScreenshotProgress) {
    test::TOrganizerFolder folder;
    const std::string backup = folder / "copia";
    fs::create_directories(backup);
    folder.WriteSettings(
        "nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg\nCarpetaCopia=" + backup + "\n");
    for (int round = 0; round < 4; ++round)
        for (const std::string& sample : kSamples)
            fs::copy_file(test::DataFile("samples/" + sample),
                          folder.Origen() + "/" + std::to_string(round) + "_" + sample);
    TOrgPhotoOptions options;
    TfOrgPhoto* window = nullptr;
    int loaded = 0;
    QString progress;
    bool figuresFit = false;
    options.PictureLoaded = [&](const std::string&) {
        QTest::qWait(60);
        if (++loaded != 22) return;
        QTest::qWait(400);
        progress = window->Transferencia->text();
        const QLabel* figures = window->Transferencia;
        figuresFit = figures->heightForWidth(figures->width()) <= figures->height();
        Save(window->grab(), "organizer-progress.png");
    };
    auto w = folder.OpenWindow(std::move(options));
    window = w.get();
    w->resize(636, 487);
    w->NuevoAutor->setText("Pere Vila");
    test::RunBatch(*w);
    // Both destinations with their bytes and speed, while it went on.
    EXPECT_TRUE(progress.startsWith("Destino: ")) << progress.toStdString();
    EXPECT_TRUE(progress.contains(QString::fromUtf8(" — Copia: "))) << progress.toStdString();
    EXPECT_TRUE(progress.contains("/s")) << progress.toStdString();
    // At the first-start size, no line of them is cut.
    EXPECT_TRUE(figuresFit);
    EXPECT_EQ(w->Destinos->count(), 44);
    w->close();
}

// A card with RAW twins, a damaged picture and a lone video into the
// destination and a backup: the report window it ends with.
TEST(Window, ScreenshotReport) {
    test::TOrganizerFolder folder;
    folder.ReportWindow = true;
    const std::string backup = folder / "copia";
    fs::create_directories(backup);
    folder.WriteSettings(std::string("Arxius_a_buscar=*.jpg\nnom_a_gravar=") + test::kCardTemplate +
                         "\nSubcarpetes=1\nAcompanyants=1\nSeguirSiFalla=1\n" +
                         "CarpetaCopia=" + backup + "\n");
    test::MakeCard(folder.Origen());
    auto w = folder.OpenWindow();
    w->NuevoAutor->setText("Pere Vila");
    test::RunBatch(*w);
    ASSERT_NE(w->Informe, nullptr);
    TReportWindow& report = *w->Informe;
    const std::string text = report.Report();
    EXPECT_NE(text.find("Copiados en la carpeta de copia:"), std::string::npos) << text;
    EXPECT_NE(text.find("No se pudieron copiar:"), std::string::npos) << text;
    report.resize(760, 560);
    QCoreApplication::processEvents();
    Save(report.grab(), "report.png");
    w->close();
}

// The grid with a tile of every kind: JPEGs, a JPEG with its RAW twin (one
// tile, both badges), a lone RAW from its embedded preview, HEIC pictures and
// a movie's frame from the thumbnail helper.
TEST(Window, ScreenshotEveryKind) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\nAcompanyants=1\n");
    const std::string o = folder.Origen();
    // One afternoon's shots, so that they share a day's header.
    const char* const shots[] = {"Canon_40D.jpg", "Nikon_COOLPIX_P1.jpg", "Pentax_K10D.jpg",
                                 "Sony_HDR-HC3.jpg", "Olympus_C8080WZ.jpg"};
    for (int i = 0; i < 5; ++i) {
        // The kinds first: a JPEG with its RAW twin, then a lone RAW, a HEIC
        // and a movie before the other JPEGs.
        const std::string path = o + "/IMG_00" + std::to_string(i == 0 ? 40 : 43 + i) + ".jpg";
        fs::copy_file(test::DataFile(std::string("samples/") + shots[i]), path);
        TExifData data;
        data.ReadFromJpegFile(path);
        data.SetDateTimeOriginal(EncodeDateTime(2024, 5, 30, 16, 10 + i, 0, 0));
        data.MergeIntoJpegFile(path);
    }
    test::WriteFileBytes(o + "/IMG_0040.CR2", "RAW twin");
    test::WriteFileBytes(
        o + "/IMG_0041.CR2",
        test::TiffRaw({"Canon", "Canon EOS 5D Mark III", "2024:05:30 16:20:00", {}, {}}, false, 42,
                      test::ReadFileBytes(test::DataFile("samples/Fujifilm_FinePix_E500.jpg"))));
    fs::copy_file(test::DataFile("thumbnails/IMG_5195.HEIC"), o + "/IMG_0042.HEIC");
    fs::copy_file(test::DataFile("thumbnails/seconds.mp4"), o + "/IMG_0043.MP4");
    // Its own time is the file's: the same afternoon.
    struct tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 30;
    local.tm_hour = 16;
    local.tm_min = 30;
    local.tm_isdst = -1;
    const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (o + "/IMG_0043.MP4").c_str(), times, 0), 0);
    auto w = folder.OpenWindow();
    w->resize(1100, 900);
    w->VerMiniaturas->trigger();
    TThumbnailGrid* grid = w->MiniaturasOrigen;
    ASSERT_SOON_EQ(grid->Received(), grid->Expected(), 20000);
    QStringList badges;
    int pictures = 0;
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        badges << grid->Badges(row);
        pictures += grid->HasThumbnail(row) ? 1 : 0;
    }
    EXPECT_TRUE(badges.contains("RAW"));
    EXPECT_TRUE(badges.contains("HEIC"));
    EXPECT_TRUE(badges.filter(QString::fromUtf8("VÍDEO")).size() == 1)
        << badges.join(", ").toStdString();
    EXPECT_EQ(pictures, grid->model()->rowCount());
    grid->scrollToTop();
    QCoreApplication::processEvents();
    Save(w->grab(), "organizer-every-kind.png");
    w->close();
}

} // namespace
