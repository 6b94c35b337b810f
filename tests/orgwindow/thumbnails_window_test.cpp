// The source as thumbnails: the "Miniaturas" toggle (remembered), the grid
// over the list's own items, selection and ticks, upright thumbnails with
// name and capture time, placeholders, damaged pictures, and a folder
// change that drops the old folder's thumbnails.
#include "qt_environment.h"

#include "orgwindow/previewimage.h"
#include "orgwindow/thumbnailgrid.h"
#include "platform/inifile.h"
#include "platform/jpegimage.h"
#include "support/folder_helpers.h"
#include "support/media_builder.h"
#include "support/tiff_builder.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Waits until every thumbnail the grid asked for has been answered.
void WaitForThumbnails(TThumbnailGrid* grid) {
    ASSERT_SOON_EQ(grid->Received(), grid->Expected(), 20000);
}

// A 300 x 200 picture whose Exif says to turn it a quarter right (6).
std::string TurnedPicture() {
    TRgbImage pixels;
    pixels.width = 300;
    pixels.height = 200;
    pixels.pixels.assign(size_t{300} * 200 * 3, 128);
    const std::vector<uint8_t> encoded = EncodeJpeg(pixels, 90);
    const std::string jpeg(encoded.begin(), encoded.end());
    test::TiffBuilder b;
    b.Ifd({b.Shorts(0x0112, {6})});
    return jpeg.substr(0, 2) + test::JpegSegment(0xE1, test::ExifPayload(b.bytes)) + jpeg.substr(2);
}

TEST(Thumbnails, TheGridShowsTheListsItemsWithUprightThumbnailsNamesAndTimes) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    test::WriteFileBytes(folder.Origen() + "/Girada.jpg", TurnedPicture());
    test::WriteFileBytes(folder.Origen() + "/MVI_0011.AVI", "a video of no known kind");
    // Cut short before its image data: no thumbnail, a reason.
    const std::string canon = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    test::WriteFileBytes(folder.Origen() + "/Rota.jpg", canon.substr(0, 600));
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes), (QStringList{"Canon_40D.jpg", "Girada.jpg", "MVI_0011.AVI",
                                                     "Nikon_D70.jpg", "Rota.jpg"}));
    // The list is the default.
    EXPECT_FALSE(w->VerMiniaturas->isChecked());
    EXPECT_EQ(w->VistasOrigen->currentWidget(), w->Origenes);
    EXPECT_EQ(w->VerMiniaturas->text(), U("Miniaturas"));
    // Nothing is made while the list shows.
    QTest::qWait(50);
    EXPECT_EQ(w->MiniaturasOrigen->Received(), 0);

    w->VerMiniaturas->trigger();
    EXPECT_EQ(w->VistasOrigen->currentWidget(), w->MiniaturasOrigen);
    TThumbnailGrid* grid = w->MiniaturasOrigen;
    EXPECT_EQ(grid->model(), w->Origenes->model());
    EXPECT_EQ(grid->selectionModel(), w->Origenes->selectionModel());
    EXPECT_EQ(grid->Expected(), 5); // the video of no known kind: its name and time
    WaitForThumbnails(grid);

    EXPECT_TRUE(grid->HasThumbnail(0));
    // The sample is smaller than a thumbnail: kept as it is, landscape.
    EXPECT_GT(grid->Thumbnail(0).width(), grid->Thumbnail(0).height());
    EXPECT_EQ(grid->Caption(0), U("Canon_40D.jpg\n30/05/2008 15:56:01"));
    // Turned upright: taller than wide.
    const QImage turned = grid->Thumbnail(1);
    EXPECT_EQ(turned.size(), QSize(107, 160));
    // The video keeps the placeholder, with its name and the file's time.
    EXPECT_FALSE(grid->HasThumbnail(2));
    EXPECT_TRUE(grid->Problem(2).isEmpty());
    EXPECT_TRUE(grid->Caption(2).startsWith(U("MVI_0011.AVI\n"))) << grid->Caption(2).toStdString();
    EXPECT_TRUE(grid->Badges(2).isEmpty());
    EXPECT_EQ(grid->Picture(2).cacheKey(), grid->Placeholder().cacheKey());
    // The damaged picture: a warning mark, the reason as tooltip.
    EXPECT_FALSE(grid->HasThumbnail(4));
    EXPECT_FALSE(grid->Problem(4).isEmpty());
    EXPECT_TRUE(grid->Caption(4).startsWith(U("\u26A0 Rota.jpg")))
        << grid->Caption(4).toStdString();
    EXPECT_EQ(grid->model()->index(4, 0).data(Qt::ToolTipRole).toString(), grid->Problem(4));

    // A click in the grid is a click in the list: selection and preview.
    const QRect nikon = grid->visualRect(grid->model()->index(3, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, nikon.center());
    EXPECT_EQ(w->Origenes->currentRow(), 3);
    EXPECT_TRUE(w->Origenes->item(3)->isSelected());
    EXPECT_EQ(w->Marca->text(), "NIKON CORPORATION");
    // Space in the grid unticks the selected item, in the list as well.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(w->Origenes->item(3)->checkState(), Qt::Unchecked);
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 4 de 5"));
    // Keys move the selection in the grid and the preview follows.
    QTest::keyClick(grid, Qt::Key_Home);
    EXPECT_EQ(w->Origenes->currentRow(), 0);
    EXPECT_EQ(w->Marca->text(), "Canon");

    // Back to the list, the same item selected.
    w->VerMiniaturas->trigger();
    EXPECT_EQ(w->VistasOrigen->currentWidget(), w->Origenes);
    EXPECT_EQ(w->Origenes->currentRow(), 0);
    w->close();
}

