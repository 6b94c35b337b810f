// The window follows the settings file and the camera table another program
// rewrites while it is open: the name a copy would get, the source list and
// the authors, without losing what was done in the window.
#include "qt_environment.h"

#include "organizer/cameratable.h"
#include "orgwindow/settingswatch.h"
#include "support/camera_keys.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The longest wait, not a fixed one: qWaitFor returns as soon as its condition holds, so only a
// failing test takes all of it.
constexpr int kWaitMilliseconds = 5000;

// As the configurator saves: a new file renamed over the old one, by
// another process.
void ReplaceFromAnotherProcess(const std::string& path, const std::string& text) {
    // The text and the path go in as $1 and $2, not pasted into the script, so quotes, spaces and
    // line breaks in them arrive unchanged; the second "sh" fills $0. The new file stands beside
    // the old one, so mv is a plain rename and a reader finds either the old text or the whole new
    // one.
    const int rc =
        QProcess::execute("sh", {"-c", "printf '%s' \"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\"",
                                 "sh", QString::fromStdString(text), QString::fromStdString(path)});
    // A failed ASSERT leaves only this function; the test goes on and then fails in its own wait
    // as well.
    ASSERT_EQ(rc, 0);
}

std::unique_ptr<TfOrgPhoto> OpenWatching(test::TOrganizerFolder& folder) {
    TOrgPhotoOptions options;
    options.WatchCards = false;
    return folder.OpenWindow(std::move(options));
}

// Must give the same text as WriteSettings, so that a replaced file differs from the first one
// only in extra and no folder change causes the reaction under test.
std::string Settings(const test::TOrganizerFolder& folder, const std::string& extra) {
    return "[opcions]\nCarpetaOrigen=" + folder.Origen() + "\nCarpetaDesti=" + folder.Destino() +
           "\n" + extra;
}

} // namespace

TEST(SettingsWatch, ATemplateSavedElsewhereRenamesAtOnceAndKeepsTheTicks) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}{mm}{dd}_uno.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = OpenWatching(folder);
    ASSERT_EQ(w->Origenes->count(), 2);
    // The name is that of the first row, Canon_40D.jpg, taken on 30 May 2008.
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20080530_uno.jpg"));
    // A mark that lives only in the list's item: making the list again would lose it.
    w->Origenes->item(1)->setCheckState(Qt::Unchecked);

    ReplaceFromAnotherProcess(
        folder.Ini(), Settings(folder, "Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}_dos.jpg\n"));
    // The wait runs the event loop, without which the window would never hear of the change.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->NombreDestino->text() == U("Se copiará como: 2008_dos.jpg"); },
        kWaitMilliseconds))
        << w->NombreDestino->text().toStdString();
    // The list did not depend on it: not made again, the tick taken off stays.
    EXPECT_EQ(w->Origenes->item(1)->checkState(), Qt::Unchecked);

    // Replaced a second time: the watch survived the first rename.
    ReplaceFromAnotherProcess(
        folder.Ini(), Settings(folder, "Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}_tres.jpg\n"));
    // The rename put another file at the path, so a watch tied to the first file alone would miss
    // this save.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->NombreDestino->text() == U("Se copiará como: 2008_tres.jpg"); },
        kWaitMilliseconds))
        << w->NombreDestino->text().toStdString();
    w->close();
}

