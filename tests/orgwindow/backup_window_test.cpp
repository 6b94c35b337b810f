// The organizer window's backup folder: chosen, used by "Procesar", told in
// the end message and saved with the other folders.
#include "qt_environment.h"

#include "support/card_tree.h"

#include <QAction>
#include <QLineEdit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Takes one organizer window through a whole session: a preset folder choice fills the backup
// field, a batch over a card of four pictures, one failing, writes each good copy to both folders,
// and closing stores the choice. A second window on the same settings file then shows the folder,
// and emptying the field stores an empty key. The file is read only after each close, which is
// what writes it.
TEST(BackupWindow, TheChosenBackupFolderGetsEveryCopyAndIsSaved) {
    test::TOrganizerFolder folder;
    // The pictures lie in subfolders, so Subcarpetes=1 is needed to list them; SeguirSiFalla=1
    // takes the batch past the bad one without a question.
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
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_THAT(test::Presenter().Messages[0].toStdString(),
                HasSubstr("\nDestino: 3 copiadas, 1 con error, verificadas: 3; Copia: 3 copiadas, "
                          "verificadas: 3"));
    // Compared with the destination rather than the source, whose bytes differ once the typed
    // author is written.
    for (const char* name : {test::kCardName1, test::kCardName2, test::kCardName101}) {
        const std::string file = "/" + std::string(name) + ".JPG";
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
    EXPECT_THAT(test::ReadFileBytes(folder.Ini()), HasSubstr("CarpetaCopia=\n"));
}

} // namespace
