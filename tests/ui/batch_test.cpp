// "Procesar": the loop over the source list, the progress panel, the
// clean-up on every path, cancelling, and closing during a batch.
#include "qt_environment.h"

#include "organizer/ui/previewimage.h"
#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "platform/jpegimage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The window's state in the middle of one picture of a batch.
struct TDuringPicture {
    // Filled by Observe and checked after the batch, since the assertions about a running batch
    // need values copied while it ran.
    std::string Path;
    QString Progress;
    int Position = 0, Maximum = 0;
    bool EstatShown = false, Image1Hidden = false, Busy = false;
    bool CommandsEnabled = true, SelectedInList = false;
};

// Called from the FileProcessor at the moment the work on path begins, so the values show what the
// window set up before handing the picture over.
TDuringPicture Observe(TfOrgPhoto& w, const std::string& path) {
    TDuringPicture d;
    d.Path = path;
    d.Progress = w.prog1->text();
    d.Position = w.Progres->value();
    d.Maximum = w.Progres->maximum();
    d.EstatShown = w.Estat->isVisible();
    // isHidden reads the widget's own hide flag, whereas isVisible is also false when a parent is
    // not shown. A hidden parent therefore cannot pass for a hidden Image1.
    d.Image1Hidden = w.Image1->isHidden();
    // Both halves are needed: the window's own count and the cursor the application really shows
    // could disagree.
    d.Busy = w.BusyCount() > 0 && QApplication::overrideCursor() != nullptr;
    // One command left enabled makes this true, so a test that expects false proves all seven are
    // disabled.
    d.CommandsEnabled = w.Miro->isEnabled() || w.AbroORigen->isEnabled() ||
                        w.AbroDestino->isEnabled() || w.MismoDestino->isEnabled() ||
                        w.GraboAutor->isEnabled() || w.NuevoAutor->isEnabled() ||
                        w.ReemplazarAutor->isEnabled();
    const QListWidgetItem* current = w.Origenes->currentItem();
    // The slash makes the whole file name match: a current item "fake.jpg" does not fit a path
    // ending in "/A_fake.jpg". With no current item the result is false.
    d.SelectedInList =
        current && current->isSelected() && path.ends_with("/" + current->text().toStdString());
    return d;
}

// Every batch ends like this, whichever way.
void ExpectCleanedUp(TfOrgPhoto& w) {
    // isHidden keeps its meaning here even when the window itself has closed, which isVisible on a
    // child would not.
    EXPECT_TRUE(w.Estat->isHidden());
    EXPECT_FALSE(w.Image1->isHidden());
    EXPECT_EQ(w.BusyCount(), 0);
    // Override cursors form an application-wide stack, so a null pointer means that every one
    // pushed during the batch was popped again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w.BatchRunning());
    for (QAction* action : {w.Miro, w.AbroORigen, w.AbroDestino, w.MismoDestino})
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    EXPECT_TRUE(w.NuevoAutor->isEnabled());
    EXPECT_TRUE(w.ReemplazarAutor->isEnabled());
    // This button follows the author field instead of simply coming back on: with "Pere Vila"
    // typed it must be enabled, with an empty field disabled.
    EXPECT_EQ(w.GraboAutor->isEnabled(), !w.NuevoAutor->text().isEmpty());
}

// Each test gets a fresh folder with settings and three pictures, then calls Open once the files
// it needs are in place. The processor built there records the window's state in seen before doing
// the work, so the size of seen is the number of pictures that got as far as processing. It
// accumulates over batches; a test running a second one clears it first.
class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        folder.WriteSettings();
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"});
    }
    // A window whose per-picture work is done by work (copying, by default).
    std::unique_ptr<TfOrgPhoto>
    Open(std::function<void(TfOrgPhoto&, const std::string&)> work = {}) {
        TOrgPhotoOptions options;
        // The lambda reads window, which is set only after OpenWindow returns, so no picture may
        // be processed while the window is still opening. It holds its own copy of work, because
        // the parameter is gone by the time a batch runs.
        options.FileProcessor = [this, work](const std::string& path) {
            seen.push_back(Observe(*window, path));
            if (work) {
                work(*window, path);
            } else {
                // copy_file throws when the target exists. Overwriting lets a test run two batches
                // over the same pictures, as StopsAtAPictureThatIsNoJpeg does with Canon_40D.jpg.
                std::filesystem::copy_file(path,
                                           folder.Destino() + "/copy_" +
                                               std::filesystem::path(path).filename().string(),
                                           std::filesystem::copy_options::overwrite_existing);
            }
        };
        auto w = folder.OpenWindow(std::move(options));
        // A borrowed pointer: the test owns the window through the returned unique_ptr, and this
        // one dangles once that is destroyed.
        window = w.get();
        return w;
    }

    // A fixture member outlives the locals of the test body, so the window is destroyed before the
    // folder and the chooser it points to.
    test::TOrganizerFolder folder;
    TfOrgPhoto* window = nullptr;
    std::vector<TDuringPicture> seen;
};