TEST(Thumbnails, EveryKindHasATileWithItsBadgeAndAPairIsOneTile) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\nAcompanyants=1\n"
                         "VistaMiniaturas=1\n");
    const test::CameraFields canon{"Canon", "EOS R5", "2023:07:14 10:20:30", "", ""};
    TRgbImage pixels;
    pixels.width = 600;
    pixels.height = 400;
    pixels.pixels.assign(size_t{600} * 400 * 3, 200);
    const std::vector<uint8_t> encoded = EncodeJpeg(pixels, 90);
    const std::string preview(encoded.begin(), encoded.end());
    // The pair: the JPEG and its RAW twin.
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    test::WriteFileBytes(folder.Origen() + "/Canon_40D.CR2",
                         test::TiffRaw(canon, false, 42, preview));
    test::WriteFileBytes(folder.Origen() + "/IMG_0002.CR3",
                         test::Cr3WithPreviews(canon, "", preview));
    std::filesystem::copy_file(test::DataFile("media/camera.mov"),
                               folder.Origen() + "/MVI_0003.MOV");
    std::filesystem::copy_file(test::DataFile("media/image.heic"),
                               folder.Origen() + "/IMG_0004.HEIC");
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes),
              (QStringList{"Canon_40D.jpg", "IMG_0002.CR3", "IMG_0004.HEIC", "MVI_0003.MOV"}));
    TThumbnailGrid* grid = w->MiniaturasOrigen;
    ASSERT_EQ(w->VistasOrigen->currentWidget(), grid);
    WaitForThumbnails(grid);
    const struct {
        int row;
        QStringList badges;
        bool picture;
    } tiles[] = {
        {0, {U("RAW")}, true},             // the JPEG, with its twin's badge
        {1, {U("RAW")}, true},             // CR3's preview
        {2, {U("HEIC")}, true},            // from the helper's libheif
        {3, {U("V\u00cdDEO 0:00")}, true}, // a frame, from the helper's FFmpeg
    };
    for (const auto& t : tiles) {
        EXPECT_EQ(grid->Badges(t.row), t.badges) << t.row;
        EXPECT_EQ(grid->HasThumbnail(t.row), t.picture) << t.row;
        EXPECT_TRUE(grid->Problem(t.row).isEmpty()) << t.row;
        // Every tile has its time under its name.
        EXPECT_EQ(grid->Caption(t.row).count(QLatin1Char('\n')), 1) << t.row;
    }
    EXPECT_EQ(grid->Caption(1), U("IMG_0002.CR3\n14/07/2023 10:20:30"));
    EXPECT_EQ(grid->Thumbnail(1).size(), QSize(160, 107));
    // The badges are painted over the tile.
    const QImage shot = grid->viewport()->grab().toImage();
    const QRect cell = grid->visualRect(grid->model()->index(2, 0));
    const QColor corner = shot.pixelColor(cell.topLeft() + QPoint(6, 6));
    EXPECT_LT(corner.lightness(), 100) << corner.name().toStdString();
    w->close();
}

