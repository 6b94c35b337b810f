// "Procesar": the loop over the source list, the progress panel, the
// clean-up on every path, cancelling, and closing during a batch.
#include "qt_environment.h"

#include "exifdata.h"
#include "organizer/batch.h"
#include "organizer/cameratable.h"
#include "organizer/usertexts.h"
#include "orgwindow/previewimage.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/inifile.h"
#include "platform/jpegimage.h"
#include "platform/newfile.h"
#include "support/folder_helpers.h"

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
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The window's state in the middle of one picture of a batch.
struct TDuringPicture {
    std::string Path;
    QString Progress;
    int Position = 0, Maximum = 0;
    bool EstatShown = false, Image1Hidden = false, Busy = false;
    bool CommandsEnabled = true, SelectedInList = false;
};

TDuringPicture Observe(TfOrgPhoto& w, const std::string& path) {
    TDuringPicture d;
    d.Path = path;
    d.Progress = w.prog1->text();
    d.Position = w.Progres->value();
    d.Maximum = w.Progres->maximum();
    d.EstatShown = w.Estat->isVisible();
    d.Image1Hidden = w.Image1->isHidden();
    d.Busy = w.BusyCount() > 0 && QApplication::overrideCursor() != nullptr;
    d.CommandsEnabled = w.Miro->isEnabled() || w.AbroORigen->isEnabled() ||
                        w.AbroDestino->isEnabled() || w.MismoDestino->isEnabled() ||
                        w.GraboAutor->isEnabled() || w.NuevoAutor->isEnabled() ||
                        w.ReemplazarAutor->isEnabled() || w.IncluirSubcarpetas->isEnabled();
    const QListWidgetItem* current = w.Origenes->currentItem();
    d.SelectedInList =
        current && current->isSelected() && path.ends_with("/" + current->text().toStdString());
    return d;
}

// Every batch ends like this, whichever way.
void ExpectCleanedUp(TfOrgPhoto& w) {
    EXPECT_TRUE(w.Estat->isHidden());
    EXPECT_FALSE(w.Image1->isHidden());
    EXPECT_EQ(w.BusyCount(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w.BatchRunning());
    for (QAction* action : {w.AbroORigen, w.AbroDestino, w.MismoDestino})
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    // "Procesar" again with something ticked.
    bool ticked = false;
    for (int i = 0; i < w.Origenes->count(); ++i)
        ticked = ticked || w.Origenes->item(i)->checkState() == Qt::Checked;
    EXPECT_EQ(w.Miro->isEnabled(), ticked);
    EXPECT_TRUE(w.NuevoAutor->isEnabled());
    EXPECT_TRUE(w.ReemplazarAutor->isEnabled());
    EXPECT_TRUE(w.IncluirSubcarpetas->isEnabled());
    EXPECT_EQ(w.GraboAutor->isEnabled(), !w.NuevoAutor->text().isEmpty());
}

constexpr char kTemplate[] = "nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg\n";

struct TCopy {
    std::u16string Author, Comments;
    TDateTime FileDate = 0;
};

TCopy ReadCopy(const std::string& path) {
    TExifData metadata;
    metadata.ReadFromJpegFile(path);
    TCopy copy{metadata.Author(), metadata.Comments()};
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    copy.FileDate = TimeTToDateTime(st.st_mtim.tv_sec);
    return copy;
}

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        folder.WriteSettings(kTemplate);
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"});
    }
    // A window that runs work in the middle of every picture of a batch.
    std::unique_ptr<TfOrgPhoto>
    Open(const std::function<void(TfOrgPhoto&, const std::string&)>& work = {}) {
        TOrgPhotoOptions options;
        options.PictureLoaded = [this, work](const std::string& path) {
            seen.push_back(Observe(*window, path));
            if (work) work(*window, path);
        };
        auto w = folder.OpenWindow(std::move(options));
        window = w.get();
        return w;
    }

    test::TOrganizerFolder folder;
    TfOrgPhoto* window = nullptr;
    std::vector<TDuringPicture> seen;
};