TEST_F(Batch, ProcessesEveryListedPictureInOrder) {
    auto w = Open();
    // An author name enables GraboAutor before the batch, so the checks below also show it being
    // disabled and then restored.
    w->NuevoAutor->setText("Pere Vila");
    ASSERT_EQ(w->Origenes->count(), 3);
    w->Miro->trigger();

    // The batch has run to its end when trigger returns. ASSERT is used because the loop below
    // indexes seen up to 2.
    ASSERT_EQ(seen.size(), 3u);
    const char* names[] = {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TDuringPicture& d = seen[size_t(i)];
        EXPECT_EQ(d.Path, folder.Origen() + "/" + names[i]);
        // Text and bar count from one: the first picture, i = 0, shows "Procesando 1 de 3
        // imágenes" with the bar at 1 of 3.
        EXPECT_EQ(d.Progress, U("Procesando %1 de 3 imágenes").arg(i + 1));
        EXPECT_EQ(d.Position, i + 1);
        EXPECT_EQ(d.Maximum, 3);
        EXPECT_TRUE(d.EstatShown);
        EXPECT_TRUE(d.Image1Hidden);
        EXPECT_TRUE(d.Busy);
        EXPECT_FALSE(d.CommandsEnabled);
        EXPECT_TRUE(d.SelectedInList);
    }
    EXPECT_EQ(test::Presenter().Messages, QStringList{U("Proceso terminado.")});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    // Both lists refreshed, the first source picture shown again.
    EXPECT_EQ(test::Items(w->Destinos),
              (QStringList{"copy_Canon_40D.jpg", "copy_Nikon_D70.jpg", "copy_Pentax_K10D.jpg"}));
    EXPECT_TRUE(w->Origenes->item(0)->isSelected());
    EXPECT_FALSE(w->Image1->Picture().isNull());
    ExpectCleanedUp(*w);
    w->close();
}

TEST_F(Batch, EmptySourceListStillFinishesAndRefreshes) {
    for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"})
        std::filesystem::remove(folder.Origen() + "/" + name);
    auto w = Open();
    EXPECT_EQ(w->Origenes->count(), 0);
    // Copied after the window opened, so its name can be in Destinos below only if the batch read
    // the folder again.
    folder.CopySamples(folder.Destino(), {"Sony_HDR-HC3.jpg"});
    w->Miro->trigger();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(test::Presenter().Messages, QStringList{U("Proceso terminado.")});
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"Sony_HDR-HC3.jpg"});
    ExpectCleanedUp(*w);
    w->close();
}

// Until the per-picture work is connected every batch stops at its first
// picture: the error is reported and the clean-up runs.
TEST(BatchPlaceholder, FailsAtTheFirstPictureAndCleansUp) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    // No FileProcessor is passed, so the window's default one runs and fails with the message
    // checked below.
    auto w = folder.OpenWindow();
    // Added after opening, to show that the list is refreshed on the failing path too.
    folder.CopySamples(folder.Destino(), {"Sony_HDR-HC3.jpg"});
    QTest::mouseClick(w->BotonProcesar, Qt::LeftButton);
    EXPECT_EQ(test::Presenter().Errors, QStringList{U("Procesado no disponible todavía")});
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"Sony_HDR-HC3.jpg"});
    ExpectCleanedUp(*w);
    w->close();
}