// The helpers of the grid fail as asked on the files whose path holds text.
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

TEST(Thumbnails, ADecoderThatCrashesOrFailsLeavesAWarningTileAndAWorkingWindow) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\nVistaMiniaturas=1\n");
    const THelperFault fault("abort:CRASH");
    for (const char* name : {"IMG_0001.HEIC", "IMG_CRASH.HEIC", "IMG_0003.HEIC"})
        std::filesystem::copy_file(test::DataFile("media/image.heic"),
                                   folder.Origen() + "/" + name);
    const std::string movie = test::ReadFileBytes(test::DataFile("media/camera.mov"));
    // The header whole (badge and time), the frame's data gone.
    test::WriteFileBytes(folder.Origen() + "/MVI_0004.MOV", movie.substr(0, movie.size() - 200));
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes),
              (QStringList{"IMG_0001.HEIC", "IMG_0003.HEIC", "IMG_CRASH.HEIC", "MVI_0004.MOV"}));
    TThumbnailGrid* grid = w->MiniaturasOrigen;
    WaitForThumbnails(grid);
    // The helper died on one file: that tile alone warns, with its badge and
    // the reason; the files before and after it have their pictures.
    EXPECT_TRUE(grid->HasThumbnail(0));
    EXPECT_TRUE(grid->HasThumbnail(1));
    EXPECT_FALSE(grid->HasThumbnail(2));
    EXPECT_EQ(grid->Problem(2),
              U("El decodificador se detuvo con este archivo; puede estar da\u00f1ado"));
    EXPECT_EQ(grid->Badges(2), QStringList{U("HEIC")});
    EXPECT_TRUE(grid->Caption(2).startsWith(U("\u26A0 IMG_CRASH.HEIC\n")))
        << grid->Caption(2).toStdString();
    EXPECT_EQ(grid->Picture(2).cacheKey(), grid->WarningPlaceholder().cacheKey());
    EXPECT_NE(grid->WarningPlaceholder().cacheKey(), grid->Placeholder().cacheKey());
    EXPECT_EQ(grid->model()->index(2, 0).data(Qt::ToolTipRole).toString(), grid->Problem(2));
    // The damaged movie: a warning too, its badge kept.
    EXPECT_FALSE(grid->HasThumbnail(3));
    EXPECT_FALSE(grid->Problem(3).isEmpty());
    EXPECT_TRUE(grid->Badges(3).value(0).startsWith(U("V\u00cdDEO")));
    EXPECT_EQ(grid->Picture(3).cacheKey(), grid->WarningPlaceholder().cacheKey());
    // The window goes on: a click shows the picture's details.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(1, 0)).center());
    EXPECT_EQ(w->Origenes->currentRow(), 1);
    w->close();
}

TEST(Thumbnails, TheViewIsRememberedInTheSettings) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    {
        auto w = folder.OpenWindow();
        w->close();
    }
    // Not changed: not written.
    EXPECT_EQ(TIniFile(folder.Ini()).ReadString("opcions", "VistaMiniaturas", "<none>"), "<none>");
    {
        auto w = folder.OpenWindow();
        w->VerMiniaturas->trigger();
        w->close();
    }
    EXPECT_EQ(TIniFile(folder.Ini()).ReadString("opcions", "VistaMiniaturas", "<none>"), "1");
    {
        auto w = folder.OpenWindow();
        EXPECT_TRUE(w->VerMiniaturas->isChecked());
        EXPECT_EQ(w->VistasOrigen->currentWidget(), w->MiniaturasOrigen);
        WaitForThumbnails(w->MiniaturasOrigen);
        EXPECT_TRUE(w->MiniaturasOrigen->HasThumbnail(0));
        w->VerMiniaturas->trigger();
        w->close();
    }
    EXPECT_EQ(TIniFile(folder.Ini()).ReadString("opcions", "VistaMiniaturas", "<none>"), "0");
}