TEST(SettingsWatch, AMaskSavedElsewhereRelistsTheSource) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = OpenWatching(folder);
    ASSERT_EQ(test::Items(w->Origenes), (QStringList{"Canon_40D.jpg", "Nikon_D70.jpg"}));

    ReplaceFromAnotherProcess(folder.Ini(), Settings(folder, "Arxius_a_buscar=Nikon*.jpg\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->Origenes->count() == 1; }, kWaitMilliseconds));
    EXPECT_EQ(test::Items(w->Origenes), QStringList{"Nikon_D70.jpg"});
    EXPECT_EQ(w->FileMask(), "Nikon*.jpg");
    // The caption is 16 characters long. It is still there although the picture shown before,
    // Canon_40D.jpg, has left the list.
    EXPECT_EQ(w->NombreDestino->text().left(16), U("Se copiará como:"));
    w->close();
}

TEST(SettingsWatch, ARowSavedElsewhereGivesTheAuthorAndKeepsTheOneRecordedHere) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{mot}.jpg\n");
    // The table knows an EOS 5D but not the 40D of the sample, so the shown picture has no author
    // from it yet.
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 5D", "Anna Puig", "Anna"}});
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    // The same picture with another camera in its Exif, to have a second camera in the list, at
    // row 1.
    test::WriteFileBytes(folder.Origen() + "/Nikon.jpg",
                         test::WithCamera(test::ReadFileBytes(folder.Origen() + "/Canon_40D.jpg"),
                                          {"Nikon", "NIKON CORPORATION", "NIKON D90", ""}));
    auto w = OpenWatching(folder);
    const QString before = w->NombreDestino->text();
    // Makes sure that the wait further down is not met from the start.
    ASSERT_NE(before, U("Se copiará como: 20080530_Marta.jpg"));

    // Recorded here and not saved yet.
    w->Origenes->setCurrentRow(1);
    w->NuevoAutor->setText("Pere Vila");
    w->GraboAutor->trigger();
    // Back to the Canon with the author box empty, so that the name expected below can only come
    // from the table.
    w->Origenes->setCurrentRow(0);
    w->NuevoAutor->clear();
    // The EOS 5D read from the file and the D90 recorded just now, which is only in memory.
    ASSERT_EQ(w->Cams().RecordCount(), 2);

    // Another writer adds the shown camera's row.
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 5D", "Anna Puig", "Anna"},
                                     {"CanonCanon EOS 40D", "Marta Roca", "Marta"}});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->NombreDestino->text() == U("Se copiará como: 20080530_Marta.jpg"); },
        kWaitMilliseconds))
        << w->NombreDestino->text().toStdString();
    // Still modified after the merge, because the D90 row has yet to be written; closing the
    // window does that.
    EXPECT_TRUE(w->Cams().Modified());
    // The key is the maker and the model joined without a space: "NIKON CORPORATION" + "NIKON
    // D90".
    ASSERT_NE(w->Cams().Lookup("NIKON CORPORATIONNIKON D90"), nullptr);

    w->close();
    // The other writer's rows come first and the row recorded here is added after them, with
    // "Pere" from the typed "Pere Vila".
    EXPECT_EQ(ReadCameraFile(folder.Table()),
              (std::vector<TCameraRow>{{"CanonCanon EOS 5D", "Anna Puig", "Anna"},
                                       {"CanonCanon EOS 40D", "Marta Roca", "Marta"},
                                       {"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere"}}));
}

// The batch took its settings when it started: a save meanwhile waits for its end.
TEST(SettingsWatch, ASaveDuringABatchAppliesAfterIt) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    // The callback needs the window, which does not exist until the options are handed over; it is
    // set before the batch can call.
    TfOrgPhoto* window = nullptr;
    QStringList listedDuring;
    std::string maskDuring;
    TOrgPhotoOptions options;
    options.WatchCards = false;
    options.PictureLoaded = [&](const std::string&) {
        // Called for more than one picture, but the save is made once: maskDuring is filled at the
        // end of the first call.
        if (!maskDuring.empty()) return;
        // Replaced here: no child process is started from inside the batch's call.
        test::WriteFileBytes(folder.Ini() + ".new",
                             Settings(folder, "Arxius_a_buscar=Nikon*.jpg\n"));
        std::filesystem::rename(folder.Ini() + ".new", folder.Ini());
        // Several settling times with the event loop running, so the window has every chance to
        // react during the batch. Without the wait, an unchanged mask would prove nothing.
        QTest::qWait(4 * settingswatch::kSettleMilliseconds);
        listedDuring = test::Items(window->Origenes);
        maskDuring = window->FileMask();
    };
    auto w = folder.OpenWindow(std::move(options));
    window = w.get();
    w->NuevoAutor->setText("Pere");
    test::RunBatch(*w);
    EXPECT_EQ(maskDuring, "*.jpg");
    EXPECT_EQ(listedDuring, (QStringList{"Canon_40D.jpg", "Nikon_D70.jpg"}));
    // Checked without a further wait: the held-back settings must be applied by the time RunBatch
    // returns.
    EXPECT_EQ(w->FileMask(), "Nikon*.jpg");
    EXPECT_EQ(test::Items(w->Origenes), QStringList{"Nikon_D70.jpg"});
    w->close();
}