TEST_F(Batch, CopiesEveryListedPictureNamedAuthoredAndDated) {
    auto w = Open();
    const std::string source = folder.Origen() + "/Canon_40D.jpg";
    const std::string sourceBytes = test::ReadFileBytes(source);
    w->NuevoAutor->setText("Pere Vila");
    ASSERT_EQ(w->Origenes->count(), 3);
    test::RunBatch(*w);

    ASSERT_EQ(seen.size(), 3u);
    const char* names[] = {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TDuringPicture& d = seen[size_t(i)];
        EXPECT_EQ(d.Path, folder.Origen() + "/" + names[i]);
        EXPECT_EQ(d.Progress, U("Procesando %1 de 3 imágenes").arg(i + 1));
        EXPECT_EQ(d.Position, i + 1);
        EXPECT_EQ(d.Maximum, 3);
        EXPECT_TRUE(d.EstatShown);
        EXPECT_TRUE(d.Image1Hidden);
        EXPECT_TRUE(d.Busy);
        EXPECT_FALSE(d.CommandsEnabled);
        EXPECT_TRUE(d.SelectedInList);
    }
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso terminado.\n3 copiadas (0 con número añadido), 0 omitidas.")});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    // Named by the capture time and the typed author's pseudonym, authored,
    // dated by the capture's second; the source is untouched.
    const struct {
        const char* name;
        int y, mo, d, h, mi, s;
    } expected[] = {
        {"20080315_095201_Pere.jpg", 2008, 3, 15, 9, 52, 1},
        {"20080504_164724_Pere.jpg", 2008, 5, 4, 16, 47, 24},
        {"20080530_155601_Pere.jpg", 2008, 5, 30, 15, 56, 1},
    };
    QStringList listed;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        listed << e.name;
        const TCopy copy = ReadCopy(folder.Destino() + "/" + e.name);
        EXPECT_EQ(copy.Author, u"Pere Vila");
        EXPECT_DOUBLE_EQ(copy.FileDate, EncodeDateTime(e.y, e.mo, e.d, e.h, e.mi, e.s, 0));
    }
    EXPECT_EQ(test::Items(w->Destinos), listed);
    EXPECT_EQ(test::ReadFileBytes(source), sourceBytes);
    // Both lists refreshed, the first source picture shown again with its name.
    EXPECT_TRUE(w->Origenes->item(0)->isSelected());
    EXPECT_FALSE(w->Image1->Picture().isNull());
    EXPECT_EQ(w->Marca->text(), "Canon");
    // Its name is taken now: shown with the number a copy would get.
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20080530_155601_Pere(1).jpg"));
    ExpectCleanedUp(*w);
    w->close();
}

// Without a typed author the copies take the table's author for a known
// camera; a picture without one gets a note of its original name.
TEST_F(Batch, TableGivesTheAuthorOfAKnownCamera) {
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 40D", "Anna Puig", "Anna"}});
    auto w = Open();
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso terminado.\n3 copiadas (0 con número añadido), 0 omitidas.")});
    EXPECT_EQ(test::Items(w->Destinos), (QStringList{"20080315_095201_.jpg", "20080504_164724_.jpg",
                                                     "20080530_155601_Anna.jpg"}));
    const TCopy canon = ReadCopy(folder.Destino() + "/20080530_155601_Anna.jpg");
    EXPECT_EQ(canon.Author, u"Anna Puig");
    EXPECT_EQ(canon.Comments, u" Original:Canon_40D.jpg");
    const TCopy nikon = ReadCopy(folder.Destino() + "/20080315_095201_.jpg");
    EXPECT_EQ(nikon.Author, u"");
    EXPECT_EQ(nikon.Comments, u" Original:Nikon_D70.jpg");
    w->close();
}

