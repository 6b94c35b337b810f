// "Procesar" checks where it will write before the first copy: a destination
// asked for on a first start, the source folder as destination with its
// subfolders, a backup that is the destination, a saved drive not plugged in.
#include "qt_environment.h"

#include "support/card_tree.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

using namespace lumbrel;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Counts through the whole tree, so copies filed in dated subfolders count too. Each bool adds 0
// or 1, and a link to a directory is neither counted nor entered.
size_t Files(const std::string& root) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        n += e.is_regular_file();
    return n;
}

TEST(PlacesWindow, AFirstStartAsksForTheDestinationAtProcesar) {
    test::TOrganizerFolder folder;
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    // Written directly so that only the source is named: the window then starts with an empty
    // destination field and an empty destination list.
    test::WriteFileBytes(folder.Ini(), "[opcions]\nCarpetaOrigen=" + folder.Origen() + "\n");
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->Desti->text(), QString());
    EXPECT_EQ(test::Items(w->Destinos), QStringList{});
    // Cancelled: nothing is copied anywhere.
    test::RunBatch(*w);
    // No answer was given to the chooser, which stands for a cancel. The count must be exactly
    // one, and it is asserted because the next line indexes the call.
    ASSERT_EQ(folder.Chooser.Calls.size(), 1u);
    EXPECT_EQ(folder.Chooser.Calls[0].Title, QString::fromUtf8("Carpeta destino"));
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_EQ(Files(folder.Path()), 2u); // the picture and the settings file
    // Answered: the batch goes there.
    folder.Chooser.Answer = Q(folder.Destino());
    test::RunBatch(*w);
    EXPECT_EQ(w->Desti->text(), Q(folder.Destino()));
    EXPECT_EQ(Files(folder.Destino()), 1u);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    w->close();
}

TEST(PlacesWindow, TheSourceAsDestinationWithSubfoldersIsAskedAbout) {
    test::TOrganizerFolder folder;
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    test::WriteFileBytes(folder.Ini(), "[opcions]\nCarpetaOrigen=" + folder.Origen() +
                                           "\nCarpetaDesti=" + folder.Origen() +
                                           "\nSubcarpetes=1\n");
    auto w = folder.OpenWindow();
    test::RunBatch(*w);
    // With no answer queued the batch goes no further, so the source still holds its single
    // picture below.
    ASSERT_EQ(test::Presenter().Asked.size(), 1);
    EXPECT_EQ(test::Presenter().Asked[0],
              QString::fromUtf8("La carpeta destino es la carpeta origen y \"Incluir "
                                "subcarpetas\" está activado: las copias quedarían dentro del "
                                "origen y se importarían de nuevo."));
    EXPECT_EQ(test::Presenter().AskedButtons[0],
              QString::fromUtf8("Elegir otra carpeta destino.../Cancelar"));
    EXPECT_EQ(Files(folder.Origen()), 1u);
    // Another destination chosen: the batch goes there.
    test::Presenter().Answers << QString::fromUtf8("Elegir otra carpeta destino...");
    // Two replies are needed before the batch runs: the queued button picks another folder, then
    // the chooser supplies which one.
    folder.Chooser.Answer = Q(folder.Destino());
    test::RunBatch(*w);
    EXPECT_EQ(Files(folder.Origen()), 1u);
    EXPECT_EQ(Files(folder.Destino()), 1u);
    // Without the subfolders, the source folder may receive its copies.
    w->close();
    test::WriteFileBytes(folder.Ini(), "[opcions]\nCarpetaOrigen=" + folder.Origen() +
                                           "\nCarpetaDesti=" + folder.Origen() + "\n");
    // The settings were rewritten first because the new window reads them as it opens. The old
    // window, already closed, is destroyed by this assignment.
    w = folder.OpenWindow();
    // The earlier question about subfolders is still recorded here and would make the loop below
    // fail.
    test::Presenter().Asked.clear();
    test::Presenter().Answers << QString::fromUtf8("Copiarlas de nuevo");
    test::RunBatch(*w);
    // Other questions may come up, such as the one answered above; only the one about subfolders
    // must not.
    for (const QString& asked : test::Presenter().Asked)
        EXPECT_FALSE(asked.contains(QString::fromUtf8("Incluir subcarpetas")))
            << asked.toStdString();
    // The original plus its copy, side by side in one folder: 1 + 1 = 2.
    EXPECT_EQ(Files(folder.Origen()), 2u);
    w->close();
}

TEST(PlacesWindow, ABackupThatIsTheDestinationIsSaidBeforeAnyCopy) {
    test::TOrganizerFolder folder;
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    // The link has a different path but leads to the same folder, so comparing the two paths as
    // text would not notice it. The message names the link as it was set.
    fs::create_directory_symlink(folder.Destino(), folder / "enlace");
    folder.WriteSettings("CarpetaCopia=" + (folder / "enlace") + "\n");
    auto w = folder.OpenWindow();
    test::RunBatch(*w);
    // Comparing the whole list also proves that no end-of-batch message followed.
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{Q("La carpeta de copia es la carpeta destino: " + (folder / "enlace"))});
    EXPECT_EQ(Files(folder.Destino()), 0u);
    // A backup elsewhere on the same disk works, and the end says where it is.
    test::Presenter().Messages.clear();
    // Typed into the open window: the next batch takes the backup folder from the field, with no
    // need to reopen.
    w->Copia->setText(Q(folder / "copia"));
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_THAT(test::Presenter().Messages[0].toStdString(),
                HasSubstr("\nAviso: la copia está en el mismo disco que el destino"));
    EXPECT_EQ(Files(folder / "copia"), 1u);
    w->close();
}

TEST(PlacesWindow, ASavedBackupWhoseDriveIsNotPluggedInIsSaidBeforeStarting) {
    test::TOrganizerFolder folder;
    const std::string usb = folder / "BACKUP";
    fs::create_directory(usb);
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    // A tmpfs stands in for the plugged-in drive: it is a file system of its own, mounted over an
    // ordinary folder of the same path.
    if (mount("lumbrel-test", usb.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    folder.WriteSettings("CarpetaCopia=" + usb + "\n");
    auto w = folder.OpenWindow();
    test::RunBatch(*w);
    // This run must come while the drive is mounted: the backup works here, and the same window is
    // then used with the drive gone.
    EXPECT_EQ(Files(usb), 1u);
    // Detaching works even if something still holds the mount busy. The empty folder underneath
    // stays, so a check that the path exists would still pass.
    umount2(usb.c_str(), MNT_DETACH);
    // Emptied so that the zero expected below can only mean that nothing was copied, and so that
    // the last batch finds no earlier copy there.
    fs::remove_all(folder.Destino());
    fs::create_directory(folder.Destino());
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{QString::fromUtf8("La carpeta de copia ") + Q(usb) +
                          QString::fromUtf8(" no está en su disco (¿está conectado?)")});
    // Counts the bare folder under the mount point, where copies would land unnoticed on the wrong
    // disk.
    EXPECT_EQ(Files(usb), 0u);
    EXPECT_EQ(Files(folder.Destino()), 0u);
    // Chosen again, the folder is taken as it is now.
    folder.Chooser.Answer = Q(usb);
    // The path is the same as before; what changes the outcome is choosing it anew while no drive
    // is mounted there.
    w->AbroCopia->trigger();
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    EXPECT_EQ(Files(usb), 1u);
    w->close();
}

} // namespace
