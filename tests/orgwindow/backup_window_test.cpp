// The organizer window's backup folder: chosen, used by "Procesar", told in
// the end message and saved with the other folders.
#include "qt_environment.h"

#include "support/card_tree.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// One picture of the card fails, and SeguirSiFalla=1 lets the batch pass it without a question, so
// the other three reach both folders. The settings name no backup folder, which is why the field
// starts empty and the backup comes only from the chooser.
TEST(BackupWindow, TheChosenBackupFolderGetsEveryCopyAndIsSaved) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(std::string("Arxius_a_buscar=*.jpg\nnom_a_gravar=") + test::kCardTemplate +
                         "\nSubcarpetes=1\nSeguirSiFalla=1\n");
    test::MakeCard(folder.Origen());
    const std::string backup = folder / "copia";
    fs::create_directory(backup);

    auto w = folder.OpenWindow();
    EXPECT_EQ(w->Copia->text(), QString()); // off until chosen
    folder.Chooser.Answer = QString::fromStdString(backup);
    w->AbroCopia->trigger();
    ASSERT_FALSE(folder.Chooser.Calls.empty());
    EXPECT_EQ(folder.Chooser.Calls.back().Title, QString::fromUtf8("Carpeta de copia"));
    EXPECT_EQ(w->Copia->text().toStdString(), backup);

    w->NuevoAutor->setText("Pere Vila");
    // The presenter is shared, so messages from before the batch must go for the count of one to
    // mean this batch alone.
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    // The failed picture counts only under Destino: 3 + 1 there, but 3 with no error under Copia,
    // since it never got as far as the backup.
    EXPECT_THAT(test::Presenter().Messages[0].toStdString(),
                HasSubstr("\nDestino: 3 copiadas, 1 con error, verificadas: 3; Copia: 3 copiadas, "
                          "verificadas: 3"));
    for (const char* name : {test::kCardName1, test::kCardName2, test::kCardName101}) {
        const std::string file = "/" + std::string(name) + ".JPG";
        // Compared with the destination's copy and not with the source, because the typed author
        // is written into the copies.
        EXPECT_EQ(test::ReadFileBytes(backup + file), test::ReadFileBytes(folder.Destino() + file))
            << name;
    }
    w->close();
    EXPECT_THAT(test::ReadFileBytes(folder.Ini()), HasSubstr("CarpetaCopia=" + backup + "\n"));

    // Opened again, the field shows it; emptied, the next batch makes no backup copy.
    w = folder.OpenWindow();
    EXPECT_EQ(w->Copia->text().toStdString(), backup);
    w->Copia->clear();
    w->close();
    // The emptied field must overwrite the saved folder: the key stays, with nothing after the
    // equals sign.
    EXPECT_THAT(test::ReadFileBytes(folder.Ini()), HasSubstr("CarpetaCopia=\n"));
}