TEST_F(Batch, EmptySourceListStillFinishesAndRefreshes) {
    for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"})
        std::filesystem::remove(folder.Origen() + "/" + name);
    auto w = Open();
    EXPECT_EQ(w->Origenes->count(), 0);
    // Nothing to tick: "Procesar" is off, and pressing it does nothing.
    EXPECT_FALSE(w->Miro->isEnabled());
    w->Miro->trigger();
    EXPECT_FALSE(w->BatchRunning());
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    // Run anyway (its handler), the batch ends at once and says so.
    folder.CopySamples(folder.Destino(), {"Sony_HDR-HC3.jpg"});
    w->MiroExecute();
    test::WaitForBatch(*w);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso terminado.\n0 copiadas (0 con número añadido), 0 omitidas.")});
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"Sony_HDR-HC3.jpg"});
    ExpectCleanedUp(*w);
    w->close();
}

TEST_F(Batch, StopsAtAPictureThatIsNoJpeg) {
    test::WriteFileBytes(folder.Origen() + "/Kodak_fake.jpg", "no picture here");
    auto w = Open();
    ASSERT_EQ(test::Items(w->Origenes),
              (QStringList{"Canon_40D.jpg", "Kodak_fake.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"}));
    // Asked at the picture; closing the box answers "Detener".
    test::RunBatch(*w);
    // The first picture was done; the second ended the batch.
    ASSERT_EQ(seen.size(), 1u);
    // The picture's file name, then the error's text, in the question only.
    EXPECT_EQ(test::Presenter().Asked,
              QStringList{U("Kodak_fake.jpg: La imagen no es un JPEG válido (cabecera dañada)")});
    EXPECT_EQ(test::Presenter().AskedButtons,
              QStringList{"Omitir esta imagen y seguir/Omitir todas/Detener"});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    // Stopped, the window still tells the counts and what is left.
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso detenido.\n1 copiada (0 con número añadido), 0 acompañantes "
                            "copiados, 0 ya importadas (no copiadas de nuevo), 1 con error\n\n"
                            "No se pudieron copiar:\nKodak_fake.jpg: La imagen no es un JPEG "
                            "válido (cabecera dañada)\n\n"
                            "Quedan sin copiar en el origen: 3 archivos (1 con error): "
                            "Nikon_D70.jpg, Pentax_K10D.jpg")});
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"20080530_155601_.jpg"});
    ExpectCleanedUp(*w);
    w->close();
}

// "Omitir esta imagen y seguir" passes over one failure, "Omitir todas"
// every later one; the end lists what was not copied.
TEST_F(Batch, FailedPictureCanBePassedOver) {
    test::WriteFileBytes(folder.Origen() + "/Kodak_fake.jpg", "no picture here");
    test::WriteFileBytes(folder.Origen() + "/Olympus_fake.jpg", "nor here");
    struct TCase {
        QStringList answers;
        int asked;
    };
    for (const TCase& c :
         {TCase{{U("Omitir esta imagen y seguir"), U("Omitir esta imagen y seguir")}, 2},
          TCase{{U("Omitir todas")}, 1}}) {
        SCOPED_TRACE(c.answers.join("/").toStdString());
        std::filesystem::remove_all(folder.Destino());
        std::filesystem::create_directory(folder.Destino());
        test::Presenter().Asked.clear();
        test::Presenter().Messages.clear();
        test::Presenter().Answers = c.answers;
        seen.clear();
        auto w = Open();
        test::RunBatch(*w);
        EXPECT_EQ(test::Presenter().Asked.size(), c.asked)
            << test::Presenter().Asked.join("|").toStdString();
        EXPECT_TRUE(test::Presenter().Errors.isEmpty())
            << test::Presenter().Errors.join("|").toStdString();
        EXPECT_EQ(seen.size(), 3u);
        EXPECT_EQ(test::Items(w->Destinos).size(), 3);
        ASSERT_EQ(test::Presenter().Messages.size(), 1);
        EXPECT_TRUE(test::Presenter().Messages[0].startsWith(U("Proceso terminado.\n3 copiadas")));
        EXPECT_TRUE(test::Presenter().Messages[0].endsWith(
            U("No se pudieron copiar:\nKodak_fake.jpg: La imagen no es un JPEG válido (cabecera "
              "dañada)\n"
              "Olympus_fake.jpg: La imagen no es un JPEG válido (cabecera dañada)")))
            << test::Presenter().Messages[0].toStdString();
        ExpectCleanedUp(*w);
        w->close();
    }
}