TEST_F(Batch, StopsAtAPictureThatIsNoJpeg) {
    // The names place the bad files: Kodak sorts second, between Canon and Nikon, and Olympus
    // fourth, between Nikon and Pentax.
    test::WriteFileBytes(folder.Origen() + "/Kodak_fake.jpg", "no picture here");
    // These bytes begin like a real JPEG, so this file gets further than the plain text one before
    // it is refused. The space after \xE0 ends the escape; without it the "c" of "cut" would be
    // read as another hex digit.
    test::WriteFileBytes(folder.Origen() + "/Olympus_cut.jpg", "\xFF\xD8\xFF\xE0 cut short");
    auto w = Open();
    ASSERT_EQ(test::Items(w->Origenes),
              (QStringList{"Canon_40D.jpg", "Kodak_fake.jpg", "Nikon_D70.jpg", "Olympus_cut.jpg",
                           "Pentax_K10D.jpg"}));
    w->Miro->trigger();
    // The first picture was done; the second ended the batch.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::Presenter().Errors, QStringList{"JPEG header is not valid"});
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"copy_Canon_40D.jpg"});
    ExpectCleanedUp(*w);

    // A picture whose headers the decoder refuses stops it as well.
    std::filesystem::remove(folder.Origen() + "/Kodak_fake.jpg");
    // Choosing the same folder again rebuilds the source list without the deleted file.
    // Olympus_cut.jpg is now third.
    w->AbroORigenAccept(folder.Origen());
    seen.clear();
    test::Presenter().Errors.clear();
    w->Miro->trigger();
    // Canon and Nikon were processed; Olympus was refused before its turn reached the processor.
    EXPECT_EQ(seen.size(), 2u);
    QString refused;
    // The expected text is taken from the check itself, so the test does not depend on the
    // decoder's wording. If nothing is thrown, refused stays empty and the next expectation fails.
    try {
        int width = 0, height = 0;
        CheckJpegFileHeaders(folder.Origen() + "/Olympus_cut.jpg", width, height);
    } catch (const Exception& e) {
        refused = QString::fromStdString(e.Message());
    }
    EXPECT_FALSE(refused.isEmpty());
    EXPECT_EQ(test::Presenter().Errors, QStringList{refused});
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    ExpectCleanedUp(*w);
    w->close();
}

// A failing first picture also fails the clean-up's preview: the batch's
// error is the one reported, and the clean-up still finishes.
TEST_F(Batch, FailingFirstPictureReportsOnce) {
    // "A_fake.jpg" sorts ahead of "Canon_40D.jpg", which makes it both the first picture of the
    // batch and the one previewed at the start and in the clean-up.
    test::WriteFileBytes(folder.Origen() + "/A_fake.jpg", "no picture here");
    auto w = Open();
    test::Presenter().Errors.clear(); // the start's preview of A_fake.jpg
    w->Miro->trigger();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(test::Presenter().Errors, QStringList{"JPEG header is not valid"});
    ExpectCleanedUp(*w);
    w->close();
}

TEST_F(Batch, CancelStopsAfterTheCurrentPicture) {
    // Captured by reference, so it is declared before the window and outlives it.
    bool cancel = true;
    auto w = Open([this, &cancel](TfOrgPhoto& window, const std::string& path) {
        // The click is delivered while this picture is being worked on. The copy below still
        // completes, which is why Canon_40D.jpg is expected in the destination. Clearing the flag
        // lets the second batch run uncancelled.
        if (cancel) QTest::mouseClick(window.Cancelar, Qt::LeftButton);
        cancel = false;
        std::filesystem::copy_file(path, folder.Destino() + "/" +
                                             std::filesystem::path(path).filename().string());
    });
    w->Miro->trigger();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::Presenter().Messages, QStringList{U("Proceso cancelado.")});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"Canon_40D.jpg"});
    ExpectCleanedUp(*w);
    // The next batch runs in full.
    seen.clear();
    test::Presenter().Messages.clear();
    // This test's copy does not overwrite, so the file left by the cancelled batch would make the
    // next one fail at its first picture.
    std::filesystem::remove(folder.Destino() + "/Canon_40D.jpg");
    w->Miro->trigger();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(test::Presenter().Messages, QStringList{U("Proceso terminado.")});
    w->close();
}

TEST_F(Batch, ClosingDuringABatchCancelsThenCloses) {
    auto w = Open([](TfOrgPhoto& window, const std::string&) {
        // Closing here must not destroy or hide the window, because the batch loop that called
        // this function is still using it.
        window.close();
        // The window stays until the batch has cleaned up.
        EXPECT_TRUE(window.isVisible());
    });
    w->NuevoAutor->setText("Pere");
    w->Miro->trigger();
    EXPECT_EQ(seen.size(), 1u);
    ExpectCleanedUp(*w);
    // The close may be completed from the event loop after the batch has returned, so this keeps
    // processing events until the window is gone or the wait times out.
    QTRY_VERIFY(!w->isVisible());
    // Unlike the Cancelar button, closing shows no "Proceso cancelado." message.
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_EQ(TIniFile(folder.Ini()).ReadString("opcions", "carpetadesti", ""), folder.Destino());
    // The fixture creates no table file, so its presence shows that the window saved it.
    EXPECT_TRUE(std::filesystem::exists(folder.Table()));
}

} // namespace