TEST(Thumbnails, AnotherFolderDropsThePreviousFoldersThumbnails) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("VistaMiniaturas=1\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg",
                                         "Olympus_C8080WZ.jpg", "Kodak_CX7530.jpg"});
    const std::string other = folder / "otra";
    std::filesystem::create_directory(other);
    folder.CopySamples(other, {"Sony_HDR-HC3.jpg"});
    auto w = folder.OpenWindow();
    TThumbnailGrid* grid = w->MiniaturasOrigen;
    // The window has not handled the workers' results yet: they belong to
    // a listing that is gone when they arrive.
    QSignalSpy received(grid, &TThumbnailGrid::ThumbnailReceived);
    w->AbroORigenAccept(other);
    ASSERT_EQ(test::Items(w->Origenes), QStringList{"Sony_HDR-HC3.jpg"});
    // A new listing waits for the delivery under way, and results reach the
    // window in the order they were handed over: once the new folder's one
    // came, every result of the old listing has come and been dropped.
    WaitForThumbnails(grid);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received[0][0].toInt(), 0);
    EXPECT_TRUE(grid->HasThumbnail(0));
    EXPECT_EQ(grid->Caption(0).left(16), U("Sony_HDR-HC3.jpg"));

    // An empty folder: nothing more arrives. The first folder again shows
    // that: its first row is the next thing received.
    const std::string empty = folder / "vacia";
    std::filesystem::create_directory(empty);
    w->AbroORigenAccept(empty);
    EXPECT_EQ(grid->Expected(), 0);
    w->AbroORigenAccept(other);
    WaitForThumbnails(grid);
    ASSERT_EQ(received.count(), 2);
    EXPECT_EQ(received[1][0].toInt(), 0);
    w->close();
}

} // namespace

namespace {

// A larger window gives the preview and the source views the extra room.
TEST(Thumbnails, TheWindowGrowsThePreviewAndTheGrid) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("VistaMiniaturas=1\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    auto w = folder.OpenWindow();
    QWidget* right = w->findChild<QWidget*>("ParteDerecha");
    EXPECT_EQ(right->width(), 296);
    const QSize preview = w->Image1->size();
    const QSize grid = w->MiniaturasOrigen->size();
    w->resize(1036, 787);
    ASSERT_SOON_EQ(right->width(), 496, 5000);
    EXPECT_GT(w->Image1->width(), preview.width() + 150);
    EXPECT_GT(w->Image1->height(), preview.height() + 200);
    EXPECT_GT(w->MiniaturasOrigen->width(), grid.width() + 150);
    EXPECT_GT(w->MiniaturasOrigen->height(), grid.height() + 200);
    w->resize(636, 487);
    ASSERT_SOON_EQ(right->width(), 296, 5000);
    w->close();
}

} // namespace

namespace {

// With "Omitir imágenes ya importadas": the items whose copy is in the
// destination carry a mark in the list and in the grid.
TEST(Thumbnails, ItemsAlreadyInTheDestinationAreMarkedInBothViews) {
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "skipping imported" : "not skipping");
        test::TOrganizerFolder folder;
        folder.WriteSettings(std::string("nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg\n") +
                             "VistaMiniaturas=1\nOmetreImportades=" + (skip ? "1" : "0") + "\n");
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"});
        // Canon_40D.jpg's copy, at the name the template gives it.
        std::filesystem::copy_file(folder.Origen() + "/Canon_40D.jpg",
                                   folder.Destino() + "/20080530_155601_.jpg");
        auto w = folder.OpenWindow();
        WaitForThumbnails(w->MiniaturasOrigen);
        if (skip) {
            ASSERT_SOON_EQ(w->Origenes->item(0)->toolTip(), U("Ya está en el destino"), 5000);
            EXPECT_FALSE(w->Origenes->item(0)->icon().isNull());
            EXPECT_TRUE(w->MiniaturasOrigen->Imported(0));
            EXPECT_TRUE(w->MiniaturasOrigen->Caption(0).startsWith(U("\u2714 Canon_40D.jpg")));
        } else {
            QTest::qWait(100);
        }
        for (int row = skip ? 1 : 0; row < 3; ++row) {
            EXPECT_TRUE(w->Origenes->item(row)->toolTip().isEmpty()) << row;
            EXPECT_FALSE(w->MiniaturasOrigen->Imported(row)) << row;
        }
        // Still ticked: the batch passes it over.
        EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 3 de 3"));
        w->close();
    }
}

} // namespace
