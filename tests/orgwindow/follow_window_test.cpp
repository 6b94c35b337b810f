// The window follows what is ticked and what the destination holds:
// "Procesar" only with something to copy, the room on each disk, every copy
// in the destination list, imported items said before the batch, and the
// card options in its own "Importación" menu.
#include "qt_environment.h"

#include "orgwindow/importmenu.h"
#include "orgwindow/roomline.h"
#include "orgwindow/thumbnailgrid.h"
#include "support/card_tree.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

using namespace lumbrel;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The literals join into four settings, each ended by a newline, so a test can append more keys as
// the one below does.
constexpr char kCardSettings[] = "Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_"
                                 "{mot}.jpg\nSubcarpetes=1\nAcompanyants=1\n";

TEST(FollowWindow, ProcesarNeedsSomethingTicked) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    auto w = folder.OpenWindow();
    // Asserted rather than expected, because item(0) is dereferenced below and is null in an empty
    // list.
    ASSERT_EQ(w->Origenes->count(), 1);
    EXPECT_TRUE(w->Miro->isEnabled());
    w->DesmarcarTodas->trigger();
    EXPECT_FALSE(w->Miro->isEnabled());
    // One row is ticked directly, with no action or click, so the button has to follow the list's
    // own change.
    w->Origenes->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(w->Miro->isEnabled());
    // An empty folder has nothing to tick.
    std::filesystem::remove(folder.Origen() + "/Canon_40D.jpg");
    // The answer is set before the action is triggered, since the folder is asked for and listed
    // within trigger(). The same folder is chosen again, so an empty list proves that it was read
    // anew.
    folder.Chooser.Answer = QString::fromStdString(folder.Origen());
    w->AbroORigen->trigger();
    EXPECT_EQ(w->Origenes->count(), 0);
    EXPECT_FALSE(w->Miro->isEnabled());
    w->close();
}

TEST(FollowWindow, DestinationListsEveryCopyAndImportedItemsSaySkipped) {
    test::TOrganizerFolder folder;
    // The card holds a picture that cannot be copied (LeftBehindWindow finds it in the failure
    // list), hence SeguirSiFalla=1 for a batch that goes on to the rest.
    folder.WriteSettings(std::string(kCardSettings) + "OmetreImportades=1\nSeguirSiFalla=1\n");
    test::MakeCard(folder.Origen());
    auto w = folder.OpenWindow();
    w->NuevoAutor->setText("Pere");
    test::RunBatch(*w);
    test::Presenter().Messages.clear();
    // The JPEGs with their RAWs and sidecar, not only what the mask lists.
    const QStringList listed = test::Items(w->Destinos);
    EXPECT_TRUE(listed.contains(QString(test::kCardName1) + ".JPG"))
        << listed.join(" ").toStdString();
    EXPECT_TRUE(listed.contains(QString(test::kCardName1) + ".CR2"))
        << listed.join(" ").toStdString();
    // The exact count also catches a file listed twice or one that does not belong, which the two
    // checks by name would let through.
    EXPECT_EQ(listed.size(), 7) << listed.join(" ").toStdString();
    for (const QString& name : listed)
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();

    // Each copied picture is said to be left out at the next "Procesar".
    w->Origenes->setCurrentRow(0);
    // setCurrentRow only moves the selection, it sends no click, so the handler that fills
    // NombreDestino is called by hand.
    w->OrigenesClick();
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: ya importada: se omitirá"));
    // Without the option its copy would be made again, under a new number.
    w->Importacion->OmitirImportadas->trigger();
    // Changing an option fills the list again, so the row has to be selected anew.
    w->Origenes->setCurrentRow(0);
    w->OrigenesClick();
    // Matched only up to the bracket, so the test does not depend on which number the copy gets.
    EXPECT_THAT(w->NombreDestino->text().toStdString(),
                HasSubstr(std::string(test::kCardName1) + "("));
    w->close();
}

TEST(FollowWindow, ImportacionMenuWritesTheKeysAndRelists) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\n");
    test::MakeCard(folder.Origen());
    auto w = folder.OpenWindow();
    ASSERT_NE(w->Importacion, nullptr);
    EXPECT_EQ(w->Importacion->title(), U("&Importación"));
    EXPECT_TRUE(w->menuBar()->actions().contains(w->Importacion->menuAction()));
    for (QAction* a : {w->Importacion->Subcarpetas, w->Importacion->Acompanantes,
                       w->Importacion->OmitirImportadas, w->Importacion->TodosLosArchivos,
                       w->Importacion->ArchivoXmp})
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    // The card's pictures lie in subfolders and Subcarpetes is not set, so the mask finds nothing
    // at the top.
    EXPECT_EQ(w->Origenes->count(), 0);

    // Ticked: written, and the card's folders listed at once.
    w->Importacion->Subcarpetas->trigger();
    // The key must be in the file as soon as trigger() returns; there is no separate step to save
    // it.
    EXPECT_THAT(test::ReadFileBytes(folder.Ini()), HasSubstr("Subcarpetes=1"));
    EXPECT_EQ(w->Origenes->count(), 4);
    w->Importacion->TodosLosArchivos->trigger();
    EXPECT_THAT(test::ReadFileBytes(folder.Ini()), HasSubstr("TotsElsArxius=1"));
    EXPECT_GT(w->Origenes->count(), 4);

    // Changed elsewhere (the configurator): the menu shows the file when it opens.
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nArxiuXMP=1\n");
    // Emitted by hand, so the menu rereads the file without being put on screen. The new file has
    // no Subcarpetes line, and a missing key must untick the item ticked above.
    emit w->Importacion->aboutToShow();
    EXPECT_TRUE(w->Importacion->ArchivoXmp->isChecked());
    EXPECT_FALSE(w->Importacion->Subcarpetas->isChecked());
    w->close();
}

