// How often the window opens a picture: once per click, and once per picture
// of a batch (the batch's own read), whatever the preview and the copy's
// name need of it. Counted by the kernel (inotify), every opener included.
#include "qt_environment.h"

#include "orgwindow/previewimage.h"
#include "platform/filedates.h"
#include "support/folder_helpers.h"
#include "support/media_builder.h"
#include "support/open_counter.h"
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

using namespace lumbrel;
using test::TOpenCounter;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

void ClickItem(QListWidget* list, int row) {
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

TEST(WindowOpens, AClickReadsThePictureOnce) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    TOpenCounter counter(folder.Origen());
    ASSERT_TRUE(counter.Ready());

    ClickItem(w->Origenes, 1);
    // Shown, and the copy's name told: all from the one read.
    EXPECT_EQ(w->Camara->text(), "NIKON D70");
    EXPECT_FALSE(w->Image1->Picture().isNull());
    EXPECT_TRUE(w->NombreDestino->text().startsWith(QString::fromUtf8("Se copiará como: ")));
    EXPECT_EQ(counter.Take()["Nikon_D70.jpg"], 1);

    // What the copy gets changes, not the picture: its name is told again unread.
    w->NuevoAutor->setText(QStringLiteral("Anna"));
    EXPECT_TRUE(w->NombreDestino->text().startsWith(QString::fromUtf8("Se copiará como: ")));
    EXPECT_EQ(counter.Take()["Nikon_D70.jpg"], 0);

    // Clicked again, it is read again: it may have changed meanwhile.
    ClickItem(w->Origenes, 0);
    ClickItem(w->Origenes, 1);
    const std::map<std::string, int> opens = counter.Take();
    EXPECT_EQ(opens.at("Canon_40D.jpg"), 1);
    EXPECT_EQ(opens.at("Nikon_D70.jpg"), 1);
    w->close();
}

TEST(WindowOpens, ABatchReadsEachPictureOnce) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    TOpenCounter counter(folder.Origen());
    ASSERT_TRUE(counter.Ready());
    test::RunBatch(*w);
    const std::map<std::string, int> opens = counter.Take();
    // After the batch the first picture is selected and previewed again (a
    // click's read); the second is read by the batch alone.
    EXPECT_EQ(opens.at("Nikon_D70.jpg"), 1);
    EXPECT_EQ(opens.at("Canon_40D.jpg"), 2);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{QString::fromUtf8(
                  "Proceso terminado.\n2 copiadas (0 con número añadido), 0 omitidas.")});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    w->close();
}

// Waits for the helper's picture (its own time limit is 15 s).
void WaitForMedia(const TPreviewImage* image) {
    EXPECT_TRUE(QTest::qWaitFor([image] { return !image->MediaPending(); }, 30000));
}

constexpr char kCameraFiles[] =
    "Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\nTotsElsArxius=1\n";

// A RAW whose embedded preview is a sample JPEG.
void WriteRaw(const std::string& path) {
    const std::string preview = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    test::WriteFileBytes(
        path,
        test::TiffRaw({"Canon", "Canon EOS R", "2019:07:14 18:30:05", "", ""}, false, 42, preview));
}

void CopyData(const std::string& data, const std::string& path) {
    std::filesystem::copy_file(test::DataFile(data), path);
}

TEST(WindowOpens, AClickReadsACameraFileOnce) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(kCameraFiles);
    const std::string origen = folder.Origen();
    CopyData("thumbnails/IMG_5195.HEIC", origen + "/IMG_0003.HEIC");
    CopyData("samples/Nikon_D70.jpg", origen + "/IMG_0004.JPE");
    WriteRaw(origen + "/IMG_0005.CR2");
    CopyData("thumbnails/seconds.mp4", origen + "/MVI_0006.MP4");
    test::WriteFileBytes(origen + "/NOTES.TXT", "a file of no known kind");
    SetFileDate(origen + "/NOTES.TXT", EncodeDateTime(2015, 6, 7, 8, 9, 10, 0));
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes), (QStringList{"IMG_0003.HEIC", "IMG_0004.JPE",
                                                     "IMG_0005.CR2", "MVI_0006.MP4", "NOTES.TXT"}));
    TOpenCounter counter(origen);
    ASSERT_TRUE(counter.Ready());
    struct TCase {
        const char* Name;
        bool Picture;
        // The thumbnail helper decodes HEIF and movie pictures in a process
        // of its own, which opens the file itself: inotify counts that open
        // too, without saying whose it is.
        int HelperOpens;
    };
    const TCase cases[] = {{"IMG_0003.HEIC", true, 1},
                           {"IMG_0004.JPE", true, 0},
                           {"IMG_0005.CR2", true, 0},
                           {"MVI_0006.MP4", true, 1},
                           {"NOTES.TXT", false, 0}};
    for (int row = 0; row < 5; ++row) {
        const TCase& c = cases[row];
        SCOPED_TRACE(c.Name);
        ClickItem(w->Origenes, row);
        WaitForMedia(w->Image1);
        // Shown, and the copy's name told: the RAW's preview, the JPEG's
        // picture and the name from the one read.
        EXPECT_EQ(!w->Image1->Picture().isNull(), c.Picture) << w->Image1->Problem().toStdString();
        EXPECT_TRUE(w->NombreDestino->text().startsWith(QString::fromUtf8("Se copiará como: 20")));
        EXPECT_EQ(counter.Take()[c.Name], 1 + c.HelperOpens);
    }
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20150607_080910.TXT"));
    // What the copy gets changes, not the file: its name is told again unread.
    ClickItem(w->Origenes, 2);
    EXPECT_EQ(w->Marca->text(), "Canon");
    counter.Take();
    w->NuevoAutor->setText(QStringLiteral("Anna"));
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20190714_183005.CR2"));
    EXPECT_EQ(counter.Take()["IMG_0005.CR2"], 0);
    w->close();
}

