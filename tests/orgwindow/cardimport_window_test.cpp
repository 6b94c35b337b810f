// The configurator's "Importación" boxes store the card import keys, and the
// organizer window lists and processes a camera card as they say.
#include "qt_environment.h"

#include "configurator/nomarxiu.h"
#include "orgwindow/previewimage.h"
#include "platform/filedates.h"
#include "support/card_tree.h"
#include "support/media_builder.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
using ::testing::HasSubstr;

namespace {

// Reads the literal as UTF-8, so accented Spanish text compares equal to the QString a widget
// returns.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Nothing is carried between the configurator and the window but the ini file, so the listing and
// both batches depend on what the boxes wrote there. The second batch runs in the same window and
// counts on the copies of the first.
TEST(CardImportWindows, ConfiguratorBoxesStoreTheKeysAndTheOrganizerHonoursThem) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(std::string("Arxius_a_buscar=*.jpg\nnom_a_gravar=") + test::kCardTemplate +
                         "\n");
    test::MakeCard(folder.Origen());

    {
        // The scope destroys this configurator before the next one is built, so the second can
        // only know the ticks from the ini.
        TfNomArxiu config(folder.Ini());
        EXPECT_EQ(config.Importacion->title(), U("Importación"));
        for (QCheckBox* box : {config.Subcarpetas, config.Acompanantes, config.OmitirImportadas,
                               config.SeguirSiFalla}) {
            // A click toggles, so a box that began ticked would end up storing the opposite of
            // what is checked below.
            EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
            box->click();
        }
        config.GuardarConfiguracion->trigger();
    }
    // Read as raw text, so the key names themselves are pinned, whatever the configurator would
    // read back.
    const std::string ini = test::ReadFileBytes(folder.Ini());
    for (const char* key :
         {"Subcarpetes=1", "Acompanyants=1", "OmetreImportades=1", "SeguirSiFalla=1"})
        EXPECT_THAT(ini, HasSubstr(key));
    {
        // Opened again, the boxes show what was stored.
        TfNomArxiu config(folder.Ini());
        EXPECT_TRUE(config.Subcarpetas->isChecked());
        EXPECT_TRUE(config.SeguirSiFalla->isChecked());
        config.Salir->trigger();
    }

    // Opened only after the keys are stored. The listing shows two of them at work: names carry
    // their subfolder, and companions are not items of their own. The pattern *.jpg also takes in
    // .JPG.
    auto w = folder.OpenWindow();
    EXPECT_EQ(test::Items(w->Origenes),
              (QStringList{"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG",
                           "DCIM/101CANON/IMG_0101.JPG", "DCIM/101CANON/IMG_0102.JPG"}));
    // Only the lone video is left out: the RAW twins and the sidecar go along.
    EXPECT_EQ(w->NoListados->text(), U("1 archivo de la carpeta origen no está en la lista"));

    w->NuevoAutor->setText("Pere Vila");
    // The presenter keeps what earlier steps showed; emptied here, the counts below belong to this
    // batch alone.
    test::Presenter().Messages.clear();
    test::Presenter().Errors.clear();
    test::RunBatch(*w);
    // With SeguirSiFalla=1 the picture that fails is told in the end message and raises no error
    // of its own.
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    const std::string message = test::Presenter().Messages[0].toStdString();
    // The four listed pictures add up: 3 copied and 1 failed. The text stops after the failed
    // name's colon, leaving the reason's wording free.
    EXPECT_THAT(message, HasSubstr("Proceso terminado.\n3 copiadas (1 con número añadido), "
                                   "4 acompañantes copiados, 0 ya importadas (no copiadas "
                                   "de nuevo), 1 con error\n\nNo se pudieron copiar:\n"
                                   "DCIM/101CANON/IMG_0102.JPG: "));
    EXPECT_EQ(w->Destinos->count(), 7); // the JPEGs and their companions' copies
    // A companion takes the name given to its picture's copy and keeps its own extension.
    EXPECT_TRUE(std::filesystem::exists(folder.Destino() + "/" + test::kCardName2 + ".CR2"));

    // A second run finds every good picture already imported.
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    // The picture that failed does not count as imported, so it is tried and fails again: 3 + 1
    // are the same four.
    EXPECT_THAT(
        test::Presenter().Messages[0].toStdString(),
        HasSubstr("0 acompañantes copiados, 3 ya importadas (no copiadas de nuevo), 1 con error"));
    EXPECT_EQ(w->Destinos->count(), 7);
    test::Presenter().Messages.clear();
}