// The backup drive pulled during a long batch with failures of its own: the
// end report lists every failure, its counts add up per picture, and the question at a failure
// there names the folder.
TEST(BackupWindow, ThePulledBackupDriveGivesAFullReportThatAddsUp) {
    test::TOrganizerFolder folder;
    const std::string backup = folder / "copia";
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}\n"
                         "SeguirSiFalla=1\nCarpetaCopia=" +
                         backup + "\n");
    fs::create_directories(folder.Origen());
    constexpr int kGood = 30, kBad = 30;
    // Numbering from 100 keeps three digits, so name order is also number order, from good_100 to
    // good_129. All 30 are the same picture, so the template gives them one name and the copies
    // must be numbered apart.
    for (int i = 0; i < kGood; ++i)
        fs::copy_file(test::DataFile("samples/Canon_40D.jpg"),
                      folder.Origen() + "/good_" + std::to_string(100 + i) + ".jpg");
    for (int i = 0; i < kBad; ++i)
        test::WriteFileBytes(folder.Origen() + "/bad_" + std::to_string(100 + i) + ".jpg",
                             "no picture");
    fs::create_directory(backup);
    TOrgPhotoOptions options;
    // Runs in the middle of each picture that loads. The first call removes the folder; later ones
    // find nothing, which remove_all accepts without throwing.
    options.PictureLoaded = [&](const std::string&) { fs::remove_all(backup); };
    auto w = folder.OpenWindow(std::move(options));
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    const QString message = test::Presenter().Messages[0];
    const std::string text = message.toStdString();
    // Destino adds up to all 60 pictures, 30 + 30. Copia adds up to the 30 that could be copied, 0
    // + 30, so a bad picture is not counted as a backup failure too.
    EXPECT_THAT(text, HasSubstr("Destino: 30 copiadas, 30 con error, verificadas: 30; Copia: 0 "
                                "copiadas, 30 con error, verificadas: 0"));
    // The report window scrolls: each list holds every line.
    EXPECT_THAT(text,
                HasSubstr("\nbad_129.jpg: La imagen no es un JPEG válido (cabecera dañada)\n\n"
                          "No se pudieron copiar en la carpeta de copia:\ngood_100.jpg: "));
    EXPECT_THAT(text, ::testing::EndsWith("\ngood_129.jpg: No se puede abrir el archivo \"" +
                                          backup + "\": no existe el archivo o la carpeta"));
    EXPECT_THAT(text, Not(HasSubstr(" más\n")));
    // Exactly one mention per picture: a bad one repeated in the backup's list would give more
    // than 30. Copies are named by date, so they add no matches.
    EXPECT_EQ(message.count(QStringLiteral("bad_")), kBad) << text;
    EXPECT_EQ(message.count(QStringLiteral("good_")), kGood) << text;
    w->close();

    // Without going on, the question at the first picture names the folder that failed.
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}\n"
                         "CarpetaCopia=" +
                         backup + "\n");
    fs::create_directory(backup);
    // A bad picture sorts before the good ones and would raise its own question first, hiding the
    // backup's.
    for (int i = 0; i < kBad; ++i)
        fs::remove(folder.Origen() + "/bad_" + std::to_string(100 + i) + ".jpg");
    TOrgPhotoOptions again;
    again.PictureLoaded = [&](const std::string&) { fs::remove_all(backup); };
    w = folder.OpenWindow(std::move(again));
    test::Presenter().Asked.clear();
    // The answers are used in order. The first batch already copied these pictures, so the first
    // question is about repeating them; the second is the failure, hence Asked[1] below.
    test::Presenter().Answers = {QString::fromUtf8("Copiarlas de nuevo"),
                                 QString::fromUtf8("Omitir todas")};
    test::RunBatch(*w);
    ASSERT_GE(test::Presenter().Asked.size(), 2);
    const std::string asked = test::Presenter().Asked[1].toStdString();
    EXPECT_THAT(asked, ::testing::StartsWith("good_100.jpg: "));
    EXPECT_THAT(asked, ::testing::EndsWith(" (Carpeta de copia: " + backup + ")"));
    w->close();
}

// A report longer than the screen is shown scrolled, its button in view.
TEST(BackupWindow, ALongMessageIsScrolledAndItsButtonStaysOnTheScreen) {
    QString text;
    for (int i = 0; i < 600; ++i)
        text += QStringLiteral("DCIM/100CANON/IMG_%1.JPG: No se pudo leer el archivo\n").arg(i);
    bool seen = false;
    // Queued before ShowMessage, which blocks until the box closes; the checks run inside the
    // box's own event loop.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        const QRect screen = box->screen()->availableGeometry();
        EXPECT_LE(box->height(), screen.height());
        EXPECT_LE(box->width(), screen.width());
        auto* view = box->findChild<QPlainTextEdit*>(QStringLiteral("MessageText"));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->toPlainText(), text);
        auto* ok = box->findChild<QDialogButtonBox*>();
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isVisible());
        // The button row's bottom edge in the box's coordinates: a row at y 560 and 30 high ends
        // at 590, which must not exceed the box's height.
        EXPECT_LE(ok->mapTo(box, QPoint(0, ok->height())).y(), box->height());
        seen = true;
        // Closes the box, so that ShowMessage returns.
        ok->button(QDialogButtonBox::Ok)->click();
    });
    TMessageBoxPresenter().ShowMessage(text);
    // Without this, the test would pass even if the queued checks had not run to their end.
    EXPECT_TRUE(seen);
}

} // namespace