// The head of a real picture cut before its frame header: its metadata
// reads, the decoder refuses it.
std::string WithoutFrame(const std::string& bytes) {
    size_t at = 2;
    while (at + 4 <= bytes.size() && uint8_t(bytes[at]) == 0xFF) {
        const uint8_t marker = uint8_t(bytes[at + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) break;
        at += 2 + size_t(uint8_t(bytes[at + 2]) << 8 | uint8_t(bytes[at + 3]));
    }
    return bytes.substr(0, at) + "\xFF\xD9";
}

TEST_F(Batch, StopsAtAPictureTheDecoderRefuses) {
    const std::string cut = folder.Origen() + "/Kodak_cut.jpg";
    test::WriteFileBytes(cut,
                         WithoutFrame(test::ReadFileBytes(folder.Origen() + "/Canon_40D.jpg")));
    EXPECT_NO_THROW({
        TExifData metadata;
        metadata.ReadFromJpegFile(cut);
    });
    QString refused;
    try {
        int width = 0, height = 0;
        CheckJpegFileHeaders(cut, width, height);
    } catch (const Exception& e) {
        refused = QString::fromStdString(UserText(e));
    }
    ASSERT_TRUE(refused.startsWith(U("La imagen no es un JPEG válido"))) << refused.toStdString();

    auto w = Open();
    test::Presenter().Answers = {"Detener"};
    test::RunBatch(*w);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::Presenter().Asked, QStringList{"Kodak_cut.jpg: " + refused});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_TRUE(test::Presenter().Messages[0].startsWith(U("Proceso detenido.\n1 copiada")));
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"20080530_155601_.jpg"});
    ExpectCleanedUp(*w);
    w->close();
}

// Stopped at a picture, the batch still tells that its destination could not
// be flushed: the copies made are not confirmed on disk.
TEST_F(Batch, StoppedBatchStillTellsAFailedFlush) {
    const std::string cut = folder.Origen() + "/Kodak_cut.jpg";
    test::WriteFileBytes(cut,
                         WithoutFrame(test::ReadFileBytes(folder.Origen() + "/Canon_40D.jpg")));
    TOrgPhotoOptions options;
    options.Flush = [](const TFolder&) { throw EInOutError("Cannot flush the card"); };
    auto w = folder.OpenWindow(std::move(options));
    test::Presenter().Answers = {"Detener"};
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Asked.size(), 1);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_TRUE(test::Presenter().Messages[0].endsWith(
        U("the card\nLa copia hecha no está confirmada en el disco.")));
    ExpectCleanedUp(*w);
    w->close();
}

// A failing first picture also fails the clean-up's preview: the batch's
// error is the one reported, and the clean-up still finishes.
TEST_F(Batch, FailingFirstPictureReportsOnce) {
    test::WriteFileBytes(folder.Origen() + "/A_fake.jpg", "no picture here");
    auto w = Open();
    // The start's preview says it in the panel only.
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    test::RunBatch(*w);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(test::Presenter().Asked,
              QStringList{U("A_fake.jpg: La imagen no es un JPEG válido (cabecera dañada)")});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    ExpectCleanedUp(*w);
    w->close();
}

// A destination nothing can be written to: the question names the picture,
// the folder and why, in Spanish.
// Said once, before the first picture: no question per picture.
TEST_F(Batch, UnwritableDestinationIsSaidOnceBeforeStarting) {
    auto w = Open();
    const test::TUnwritableFolder locked(folder.Destino());
    if (locked.Reason().empty()) GTEST_SKIP() << "no folder can be made unwritable here";
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Asked.isEmpty());
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{QString::fromStdString("No se puede escribir en la carpeta destino " +
                                                 folder.Destino() + ": " + locked.Reason())});
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    ExpectCleanedUp(*w);
    w->close();
}