// Three files, three outcomes: a whole picture is copied, a truncated one is copied with a
// warning, and one that is no picture fails under a name holding ESC and BEL bytes.
TEST(CardImportWindows, EndMessageListsWarningsAndShowsControlCharactersOfNames) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}_{mot}\nSeguirSiFalla=1\n");
    const std::string whole = folder.Origen() + "/whole.jpg";
    test::MakeCardPicture(whole, test::kCardShot1, "");
    const std::string bytes = test::ReadFileBytes(whole);
    // The cut takes the end of the file and leaves its start intact. The picture must be longer
    // than 900 bytes: the subtraction is unsigned and would wrap, and nothing would be cut.
    test::WriteFileBytes(folder.Origen() + "/cut.jpg", bytes.substr(0, bytes.size() - 900));
    test::WriteFileBytes(folder.Origen() + "/x\x1b[2J\a.jpg", "not a picture");

    auto w = folder.OpenWindow();
    test::Presenter().Messages.clear();
    test::Presenter().Errors.clear();
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    const std::string message = test::Presenter().Messages[0].toStdString();
    // The doubled backslashes expect the escape as visible text: byte 0x1B appears as the four
    // characters \x1B, and \a as \x07.
    EXPECT_THAT(message, HasSubstr("No se pudieron copiar:\nx\\x1B[2J\\x07.jpg: "));
    EXPECT_THAT(message, HasSubstr("Avisos:\ncut.jpg: imagen incompleta"));
    EXPECT_EQ(message.find('\x1b'), std::string::npos);
    // The whole picture and the cut one; the file that is no picture leaves no copy.
    EXPECT_EQ(w->Destinos->count(), 2);

    // Without going on, the window asks at the picture ("Detener" stops
    // there): the question shows the name the same way.
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}_{mot}\n");
    test::Presenter().Messages.clear();
    test::Presenter().Asked.clear();
    // (The copies of the first run are in the destination: copy them again.)
    test::Presenter().Answers = {QString::fromUtf8("Copiarlas de nuevo"),
                                 QString::fromUtf8("Detener")};
    // The window was not reopened, so the batch itself has to pick up the rewritten settings. The
    // answers are used in order: the first for the copies already made, the second for the bad
    // picture.
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Asked.size(), 2);
    EXPECT_THAT(test::Presenter().Asked[1].toStdString(), HasSubstr("x\\x1B[2J\\x07.jpg"));
    EXPECT_EQ(test::Presenter().Asked[1].toStdString().find('\x1b'), std::string::npos);
    // Stopping at the question is the user's choice and is not reported as an error.
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    test::Presenter().Messages.clear();
    test::Presenter().Errors.clear();
}

} // namespace

namespace {

// With TotsElsArxius=1 files outside the *.jpg pattern are listed as well: here a RAW with its own
// capture time and a video with none.
TEST(CardImportWindows, EveryCameraFileIsListedPreviewedNamedAndCopied) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(
        "Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\nTotsElsArxius=1\n");
    test::MakeCardPicture(folder.Origen() + "/IMG_0001.JPG", test::kCardShot1, "shot 1");
    const std::string preview = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    // The RAW says 2019 while the sample used as its preview was taken in 2008, so the name
    // expected below shows which of the two times is read.
    test::WriteFileBytes(
        folder.Origen() + "/IMG_0005.CR2",
        test::TiffRaw({"Canon", "Canon EOS R", "2019:07:14 18:30:05", "", ""}, false, 42, preview));
    test::WriteFileBytes(folder.Origen() + "/MVI_0011.AVI", "a video of no known kind");
    // Set after the write, which would otherwise leave the time of the test run as the
    // modification date.
    SetFileDate(folder.Origen() + "/MVI_0011.AVI", EncodeDateTime(2015, 6, 7, 8, 9, 10, 0));

    auto w = folder.OpenWindow();
    EXPECT_EQ(test::Items(w->Origenes),
              (QStringList{"IMG_0001.JPG", "IMG_0005.CR2", "MVI_0011.AVI"}));
    w->Origenes->setCurrentRow(1);
    // The template ends in .jpg, yet the copy keeps the file's own extension.
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20190714_183005.CR2"));
    EXPECT_EQ(w->Marca->text(), "Canon");
    // The RAW's own preview is shown.
    EXPECT_FALSE(w->Image1->Picture().isNull()) << w->Image1->Problem().toStdString();
    w->Origenes->setCurrentRow(2);
    // With no capture time to read, the file date 2015-06-07 08:09:10 fills the template and gives
    // 20150607_080910.
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20150607_080910.AVI"));
    EXPECT_THAT(w->Image1->Problem().toStdString(), HasSubstr("otro archivo\nMVI_0011.AVI\n"));
    EXPECT_THAT(w->Image1->Problem().toStdString(), HasSubstr("(fecha del archivo)"));

    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    const std::string message = test::Presenter().Messages[0].toStdString();
    // The 2 copied as they are belong to the 3: one JPEG, the RAW and the video.
    EXPECT_THAT(message, HasSubstr("3 copiadas (0 con número añadido, 2 archivos de la cámara "
                                   "copiados tal cual)"));
    EXPECT_THAT(message, HasSubstr("1 archivo sin hora de captura legible, nombrado por su "
                                   "fecha de modificación: MVI_0011.AVI"));
    // Compared byte for byte: the RAW's copy gets a new name and no change inside.
    EXPECT_EQ(test::ReadFileBytes(folder.Destino() + "/20190714_183005.CR2"),
              test::ReadFileBytes(folder.Origen() + "/IMG_0005.CR2"));
    test::Presenter().Messages.clear();
}

} // namespace