TEST(FollowWindow, RoomLinesFollowTheTicks) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    auto w = folder.OpenWindow();
    EXPECT_TRUE(w->EspacioDestino->isVisible());
    EXPECT_FALSE(w->EspacioCopia->isVisible()); // no backup folder
    EXPECT_THAT(w->EspacioDestino->text().toStdString(), StartsWith("Destino: "));
    EXPECT_THAT(w->EspacioDestino->text().toStdString(), HasSubstr(" libres; se necesitan "));
    // The space before the zero matters: "350 B" also ends in "0 B", but not in " 0 B".
    EXPECT_FALSE(w->EspacioDestino->text().endsWith(" 0 B"));
    w->DesmarcarTodas->trigger();
    EXPECT_TRUE(w->EspacioDestino->text().endsWith(U("se necesitan 0 B")));
    // Setting the text is enough to bring up the second line, with no Enter and no new listing.
    w->Copia->setText(QString::fromStdString(folder.Destino()));
    EXPECT_TRUE(w->EspacioCopia->isVisible());
    EXPECT_THAT(w->EspacioCopia->text().toStdString(), StartsWith("Copia: "));
    w->close();
}

TEST(FollowWindow, TooLittleRoomIsRedBeforeProcesar) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\n");
    // 3 MB to copy onto a disk of 2 MB.
    test::WriteFileBytes(folder.Origen() + "/big.jpg", std::string(3 << 20, 'x'));
    // The mount point has to exist before the mount. Both skips come before anything is mounted,
    // so they leave nothing to undo; the second covers a root user who may not mount, as in some
    // containers.
    std::filesystem::create_directories(folder.Destino());
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (mount("lumbrel-test", folder.Destino().c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    {
        // The window lives in this block so that it is gone before the unmount. Only EXPECT is
        // used inside: a failed ASSERT would return from the test and leave the disk mounted.
        auto w = folder.OpenWindow();
        EXPECT_TRUE(w->EspacioDestino->isVisible());
        EXPECT_TRUE(w->EspacioDestino->Short());
        EXPECT_EQ(w->EspacioDestino->palette().color(QPalette::WindowText), QColor(Qt::red));
        // With LUMBREL_SCREENSHOT_DIR set, the window's picture is written there.
        if (const char* dir = std::getenv("LUMBREL_SCREENSHOT_DIR")) {
            // A backup folder brings up the second room line, so the picture shows both.
            w->Copia->setText(QString::fromStdString(folder.Origen()));
            EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(dir) + "/organizer-room.png"));
        }
        // With nothing ticked 0 bytes are needed, which fit even on this disk, so the colour must
        // go back.
        w->DesmarcarTodas->trigger();
        EXPECT_FALSE(w->EspacioDestino->Short());
        EXPECT_NE(w->EspacioDestino->palette().color(QPalette::WindowText), QColor(Qt::red));
        w->close();
    }
    // MNT_DETACH takes the disk out of the tree at once even if something still holds it open, and
    // this runs before the test's folder object is destroyed.
    umount2(folder.Destino().c_str(), MNT_DETACH);
}

} // namespace

namespace {

TEST(FollowWindow, GridCaptionKeepsNameAndTimeApart) {
    const QFont font;
    const QFontMetrics metrics(font);
    // Measured with the font in use, so it holds for whatever font the machine has: the 19
    // characters of the time fit with 4 pixels to spare, the 47 of the name do not and must be
    // shortened.
    const int width = metrics.horizontalAdvance(QStringLiteral("30/05/2008 15:56:01")) + 4;
    const QString caption = FitCaption(
        QStringLiteral("IMG_20080530_155601_a_very_long_name_indeed.jpg\n30/05/2008 15:56:01"),
        metrics, width);
    // The caption goes in with a newline and comes out with a line separator, so that is what
    // splits it.
    const QStringList lines = caption.split(QChar::LineSeparator);
    ASSERT_EQ(lines.size(), 2) << caption.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(lines[0]), width);
    // Start and extension must both survive, so the cut has to fall inside the name, not at its
    // end.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("IMG_"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(".jpg"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("30/05/2008 15:56:01"));
    // A short name stays whole.
    EXPECT_EQ(FitCaption(QStringLiteral("a.jpg\n1"), metrics, width),
              QStringLiteral("a.jpg") + QChar::LineSeparator + QStringLiteral("1"));
}

} // namespace