TEST(WindowOpens, ABatchReadsEachCameraFileOnce) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(kCameraFiles);
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    WriteRaw(folder.Origen() + "/IMG_0005.CR2");
    CopyData("thumbnails/seconds.mp4", folder.Origen() + "/MVI_0006.MP4");
    auto w = folder.OpenWindow();
    TOpenCounter counter(folder.Origen());
    ASSERT_TRUE(counter.Ready());
    test::RunBatch(*w);
    const std::map<std::string, int> opens = counter.Take();
    // The camera files are read by the batch alone (the preview shows what
    // it read); the JPEG is previewed again after it, a click's read.
    EXPECT_EQ(opens.at("IMG_0005.CR2"), 1);
    EXPECT_EQ(opens.at("MVI_0006.MP4"), 1);
    EXPECT_EQ(opens.at("Canon_40D.jpg"), 2);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_TRUE(test::Presenter().Messages.join("").startsWith("Proceso terminado.\n3 copiadas"))
        << test::Presenter().Messages.join("").toStdString();
    test::Presenter().Messages.clear();
    w->close();
}

// With "Omitir ya importadas": the hint that a copy is there already is
// found from what the click read, for a JPEG and a camera file alike, as the
// batch would find it.
TEST(WindowOpens, TheImportedHintReadsNothingMore) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(std::string(kCameraFiles) + "OmetreImportades=1\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    WriteRaw(folder.Origen() + "/IMG_0005.CR2");
    CopyData("thumbnails/seconds.mp4", folder.Origen() + "/MVI_0006.MP4");
    {
        // Imported by a window of its own: what a batch writes into the
        // settings file makes the next window look again, at its own time.
        auto first = folder.OpenWindow();
        test::RunBatch(*first);
        test::Presenter().Messages.clear();
        ASSERT_TRUE(test::Presenter().Errors.isEmpty());
        first->close();
    }
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Items(w->Origenes),
              (QStringList{"Canon_40D.jpg", "IMG_0005.CR2", "MVI_0006.MP4"}));
    // The listing marks every one as in the destination; then nothing more
    // reads them in the background.
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return w->Origenes->item(row)->toolTip() == U("Ya está en el destino"); }, 5000))
            << row;
    TOpenCounter counter(folder.Origen());
    ASSERT_TRUE(counter.Ready());
    const std::pair<const char*, int> files[] = {
        {"Canon_40D.jpg", 0}, {"IMG_0005.CR2", 0}, {"MVI_0006.MP4", 1}};
    for (int row = 2; row >= 0; --row) {
        const auto& [name, helperOpens] = files[row];
        SCOPED_TRACE(name);
        ClickItem(w->Origenes, row);
        WaitForMedia(w->Image1);
        EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: ya importada: se omitirá"));
        EXPECT_EQ(counter.Take()[name], 1 + helperOpens);
    }
    // What the copy gets changes: the JPEG is compared again from memory.
    w->NuevoAutor->setText(QStringLiteral("Anna"));
    EXPECT_EQ(counter.Take()["Canon_40D.jpg"], 0);
    // The RAW's copy is looked for under its name, and its bytes read to
    // compare: a name changed by the author finds none and reads nothing.
    ClickItem(w->Origenes, 1);
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: ya importada: se omitirá"));
    counter.Take();
    w->NuevoAutor->setText(QStringLiteral("Berta"));
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: ya importada: se omitirá"));
    EXPECT_EQ(counter.Take()["IMG_0005.CR2"], 1);
    w->close();
}

// A JPEG the mask does not list is copied as it is, named as every camera
// file is: the name told from the click's read is the one the batch gives.
TEST(WindowOpens, AJpegCopiedAsItIsIsNamedAsTheBatchNamesIt) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(
        "Arxius_a_buscar=*.jpg\nnom_a_gravar={Autor}_{yyyy}.jpg\nTotsElsArxius=1\n");
    // It names its own author, whom nothing is written into it for.
    CopyData("samples/Pentax_K10D.jpg", folder.Origen() + "/IMGP0001.JPE");
    auto w = folder.OpenWindow();
    ClickItem(w->Origenes, 0);
    const QString told = w->NombreDestino->text();
    test::RunBatch(*w);
    test::Presenter().Messages.clear();
    const std::vector<std::string> copies = test::Listing(folder.Destino());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(told, U("Se copiará como: ") + QString::fromStdString(copies[0]));
    w->close();
}

// A picture the decoder cannot check, in the mask, with every camera file:
// the window's batch copies it as it is, under its own extension (its
// preview shows the file, never its pixels, which would refuse it). The name
// told is the one it gets, and once it is there the hint says it is skipped.
TEST(WindowOpens, AnUncheckedPictureIsNamedAndFoundAsTheBatchCopiesIt) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(std::string(kCameraFiles) + "OmetreImportades=1\n");
    CopyData("cameras/height_in_dnl.jpg", folder.Origen() + "/IMG_0001.JPG");
    auto w = folder.OpenWindow();
    ClickItem(w->Origenes, 0);
    const QString told = w->NombreDestino->text();
    test::RunBatch(*w);
    const std::vector<std::string> copies = test::Listing(folder.Destino());
    ASSERT_EQ(copies.size(), 1u) << test::Presenter().Messages.join("\n").toStdString();
    EXPECT_EQ(told, U("Se copiará como: ") + QString::fromStdString(copies[0]));
    ClickItem(w->Origenes, 0);
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: ya importada: se omitirá"));
    w->close();
}

} // namespace