TEST_F(Batch, CancelStopsAfterTheCurrentPicture) {
    bool cancel = true;
    auto w = Open([&cancel](TfOrgPhoto& running, const std::string&) {
        if (cancel) QTest::mouseClick(running.Cancelar, Qt::LeftButton);
        cancel = false;
    });
    test::RunBatch(*w);
    ASSERT_EQ(seen.size(), 1u);
    // The counts and what the source still holds, before a card is formatted.
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso cancelado.\n1 copiada (0 con número añadido), 0 omitidas.\n\n"
                            "Quedan sin copiar en el origen: 2 archivos: Nikon_D70.jpg, "
                            "Pentax_K10D.jpg")});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"20080530_155601_.jpg"});
    ExpectCleanedUp(*w);
    // The next batch runs in full; the taken name is numbered.
    seen.clear();
    test::Presenter().Messages.clear();
    test::Presenter().Answers = {U("Copiarlas de nuevo")};
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Asked, QStringList{U("1 imagen ya está en el destino.")});
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso terminado.\n3 copiadas (1 con número añadido), 0 omitidas.")});
    EXPECT_EQ(test::Items(w->Destinos).size(), 4);
    EXPECT_TRUE(std::filesystem::exists(folder.Destino() + "/20080530_155601_(1).jpg"));
    w->close();
}

TEST_F(Batch, ClosingDuringABatchCancelsThenCloses) {
    auto w = Open([](TfOrgPhoto& running, const std::string&) {
        running.close();
        // The window stays until the batch has cleaned up.
        EXPECT_TRUE(running.isVisible());
    });
    w->NuevoAutor->setText("Pere");
    test::RunBatch(*w);
    EXPECT_EQ(seen.size(), 1u);
    ExpectCleanedUp(*w);
    ASSERT_SOON(!w->isVisible(), 5000);
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_EQ(TIniFile(folder.Ini()).ReadString("opcions", "carpetadesti", ""), folder.Destino());
    // The table did not change: nothing to write.
    EXPECT_FALSE(std::filesystem::exists(folder.Table()));
}

bool OnWindowThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The batch works on a thread of its own: "Procesar" returns at once and the
// window's timers run while the batch is busy outside any report (here, its
// flush at the end waits for the window's timer).
TEST_F(Batch, WindowHandlesEventsWhileTheBatchWorks) {
    std::atomic<bool> ticked = false;
    bool flushSawTick = false, flushOffWindowThread = false;
    TOrgPhotoOptions options;
    options.Flush = [&](const TFolder&) {
        flushOffWindowThread = !OnWindowThread();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ticked && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        flushSawTick = ticked;
    };
    bool loadedOnWindowThread = false;
    options.PictureLoaded = [&](const std::string&) { loadedOnWindowThread = OnWindowThread(); };
    auto w = folder.OpenWindow(std::move(options));
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (w->BatchRunning()) ticked = true;
    });
    timer.start(5);
    w->Miro->trigger();
    EXPECT_TRUE(w->BatchRunning());
    test::WaitForBatch(*w);
    EXPECT_TRUE(flushOffWindowThread);
    EXPECT_TRUE(flushSawTick);
    EXPECT_TRUE(loadedOnWindowThread);
    EXPECT_EQ(test::Items(w->Destinos).size(), 3);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso terminado.\n3 copiadas (0 con número añadido), 0 omitidas.")});
    ExpectCleanedUp(*w);
    w->close();
}

// Another batch holds the destination: this one waits on its thread, saying
// so, until the window does something.
class BatchWaiting : public Batch {
protected:
    void SetUp() override {
        Batch::SetUp();
        folder.WriteSettings(std::string(kTemplate) + "OmetreImportades=1\n");
        destination.emplace(folder.Destino());
        held.emplace(*destination, [] { return true; });
    }
    // "Procesar", back once the batch waits for the destination.
    void StartWaiting(TfOrgPhoto& w) {
        w.Miro->trigger();
        ASSERT_TRUE(w.BatchRunning());
        ASSERT_SOON_EQ(w.prog1->text(),
                       U("La carpeta destino está en uso: esperando a otro proceso..."), 5000);
        EXPECT_TRUE(w.Estat->isVisible());
        EXPECT_FALSE(w.Miro->isEnabled());
    }
    std::optional<TFolder> destination;
    std::optional<TFolderLock> held;
};

TEST_F(BatchWaiting, GoesOnWhenTheDestinationIsFree) {
    auto w = Open();
    StartWaiting(*w);
    // The window still answers: a click on a listed picture previews it.
    QTest::mouseClick(w->Origenes->viewport(), Qt::LeftButton, {},
                      w->Origenes->visualItemRect(w->Origenes->item(1)).center());
    EXPECT_EQ(w->Marca->text(), "NIKON CORPORATION");
    held.reset();
    test::WaitForBatch(*w);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(test::Items(w->Destinos).size(), 3);
    ExpectCleanedUp(*w);
    w->close();
}

TEST_F(BatchWaiting, CancelStopsTheBatchsThread) {
    auto w = Open();
    StartWaiting(*w);
    QTest::mouseClick(w->Cancelar, Qt::LeftButton);
    test::WaitForBatch(*w);
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_TRUE(test::Presenter().Messages[0].startsWith(U("Proceso cancelado.\n0 copiadas")));
    EXPECT_TRUE(test::Presenter().Messages[0].endsWith(
        U("Quedan sin copiar en el origen: 3 archivos: Canon_40D.jpg, Nikon_D70.jpg, "
          "Pentax_K10D.jpg")));
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_TRUE(test::Items(w->Destinos).isEmpty());
    ExpectCleanedUp(*w);
    w->close();
}

TEST_F(BatchWaiting, ClosingWaitsForTheBatchThenCloses) {
    auto w = Open();
    StartWaiting(*w);
    w->close();
    EXPECT_TRUE(w->isVisible());
    test::WaitForBatch(*w);
    ASSERT_SOON(!w->isVisible(), 5000);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_EQ(TIniFile(folder.Ini()).ReadString("opcions", "carpetadesti", ""), folder.Destino());
}

// A window destroyed during a batch (the program ends) stops its thread
// first, whether it waits for the destination or for the window.
TEST_F(BatchWaiting, DestroyingTheWindowStopsTheBatch) {
    auto w = Open();
    StartWaiting(*w);
    w.reset();
    held.reset();
    // Nothing copied, nothing left, not even the wait cursor.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Destino()));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(seen.empty());
    folder.WriteSettings(kTemplate);
    // In the middle of a picture: destroyed from the event loop while the
    // batch goes on with the next.
    std::unique_ptr<TfOrgPhoto> running;
    running = Open([&running](TfOrgPhoto&, const std::string&) {
        QTimer::singleShot(0, [&running] { running.reset(); });
    });
    running->Miro->trigger();
    ASSERT_SOON(!running, 5000);
    EXPECT_GE(seen.size(), 1u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
}

// A picture that fails: the batch's question is asked on the window's
// thread while the batch waits for the answer.
TEST_F(Batch, QuestionOfTheBatchIsAskedOnTheWindowsThread) {
    test::WriteFileBytes(folder.Origen() + "/Kodak_fake.jpg", "no picture here");
    auto w = Open();
    bool onWindowThread = false, running = false;
    test::Presenter().Asking = [&] {
        onWindowThread = OnWindowThread();
        running = w->BatchRunning();
    };
    test::Presenter().Answers = {U("Omitir esta imagen y seguir")};
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Asked.size(), 1);
    EXPECT_TRUE(onWindowThread);
    EXPECT_TRUE(running);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(test::Items(w->Destinos).size(), 3);
    ExpectCleanedUp(*w);
    w->close();
}

} // namespace
