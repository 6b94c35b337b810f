// The organizer window: layout, start, the two lists and the preview, the
// author field, camera registration, the folder choosers, Ctrl+D, closing.
#include "qt_environment.h"

#include "exifdata.h"
#include "organizer/cameratable.h"
#include "organizer/settings.h"
#include "orgwindow/capturetext.h"
#include "orgwindow/previewimage.h"
#include "orgwindow/thumbnailgrid.h"
#include "platform/dirlist.h"
#include "platform/filedates.h"
#include "platform/inifile.h"
#include "support/camera_keys.h"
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
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace lumbrel;

namespace {

// Gives a source picture its own author, as a camera set to one would.
void SetPictureAuthor(const std::string& path, const std::u16string& author) {
    TExifData metadata;
    metadata.ReadFromJpegFile(path);
    metadata.SetAuthor(author);
    metadata.MergeIntoJpegFile(path);
}

QString U(const char* s) {
    return QString::fromUtf8(s);
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

void ClickItem(QListWidget* list, int row) {
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// The capture text of a picture without metadata: its file's time.
QString FileTimeText(const std::string& path) {
    TDateTime age = 0;
    EXPECT_TRUE(TryFileAge(path, age));
    return FormatCaptureTime(age);
}

// The capture text of a picture dated by its metadata.
QString CaptureText(int year, int month, int day, int hour, int minute, int second) {
    return FormatCaptureTime(EncodeDateTime(year, month, day, hour, minute, second, 0));
}
const QString kCanon40D = CaptureText(2008, 5, 30, 15, 56, 1);
const QString kNikonD70 = CaptureText(2008, 3, 15, 9, 52, 1);

void SetFileTime(const std::string& path, int year) {
    SetFileDate(path, EncodeDateTime(year, 6, 15, 10, 20, 30, 0));
}

std::string ReadIni(const std::string& ini, const char* key) {
    return TIniFile(ini).ReadString("opcions", key, "<none>");
}

TEST(Window, HasTheDescribedLayout) {
    test::TOrganizerFolder folder;
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->windowTitle(), U("Organizador fotográfico"));
    EXPECT_EQ(w->size(), QSize(636, 487));
    EXPECT_EQ(w->minimumSize(), QSize(600, 400));
    EXPECT_EQ(w->findChild<QWidget*>("ParteDerecha")->width(), 296);

    struct TExpectedAction {
        QAction* action;
        const char *text, *toolTip, *statusTip;
        QToolButton* button;
    };
    const TExpectedAction actions[] = {
        {w->Miro, "Procesar", "Procesa archivos y los guarda en la carpeta destino",
         "Procesa archivos y los guarda en la carpeta destino", w->BotonProcesar},
        {w->AbroORigen, "", "Buscar carpeta origen imágenes", "Buscar carpeta origen imágenes",
         w->BotonOrigen},
        {w->AbroDestino, "", "Buscar carpeta destino imágenes",
         "Buscar carpeta destino imágenes. [Ctrl]+[D] Abre la misma carpeta que de origen.",
         w->BotonDestino},
        {w->Salir, "Salir", "Cierra la aplicación", "Cierra la aplicación", w->BotonSalir},
        {w->GraboAutor, "", "Graba autor en configuración.",
         "Graba autor en configuración para el modelo de cámara reseñada en la fotografía "
         "mostrada.",
         w->BotonGraboAutor},
        {w->MismoDestino, "MismoDestino", "MismoDestino", "", nullptr},
    };
    for (const TExpectedAction& e : actions) {
        SCOPED_TRACE(e.action->objectName().toStdString());
        EXPECT_EQ(e.action->text(), U(e.text));
        EXPECT_EQ(e.action->toolTip(), U(e.toolTip));
        EXPECT_EQ(e.action->statusTip(), U(e.statusTip));
        if (e.button) {
            EXPECT_EQ(e.button->defaultAction(), e.action);
        }
    }
    EXPECT_EQ(w->MismoDestino->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_FALSE(w->GraboAutor->isEnabled());
    EXPECT_FALSE(w->BotonOrigen->icon().isNull());
    EXPECT_FALSE(w->BotonDestino->icon().isNull());

    EXPECT_EQ(w->NuevoAutor->toolTip(), U("Autor de las imágenes"));
    EXPECT_EQ(w->ReemplazarAutor->text(), U("Reemplazar autor"));
    EXPECT_EQ(w->ReemplazarAutor->toolTip(),
              U("Reemplaza el autor de la imagen (incluso el autor preestablecido)."));
    for (const char* heading : {"TituloOrigen", "TituloDestino", "TituloAutor", "EtiquetaAutor",
                                "EtiquetaMarca", "EtiquetaModelo"})
        EXPECT_TRUE(w->findChild<QLabel*>(heading)->font().bold()) << heading;
    QStringList captions;
    for (const char* name : {"TituloOrigen", "TituloDestino", "TituloAutor", "EtiquetaAutor",
                             "EtiquetaMarca", "EtiquetaModelo"})
        captions << w->findChild<QLabel*>(name)->text();
    EXPECT_EQ(captions,
              (QStringList{U("Origen de las imágenes"), U("Destino de las imágenes"),
                           U("Autor de las imágenes"), "Autor:", U("Cámara de:"), "Modelo:"}));
    EXPECT_EQ(w->PanelVista->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(w->Destinos->palette().color(QPalette::Base),
              w->Destinos->palette().color(QPalette::ToolTipBase));
    EXPECT_TRUE(w->Estat->isHidden());
    EXPECT_FALSE(w->Image1->isHidden());
    EXPECT_EQ(w->prog1->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w->Cancelar->text(), "Cancelar");
    EXPECT_TRUE(w->statusBar()->font().bold());
    EXPECT_EQ(w->statusBar()->palette().color(QPalette::WindowText), QColor(Qt::blue));

    // Every control answers to its member's name.
    const std::pair<const char*, QObject*> named[] = {
        {"Miro", w->Miro},
        {"AbroORigen", w->AbroORigen},
        {"AbroDestino", w->AbroDestino},
        {"Salir", w->Salir},
        {"GraboAutor", w->GraboAutor},
        {"MismoDestino", w->MismoDestino},
        {"Origen", w->Origen},
        {"Origenes", w->Origenes},
        {"Desti", w->Desti},
        {"Destinos", w->Destinos},
        {"NuevoAutor", w->NuevoAutor},
        {"ReemplazarAutor", w->ReemplazarAutor},
        {"ElAuthor", w->ElAuthor},
        {"Marca", w->Marca},
        {"Camara", w->Camara},
        {"Captura", w->Captura},
        {"Image1", w->Image1},
        {"NombreDestino", w->NombreDestino},
        {"Estat", w->Estat},
        {"Progres", w->Progres},
        {"prog1", w->prog1},
        {"Cancelar", w->Cancelar},
    };
    for (const auto& [name, object] : named)
        EXPECT_EQ(w->findChild<QObject*>(name), object) << name;

    // The window never grows past its client size for a long folder path.
    w->AbroORigenAccept(std::string(300, 'x'));
    EXPECT_EQ(w->size(), QSize(636, 487));
    // The long hint under the mouse shows in the status bar.
    QTest::mouseMove(w->BotonDestino);
    ASSERT_SOON_EQ(w->statusBar()->currentMessage(), w->AbroDestino->statusTip(), 5000);
    w->close();
}

// A first start (no settings file beside the program, none saved per user)
// shows the user's pictures folder, else the home folder; never the
// program's own folder. The settings are then the per-user file.
TEST(Window, FirstStartShowsThePicturesFolderAndNoDestination) {
    test::TOrganizerFolder folder;
    folder.CopySamples(folder.Path(), {"Nikon_D70.jpg"});
    std::filesystem::remove(folder.Ini());
    const QByteArray oldHome = qgetenv("HOME");
    const std::string home = folder / "home";
    std::filesystem::create_directories(home + "/Pictures");
    folder.CopySamples(home + "/Pictures", {"Nikon_D70.jpg", "Canon_40D.jpg"});
    test::WriteFileBytes(home + "/Pictures/notes.txt", "not listed");
    qputenv("HOME", QByteArray::fromStdString(home));
    const std::string userIni = UserSettingsPath(ProcessSettingsEnvironment());
    std::filesystem::remove(userIni);
    for (const bool withPictures : {true, false}) {
        SCOPED_TRACE(withPictures ? "Pictures" : "home only");
        if (!withPictures) std::filesystem::remove_all(home + "/Pictures");
        const std::string start = withPictures ? home + "/Pictures" : home;
        auto w = folder.OpenWindow();
        EXPECT_EQ(StartFolder(), start);
        EXPECT_EQ(w->IniPath(), userIni);
        EXPECT_EQ(w->Origen->text().toStdString(), start);
        // The destination waits to be chosen: a library copied into itself otherwise.
        EXPECT_EQ(w->Desti->text().toStdString(), "");
        EXPECT_EQ(w->FileMask(), "*.jpg;*.jpeg");
        if (withPictures) {
            EXPECT_EQ(test::Items(w->Origenes), (QStringList{"Canon_40D.jpg", "Nikon_D70.jpg"}));
            EXPECT_TRUE(test::Items(w->Destinos).isEmpty());
            // The first source picture is previewed and selected.
            EXPECT_TRUE(w->Origenes->item(0)->isSelected());
            EXPECT_EQ(w->Camara->text(), "Canon EOS 40D");
            EXPECT_EQ(w->Captura->text(), kCanon40D);
        } else {
            EXPECT_TRUE(test::Items(w->Origenes).isEmpty());
        }
        EXPECT_EQ(w->BusyCount(), 0);
        EXPECT_TRUE(test::Presenter().Errors.isEmpty());
        w->close();
        // Nothing beside the program; the folders go to the per-user file.
        EXPECT_FALSE(std::filesystem::exists(folder.Ini()));
        EXPECT_FALSE(std::filesystem::exists(folder.Table()));
        EXPECT_EQ(ReadIni(userIni, "CarpetaOrigen"), start);
        std::filesystem::remove(userIni);
    }
    qputenv("HOME", oldHome);
}

// The windows carry their own icon and desktop file name, so a dock ties
// them to their menu entries.
TEST(Window, HasItsIconAndDesktopFileName) {
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.lumbrel.Lumbrel");
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    EXPECT_EQ(QGuiApplication::windowIcon().availableSizes().size(), 2);
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    auto w = folder.OpenWindow();
    EXPECT_FALSE(w->windowIcon().isNull());
}

TEST(Window, MissingSourceFolderListsTheRoot) {
    test::TOrganizerFolder folder;
    test::WriteFileBytes(folder.Ini(), "[opcions]\nCarpetaOrigen=" + folder.Path() +
                                           "/gone\nCarpetaDesti=" + folder.Destino() +
                                           "\nArxius_a_buscar=*\n");
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->Origen->text(), "");
    EXPECT_EQ(w->Desti->text(), Q(folder.Destino()));
    std::vector<std::string> root;
    FindFiles("/", "*", root);
    QStringList expected;
    for (const std::string& name : root)
        expected << Q(name);
    EXPECT_EQ(test::Items(w->Origenes), expected);
    // Whatever the root holds is no picture: any error came from its preview.
    test::Presenter().Errors.clear();
    w->close();
    EXPECT_EQ(ReadIni(folder.Ini(), "CarpetaOrigen"), "");
}

TEST(Window, ClickingOneListClearsTheOtherAndPreviews) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    // No capture time in its metadata: its file's time shows.
    folder.CopySamples(folder.Destino(), {"PaintTool_sample.jpg"});
    SetFileTime(folder.Destino() + "/PaintTool_sample.jpg", 2003);
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->Captura->text(), kCanon40D);

    ClickItem(w->Destinos, 0);
    EXPECT_TRUE(w->Destinos->item(0)->isSelected());
    EXPECT_TRUE(w->Origenes->selectedItems().isEmpty());
    EXPECT_EQ(w->Captura->text(), FileTimeText(folder.Destino() + "/PaintTool_sample.jpg"));
    EXPECT_EQ(w->Marca->text(), "");

    ClickItem(w->Origenes, 1);
    EXPECT_TRUE(w->Origenes->item(1)->isSelected());
    EXPECT_TRUE(w->Destinos->selectedItems().isEmpty());
    EXPECT_EQ(w->Captura->text(), kNikonD70);
    EXPECT_EQ(w->Marca->text(), "NIKON CORPORATION");
    EXPECT_EQ(w->Camara->text(), "NIKON D70");

    // Moving with the keys previews as well.
    w->Origenes->setFocus();
    QTest::keyClick(w->Origenes, Qt::Key_Up);
    EXPECT_EQ(w->Captura->text(), kCanon40D);
    EXPECT_EQ(w->BusyCount(), 0);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    w->close();
}

// Values that look like markup are shown as they stand.
TEST(Window, PictureValuesAreShownAsText) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    SetPictureAuthor(folder.Origen() + "/Canon_40D.jpg", u"<b>Marta</b> <img src=x>");
    auto w = folder.OpenWindow();
    const QString author = "<b>Marta</b> <img src=x>";
    EXPECT_EQ(w->ElAuthor->text(), author);
    // Read as markup it would draw a short bold word.
    EXPECT_GE(w->ElAuthor->sizeHint().width(),
              w->ElAuthor->fontMetrics().horizontalAdvance(author));
    w->close();
}

// A picture that cannot be shown: nothing of the previous picture stays on
// screen, and the preview area says which file and why; no box, since
// browsing asked for nothing.
TEST(Window, PreviewFailureClearsTheValuesAndSaysWhy) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    test::WriteFileBytes(folder.Origen() + "/zz_text.jpg", "no picture");
    auto w = folder.OpenWindow();
    ASSERT_FALSE(w->Marca->text().isEmpty());
    ClickItem(w->Origenes, 1);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    for (QLabel* label : {w->Marca, w->Camara, w->ElAuthor, w->Captura})
        EXPECT_EQ(label->text(), "") << label->objectName().toStdString();
    EXPECT_TRUE(w->Image1->Picture().isNull());
    EXPECT_TRUE(w->Image1->Problem().contains("zz_text.jpg"));
    EXPECT_TRUE(
        w->Image1->Problem().contains(U("La imagen no es un JPEG válido (cabecera dañada)")));
    EXPECT_EQ(w->BusyCount(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The next good picture shows again.
    ClickItem(w->Origenes, 0);
    EXPECT_EQ(w->Marca->text(), "Canon");
    EXPECT_FALSE(w->Image1->Picture().isNull());
    EXPECT_TRUE(w->Image1->Problem().isEmpty());
    // Nor with the keys, each time the bad picture comes up.
    w->Origenes->setFocus();
    QTest::keyClick(w->Origenes, Qt::Key_Down);
    QTest::keyClick(w->Origenes, Qt::Key_Up);
    QTest::keyClick(w->Origenes, Qt::Key_Down);
    EXPECT_TRUE(w->Image1->Problem().contains("zz_text.jpg"));
    // A destination picture likewise.
    test::WriteFileBytes(folder.Destino() + "/bad.jpg", "no picture");
    w->AbroDestinoAccept(folder.Destino());
    EXPECT_TRUE(w->Image1->Problem().contains("bad.jpg"));
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    w->close();
}

// A first source file that is no picture is said in the panel, with no box
// before the window; the start goes on and the table is open, so
// "Procesar" works.
TEST(Window, FailedFirstPreviewStillOpensTheTable) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 40D", "Anna Puig", "AP"}});
    test::WriteFileBytes(folder.Origen() + "/a.jpg", "no picture");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    auto w = folder.OpenWindow();
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_TRUE(w->Image1->Problem().contains("a.jpg"));
    EXPECT_TRUE(
        w->Image1->Problem().contains(U("La imagen no es un JPEG válido (cabecera dañada)")));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->Cams().Active());
    EXPECT_EQ(w->Cams().RecordCount(), 1);
    EXPECT_EQ(w->BusyCount(), 0);
    // Without the bad picture the batch runs with the table.
    std::filesystem::remove(folder.Origen() + "/a.jpg");
    w->AbroORigenAccept(folder.Origen());
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_EQ(std::filesystem::exists(folder.Destino() + "/20080530_155601_AP.jpg"), true);
    w->close();
    EXPECT_FALSE(w->isVisible());
}

TEST(Window, TypingAnAuthorTicksTheBoxAndEnablesRegistration) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    auto w = folder.OpenWindow();
    QTest::keyClicks(w->NuevoAutor, "Pere");
    EXPECT_TRUE(w->ReemplazarAutor->isChecked());
    EXPECT_TRUE(w->GraboAutor->isEnabled());
    EXPECT_TRUE(w->BotonGraboAutor->isEnabled());
    // The user may clear the box while the field holds text.
    w->ReemplazarAutor->setChecked(false);
    QTest::keyClick(w->NuevoAutor, Qt::Key_A);
    EXPECT_TRUE(w->ReemplazarAutor->isChecked());
    w->NuevoAutor->selectAll();
    QTest::keyClick(w->NuevoAutor, Qt::Key_Backspace);
    EXPECT_FALSE(w->ReemplazarAutor->isChecked());
    EXPECT_FALSE(w->GraboAutor->isEnabled());
    EXPECT_EQ(w->NombreDestino->text(), "");
    w->close();
}

TEST(Window, RegistersTheShownCamera) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 5D", "Anna Puig", "Anna"}});
    // The first item has no camera; the others are the cameras to register.
    folder.CopySamples(folder.Origen(), {"PaintTool_sample.jpg"});
    std::filesystem::rename(folder.Origen() + "/PaintTool_sample.jpg", folder.Origen() + "/0.jpg");
    const std::string sample = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    const auto picture = [&](const char* name, const char* make, const char* model) {
        test::WriteFileBytes(folder.Origen() + "/" + name,
                             test::WithCamera(sample, {name, make, model, ""}));
    };
    picture("1.jpg", "NIKON CORPORATION", "NIKON D90");
    picture("2.jpg", "CANON", "Canon EOS 5D");
    picture("3.jpg", "SONY", "DSC-RX100");
    auto w = folder.OpenWindow();
    w->NuevoAutor->setText("Pere Vila");

    // No camera on screen: nothing to register.
    w->GraboAutor->trigger();
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("La imagen seleccionada no contiene información sobre la cámara que "
                            "la capturó, por lo que no puede guardar el autor relacionado a "
                            "ninguna cámara.")});

    ClickItem(w->Origenes, 1);
    w->GraboAutor->trigger();
    ASSERT_EQ(w->Cams().RecordCount(), 2);
    EXPECT_EQ(w->Cams().Record(1), (TCameraRow{"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere"}));
    EXPECT_EQ(test::Presenter().Messages.size(), 1);

    // Keys differing only in case are the same camera.
    ClickItem(w->Origenes, 2);
    w->GraboAutor->trigger();
    EXPECT_EQ(test::Presenter().Messages.last(), U("Esta cámara ya está registrada."));
    EXPECT_EQ(w->Cams().RecordCount(), 2);

    // A name without a blank gives no pseudonym.
    ClickItem(w->Origenes, 3);
    w->NuevoAutor->setText("Pere");
    QTest::mouseClick(w->BotonGraboAutor, Qt::LeftButton);
    EXPECT_EQ(w->Cams().Record(2), (TCameraRow{"SONYDSC-RX100", "Pere", ""}));
    EXPECT_EQ(w->BusyCount(), 0);

    // The rows reach the file when the window closes.
    EXPECT_EQ(ReadCameraFile(folder.Table()).size(), 1u);
    w->close();
    EXPECT_EQ(ReadCameraFile(folder.Table()),
              (std::vector<TCameraRow>{{"CanonCanon EOS 5D", "Anna Puig", "Anna"},
                                       {"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere"},
                                       {"SONYDSC-RX100", "Pere", ""}}));
}

// The camera key is the shown picture's make and model, as the engine reads them.
TEST(Window, RegistersTheCameraOfARealPicture) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    ASSERT_EQ(w->Marca->text(), "NIKON CORPORATION");
    QTest::keyClicks(w->NuevoAutor, "Pere Vila");
    QTest::mouseClick(w->BotonGraboAutor, Qt::LeftButton);
    ASSERT_EQ(w->Cams().RecordCount(), 1);
    EXPECT_EQ(w->Cams().Record(0), (TCameraRow{"NIKON CORPORATIONNIKON D70", "Pere Vila", "Pere"}));
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    w->close();
    EXPECT_EQ(ReadCameraFile(folder.Table()),
              (std::vector<TCameraRow>{{"NIKON CORPORATIONNIKON D70", "Pere Vila", "Pere"}}));
}

// Under the preview: the name the selected source picture's copy would get.
TEST(Window, TargetNameFollowsTheAuthorField) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{mot}_{autor}.jpg\n");
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 40D", "Anna Puig", "Anna"}});
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    folder.CopySamples(folder.Destino(), {"Pentax_K10D.jpg"});
    SetPictureAuthor(folder.Origen() + "/Canon_40D.jpg", u"Marta Roca");
    auto w = folder.OpenWindow();
    const auto shown = [&] { return w->NombreDestino->text(); };
    // The picture's own author, the table's pseudonym for its camera.
    EXPECT_EQ(shown(), U("Se copiará como: 20080530_Anna_Marta Roca.jpg"));
    QTest::keyClicks(w->NuevoAutor, "Pere Vila");
    EXPECT_EQ(shown(), U("Se copiará como: 20080530_Pere_Pere Vila.jpg"));
    // The box cleared: the picture keeps its author.
    w->ReemplazarAutor->setChecked(false);
    EXPECT_EQ(shown(), U("Se copiará como: 20080530_Anna_Marta Roca.jpg"));
    // A picture without an author takes the typed one.
    ClickItem(w->Origenes, 1);
    EXPECT_EQ(shown(), U("Se copiará como: 20080315_Pere_Pere Vila.jpg"));
    // A destination picture is not copied.
    ClickItem(w->Destinos, 0);
    EXPECT_EQ(shown(), "");
    ClickItem(w->Origenes, 0);
    EXPECT_FALSE(shown().isEmpty());
    // A source folder without pictures: the picture still shown is no source.
    std::filesystem::create_directory(folder / "vacia");
    w->AbroORigenAccept(folder / "vacia");
    EXPECT_EQ(shown(), "");
    // Without a template the configurator's default names the copy.
    folder.WriteSettings();
    w->AbroORigenAccept(folder.Origen());
    EXPECT_EQ(w->Marca->text(), "Canon");
    EXPECT_EQ(shown(), U("Se copiará como: 20080530_155601_Anna.jpg"));
    // A taken name shows the number the copy would really get.
    test::WriteFileBytes(folder.Destino() + "/20080530_155601_Anna.jpg", "taken");
    test::WriteFileBytes(folder.Destino() + "/20080530_155601_Anna(1).jpg", "taken");
    ClickItem(w->Origenes, 0);
    EXPECT_EQ(shown(), U("Se copiará como: 20080530_155601_Anna(2).jpg"));
    w->close();
}

TEST(Window, RegistrationSaysSoInTheStatusLine) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    QTest::keyClicks(w->NuevoAutor, "Pere Vila");
    QTest::mouseClick(w->BotonGraboAutor, Qt::LeftButton);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              U("Cámara registrada: NIKON CORPORATIONNIKON D70 → Pere Vila"));
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    w->close();
}

// The window's message stays a few seconds whatever the mouse passes over;
// a hint or message never shares the bar with the folder's count.
TEST(Window, MessagesStayReadableAndNeverOverlapTheCount) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    test::WriteFileBytes(folder.Origen() + "/notes.txt", "not listed");
    TOrgPhotoOptions options;
    options.FeedbackMilliseconds = 1500;
    auto w = folder.OpenWindow(options);
    // The mouse where no hint is.
    QTest::mouseMove(w->Origenes->viewport());
    ASSERT_SOON(w->statusBar()->currentMessage().isEmpty(), 5000);
    EXPECT_TRUE(w->NoListados->isVisible());
    EXPECT_FALSE(w->NoListados->text().isEmpty());
    QTest::keyClicks(w->NuevoAutor, "Pere Vila");
    QTest::mouseMove(w->BotonGraboAutor);
    QTest::mouseClick(w->BotonGraboAutor, Qt::LeftButton);
    const QString registered = U("Cámara registrada: NIKON CORPORATIONNIKON D70 → Pere Vila");
    EXPECT_EQ(w->statusBar()->currentMessage(), registered);
    EXPECT_FALSE(w->NoListados->isVisible());
    // Off the button, onto another with a hint: the message stays.
    QTest::mouseMove(w->BotonProcesar);
    QTest::mouseMove(w->Origenes->viewport());
    QTest::qWait(100);
    EXPECT_EQ(w->statusBar()->currentMessage(), registered);
    // Then it goes, and the count comes back.
    ASSERT_SOON(w->statusBar()->currentMessage() != registered, 5000);
    ASSERT_SOON(w->statusBar()->currentMessage().isEmpty(), 5000);
    EXPECT_TRUE(w->NoListados->isVisible());
    // A hint hides the count while it shows.
    QTest::mouseMove(w->BotonProcesar);
    ASSERT_SOON_EQ(w->statusBar()->currentMessage(), w->Miro->statusTip(), 5000);
    EXPECT_FALSE(w->NoListados->isVisible());
    w->close();
}

// A folder that lists nothing: the preview is cleared; when its subfolders
// hold pictures (a card's root), the status bar says so and offers to list
// them for this folder.
TEST(Window, EmptyListClearsThePreviewAndOffersTheSubfolders) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    const std::string card = folder / "card";
    std::filesystem::create_directories(card + "/DCIM/100CANON");
    folder.CopySamples(card + "/DCIM/100CANON", {"Nikon_D70.jpg"});
    std::filesystem::create_directories(folder / "empty/sub");
    auto w = folder.OpenWindow();
    QTest::mouseMove(w->Origenes->viewport());
    ASSERT_SOON(w->statusBar()->currentMessage().isEmpty(), 5000);
    ASSERT_EQ(w->Marca->text(), "Canon");
    ASSERT_FALSE(w->Image1->Picture().isNull());
    EXPECT_FALSE(w->IncluirSubcarpetas->isVisible());

    // Nothing anywhere below: cleared, nothing offered.
    w->AbroORigenAccept(folder / "empty");
    for (QLabel* label : {w->Marca, w->Camara, w->ElAuthor, w->Captura, w->NombreDestino})
        EXPECT_EQ(label->text(), "") << label->objectName().toStdString();
    EXPECT_TRUE(w->Image1->Picture().isNull());
    EXPECT_FALSE(w->IncluirSubcarpetas->isVisible());

    w->AbroORigenAccept(card);
    EXPECT_TRUE(test::Items(w->Origenes).isEmpty());
    EXPECT_EQ(w->NoListados->text(),
              U("Esta carpeta no tiene imágenes en la lista; sus subcarpetas sí."));
    EXPECT_TRUE(w->IncluirSubcarpetas->isVisible());
    EXPECT_EQ(w->IncluirSubcarpetas->text(), U("Incluir subcarpetas"));
    QTest::mouseClick(w->IncluirSubcarpetas, Qt::LeftButton);
    EXPECT_EQ(test::Items(w->Origenes), QStringList{"DCIM/100CANON/Nikon_D70.jpg"});
    EXPECT_EQ(w->Marca->text(), "NIKON CORPORATION");
    EXPECT_FALSE(w->IncluirSubcarpetas->isVisible());
    EXPECT_EQ(w->NoListados->text(), "");
    // For this folder only, and the settings stay as they were.
    EXPECT_EQ(ReadIni(folder.Ini(), "Subcarpetes"), "<none>");
    w->AbroORigenAccept(folder.Origen());
    EXPECT_EQ(test::Items(w->Origenes), QStringList{"Canon_40D.jpg"});
    // Processed as listed.
    w->AbroORigenAccept(card);
    EXPECT_EQ(test::Items(w->Origenes), QStringList{"DCIM/100CANON/Nikon_D70.jpg"});
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_EQ(test::Items(w->Destinos), QStringList{"20080315_095201_.jpg"});
    w->close();
}

// A template with date folders: the name under the preview is the path in
// the destination, and the destination lists the copies in those folders.
TEST(Window, DateFolderTemplateShowsRelativePaths) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}/{mm}/{yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    folder.CopySamples(folder.Destino(), {"Pentax_K10D.jpg"});
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 2008/05/20080530_155601.jpg"));
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    // The folder's own files, then the folders below, the newest first.
    EXPECT_EQ(test::Items(w->Destinos),
              (QStringList{"Pentax_K10D.jpg", "2008/05/20080530_155601.jpg",
                           "2008/03/20080315_095201.jpg"}));
    // The copy's name, numbered as it would be now.
    ClickItem(w->Origenes, 0);
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 2008/05/20080530_155601(1).jpg"));
    // A listed copy in a folder previews.
    ClickItem(w->Destinos, 1);
    EXPECT_EQ(w->Marca->text(), "Canon");
    w->close();
}

// A card written in Latin-1: the name is listed escaped, previewed and
// copied from the bytes the folder gave, never from the text shown.
TEST(Window, NameThatIsNotUtf8IsShownEscapedAndCopied) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
    const std::string latin1 = "IMG_\xE9.jpg";
    std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"),
                               folder.Origen() + "/" + latin1);
    // One in the destination too, which previews from its own bytes.
    std::filesystem::copy_file(test::DataFile("samples/Nikon_D70.jpg"),
                               folder.Destino() + "/DSC_\xF1.jpg");
    auto w = folder.OpenWindow();
    EXPECT_EQ(test::Items(w->Origenes), QStringList{QStringLiteral("IMG_\\xE9.jpg")});
    EXPECT_EQ(w->Marca->text(), "Canon");
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20080530_155601.jpg"));
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Destino() + "/20080530_155601.jpg"));
    EXPECT_EQ(test::ReadFileBytes(folder.Origen() + "/" + latin1),
              test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg")));
    ASSERT_EQ(test::Items(w->Destinos), (QStringList{QStringLiteral("20080530_155601.jpg"),
                                                     QStringLiteral("DSC_\\xF1.jpg")}));
    ClickItem(w->Destinos, 1);
    EXPECT_EQ(w->Marca->text(), "NIKON CORPORATION");
    w->close();
}

// A name held by a link that leads nowhere is taken for the label as for
// the batch: the copy never replaces an entry, whatever it is.
TEST(Window, NameOfADanglingLinkIsNumberedAsTheBatchNumbersIt) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    std::filesystem::create_symlink("nowhere.jpg", folder.Destino() + "/20080530_155601.jpg");
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: 20080530_155601(1).jpg"));
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Destino() + "/20080530_155601(1).jpg"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Destino() + "/20080530_155601.jpg"));
    w->close();
}

// "Procesar" again over pictures already copied asks once what to do.
TEST(Window, PicturesAlreadyInTheDestinationAreAskedAbout) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    // The first import asks nothing.
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Asked.isEmpty());
    EXPECT_EQ(test::Items(w->Destinos).size(), 2);
    // "Cancelar": nothing is copied, nothing said.
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Asked, QStringList{U("2 imágenes ya están en el destino.")});
    EXPECT_EQ(test::Presenter().AskedButtons, QStringList{"Omitirlas/Copiarlas de nuevo/Cancelar"});
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_EQ(test::Items(w->Destinos).size(), 2);
    // "Omitirlas": passed over as already imported.
    test::Presenter().Answers = {"Omitirlas"};
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Asked.size(), 2);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_TRUE(test::Presenter().Messages[0].contains("2 ya importadas"))
        << test::Presenter().Messages[0].toStdString();
    EXPECT_EQ(test::Items(w->Destinos).size(), 2);
    // "Copiarlas de nuevo": numbered copies, as before.
    test::Presenter().Answers = {"Copiarlas de nuevo"};
    test::RunBatch(*w);
    EXPECT_EQ(test::Items(w->Destinos).size(), 4);
    // One picture already there and one new: the count says one.
    std::filesystem::remove_all(folder.Destino());
    std::filesystem::create_directory(folder.Destino());
    test::RunBatch(*w);
    std::filesystem::remove(folder.Destino() + "/20080315_095201_.jpg");
    test::Presenter().Answers = {"Omitirlas"};
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Asked.last(), U("1 imagen ya está en el destino."));
    EXPECT_EQ(test::Items(w->Destinos).size(), 2);
    // With "Omitir imágenes ya importadas" on, nothing is asked.
    const int asked = static_cast<int>(test::Presenter().Asked.size());
    folder.WriteSettings("OmetreImportades=1\n");
    test::RunBatch(*w);
    EXPECT_EQ(test::Presenter().Asked.size(), asked);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    w->close();
}

TEST(Window, LegacyCamerasMoveIntoAnEmptyTable) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("[ffff]\nx=1\n[CanonCanon EOS 40D]\nNom=Pere Vila\nMot=Pere\n");
    auto w = folder.OpenWindow();
    ASSERT_EQ(w->Cams().RecordCount(), 1);
    EXPECT_EQ(w->Cams().Record(0), (TCameraRow{"CanonCanon EOS 40D", "Pere Vila", "Pere"}));
    w->close();
    EXPECT_EQ(ReadCameraFile(folder.Table()).size(), 1u);
}

TEST(Window, FolderChoosersStartInTheShownFolder) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    const std::string other = folder / "otra";
    std::filesystem::create_directory(other);
    folder.CopySamples(other, {"Sony_HDR-HC3.jpg", "Canon_40D.jpg"});
    auto w = folder.OpenWindow();

    // Cancelled: nothing changes.
    w->AbroORigen->trigger();
    ASSERT_EQ(folder.Chooser.Calls.size(), 1u);
    EXPECT_EQ(folder.Chooser.Calls[0].Title, "Carpeta origen");
    EXPECT_EQ(folder.Chooser.Calls[0].StartFolder, Q(folder.Origen()));
    EXPECT_FALSE(folder.Chooser.Calls[0].AllowNewFolder);
    EXPECT_EQ(w->Origen->text(), Q(folder.Origen()));

    folder.Chooser.Answer = Q(other);
    QTest::mouseClick(w->BotonOrigen, Qt::LeftButton);
    EXPECT_EQ(w->Origen->text(), Q(other));
    EXPECT_EQ(test::Items(w->Origenes), (QStringList{"Canon_40D.jpg", "Sony_HDR-HC3.jpg"}));
    EXPECT_TRUE(w->Origenes->item(0)->isSelected());
    EXPECT_EQ(w->Captura->text(), kCanon40D);

    folder.Chooser.Answer = Q(other);
    w->AbroDestino->trigger();
    ASSERT_EQ(folder.Chooser.Calls.size(), 3u);
    EXPECT_EQ(folder.Chooser.Calls[2].Title, "Carpeta destino");
    EXPECT_EQ(folder.Chooser.Calls[2].StartFolder, Q(folder.Destino()));
    EXPECT_TRUE(folder.Chooser.Calls[2].AllowNewFolder);
    EXPECT_EQ(w->Desti->text(), Q(other));
    EXPECT_EQ(test::Items(w->Destinos), test::Items(w->Origenes));
    EXPECT_TRUE(w->Destinos->item(0)->isSelected());
    EXPECT_TRUE(w->Origenes->selectedItems().isEmpty());

    // The next chooser starts where the folder now is.
    folder.Chooser.Answer.clear();
    w->AbroDestino->trigger();
    EXPECT_EQ(folder.Chooser.Calls[3].StartFolder, Q(other));
    EXPECT_EQ(w->BusyCount(), 0);
    w->close();
    EXPECT_EQ(ReadIni(folder.Ini(), "CarpetaOrigen"), other);
    EXPECT_EQ(ReadIni(folder.Ini(), "CarpetaDesti"), other);
}

TEST(Window, CtrlDMakesTheDestinationTheSource) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    EXPECT_TRUE(test::Items(w->Destinos).isEmpty());
    QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w->Desti->text(), Q(folder.Origen()));
    EXPECT_EQ(w->AbroDestinoFolder(), folder.Origen());
    EXPECT_EQ(test::Items(w->Destinos), test::Items(w->Origenes));
    EXPECT_TRUE(w->Destinos->item(0)->isSelected());
    EXPECT_TRUE(w->Origenes->selectedItems().isEmpty());

    // With an empty source text the destination becomes empty as well.
    w->AbroORigenAccept("");
    test::Presenter().Errors.clear(); // the root holds no picture to preview
    QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w->Desti->text(), "");
    EXPECT_EQ(w->BusyCount(), 0);
    w->close();
}

TEST(Window, FolderLabelsShowTheirPathAsHint) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    auto w = folder.OpenWindow();
    QTest::mouseMove(w->Origen, QPoint(2, 2));
    QTest::mouseMove(w->Origen, QPoint(4, 3));
    EXPECT_EQ(w->Origen->toolTip(), Q(folder.Origen()));
    QTest::mouseMove(w->Desti, QPoint(2, 2));
    QTest::mouseMove(w->Desti, QPoint(4, 3));
    EXPECT_EQ(w->Desti->toolTip(), Q(folder.Destino()));
    w->close();
}

TEST(Window, CloseWritesTheTableThenTheFolders) {
    // The table cannot be written: the user is asked "Reintentar / Cerrar
    // sin guardar"; a retry that succeeds writes it, then the folders.
    {
        test::TOrganizerFolder folder;
        test::WriteFileBytes(folder.Ini(),
                             "[opcions]\nAutors=" + folder.Path() +
                                 "/no/such/Cams.zzz\nCarpetaOrigen=" + folder.Origen() + "\n");
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
        auto w = folder.OpenWindow();
        w->NuevoAutor->setText("Pere Vila");
        w->GraboAutor->trigger();
        test::Presenter().Answer = [&] {
            EXPECT_EQ(ReadIni(folder.Ini(), "carpetadesti"), "<none>");
            std::filesystem::create_directories(folder.Path() + "/no/such");
            return true;
        };
        w->close();
        EXPECT_EQ(test::Presenter().Questions.size(), 1);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(ReadCameraFile(folder.Path() + "/no/such/Cams.zzz").size(), 1u);
        EXPECT_EQ(ReadIni(folder.Ini(), "carpetadesti"), "");
    }
    // "Cerrar sin guardar": the window closes, the table is not written.
    {
        test::TOrganizerFolder folder;
        test::WriteFileBytes(folder.Ini(),
                             "[opcions]\nAutors=" + folder.Path() +
                                 "/no/such/Cams.zzz\nCarpetaOrigen=" + folder.Origen() + "\n");
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
        auto w = folder.OpenWindow();
        w->NuevoAutor->setText("Pere Vila");
        w->GraboAutor->trigger();
        test::Presenter().Retries = 1; // one retry that fails again, then give up
        w->close();
        EXPECT_EQ(test::Presenter().Questions.size(), 2);
        EXPECT_TRUE(test::Presenter().Questions[0].contains("no/such/Cams.zzz"));
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(w->Cams().Active());
        EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/no/such"));
        EXPECT_EQ(ReadIni(folder.Ini(), "carpetadesti"), "");
    }
    // Nothing changed: nothing is written and nothing asked, even where the
    // table's folder is missing.
    {
        test::TOrganizerFolder folder;
        test::WriteFileBytes(folder.Ini(),
                             "[opcions]\nAutors=" + folder.Path() + "/no/such/Cams.zzz\n");
        auto w = folder.OpenWindow();
        w->close();
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(test::Presenter().Questions.isEmpty());
        EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    }
    // The folders cannot be written: reported once, the table is already
    // written, and the window closes anyway.
    {
        test::TOrganizerFolder folder;
        // A settings file that reads as missing and cannot be written.
        std::filesystem::create_symlink(folder.Path() + "/no/such/Lumbrel.ini", folder.Ini());
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
        auto w = folder.OpenWindow();
        test::Presenter().Errors.clear(); // the root's listing
        folder.Chooser.Answer = Q(folder.Origen());
        w->AbroORigen->trigger();
        w->NuevoAutor->setText("Pere Vila");
        w->GraboAutor->trigger();
        w->close();
        EXPECT_FALSE(w->isVisible());
        ASSERT_EQ(test::Presenter().Errors.size(), 1);
        EXPECT_TRUE(test::Presenter().Errors[0].startsWith(
            U("No se puede escribir el archivo de configuración ")));
        EXPECT_EQ(ReadCameraFile(folder.Table()).size(), 1u);
    }
}

// With LUMBREL_SCREENSHOT_DIR set, the window's picture is written there.
TEST(Window, Screenshot) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg\n");
    folder.CopySamples(folder.Origen(),
                       {"Canon_40D.jpg", "Canon_DIGITAL_IXUS_400.jpg", "Canon_PowerShot_S40.jpg",
                        "Fujifilm_FinePix_E500.jpg", "Kodak_CX7530.jpg", "Nikon_COOLPIX_P1.jpg",
                        "Olympus_C8080WZ.jpg", "Panasonic_DMC-FZ30.jpg", "Pentax_K10D.jpg",
                        "Sony_HDR-HC3.jpg"});
    folder.CopySamples(folder.Destino(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"});
    auto w = folder.OpenWindow();
    QTest::keyClicks(w->NuevoAutor, "Pere Vila");
    ClickItem(w->Origenes, 3);
    EXPECT_FALSE(w->Marca->text().isEmpty());
    EXPECT_TRUE(w->NombreDestino->text().startsWith(U("Se copiará como: ")));
    QTest::mouseMove(w->BotonProcesar);
    ASSERT_SOON_EQ(w->statusBar()->currentMessage(), w->Miro->statusTip(), 5000);
    const QPixmap picture = w->grab();
    EXPECT_EQ(picture.size(), QSize(636, 487) * picture.devicePixelRatio());
    if (const char* dir = std::getenv("LUMBREL_SCREENSHOT_DIR")) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(dir) + "/organizer.png"));
    }
    // The same folder as thumbnails, in a larger window; one picture left out.
    w->resize(900, 600);
    w->VerMiniaturas->trigger();
    ASSERT_SOON_EQ(w->MiniaturasOrigen->Received(), w->MiniaturasOrigen->Expected(), 20000);
    w->Origenes->item(1)->setCheckState(Qt::Unchecked);
    QTest::mouseMove(w->BotonMiniaturas);
    ASSERT_SOON_EQ(w->statusBar()->currentMessage(), w->VerMiniaturas->statusTip(), 5000);
    const QPixmap thumbnails = w->grab();
    EXPECT_EQ(thumbnails.size(), QSize(900, 600) * thumbnails.devicePixelRatio());
    if (const char* dir = std::getenv("LUMBREL_SCREENSHOT_DIR")) {
        EXPECT_TRUE(thumbnails.save(QString::fromLocal8Bit(dir) + "/organizer-thumbnails.png"));
    }
    w->close();
}

} // namespace

// Settings or a camera table that are a FIFO or a folder: the start reports
// the file and goes on, nothing waits for ever and nothing is written there
// at close.
TEST(Window, SettingsOrTableThatAreAFifoOrAFolderAreReported) {
    for (const bool table : {false, true})
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(table ? "table " : "settings ") + (fifo ? "fifo" : "folder"));
            test::TOrganizerFolder folder;
            const std::string path = table ? folder.Table() : folder.Ini();
            if (table) folder.WriteSettings();
            if (fifo)
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            else
                std::filesystem::create_directory(path);
            auto w = folder.OpenWindow();
            ASSERT_EQ(test::Presenter().Errors.size(), 1);
            EXPECT_TRUE(test::Presenter().Errors[0].startsWith(
                Q("No se puede abrir el archivo \"" + path + "\": ")))
                << test::Presenter().Errors[0].toStdString();
            EXPECT_FALSE(w->Cams().Active());
            w->close();
            EXPECT_EQ(std::filesystem::status(path).type(),
                      fifo ? std::filesystem::file_type::fifo
                           : std::filesystem::file_type::directory);
        }
}

// A saved destination longer than a settings value may be (its first 2047
// bytes name its parent) is not used cut: the window says so and asks for
// the folder; cancelled, the destination stays empty.
TEST(Window, SavedFolderTooLongToReadWholeIsAskedFor) {
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "answered" : "cancelled");
        test::TOrganizerFolder folder;
        const std::string cut = test::PathOfLength(folder.Destino(), 2047);
        const std::string meant = cut + "/0123456789";
        std::filesystem::create_directories(meant);
        test::WriteFileBytes(folder.Ini(), "[opcions]\nCarpetaOrigen=" + folder.Origen() +
                                               "\nCarpetaDesti=" + meant + "\n");
        if (answer) folder.Chooser.Answer = Q(cut);
        auto w = folder.OpenWindow();
        EXPECT_EQ(test::Presenter().Messages,
                  QStringList{U("La carpeta destino guardada en la configuración tiene más de "
                                "2047 bytes y no se puede usar. Elija la carpeta destino.")});
        ASSERT_EQ(folder.Chooser.Calls.size(), 1u);
        EXPECT_EQ(folder.Chooser.Calls[0].Title, U("Carpeta destino"));
        EXPECT_EQ(w->Origen->text(), Q(folder.Origen()));
        EXPECT_EQ(w->Desti->text(), answer ? Q(cut) : QString());
        EXPECT_TRUE(test::Presenter().Errors.isEmpty());
        w->close();
        EXPECT_EQ(ReadIni(folder.Ini(), "CarpetaDesti"), answer ? cut : "");
    }
    // The backup folder is asked for in the same way.
    test::TOrganizerFolder folder;
    const std::string cut = test::PathOfLength(folder.Destino(), 2047);
    std::filesystem::create_directories(cut + "/0123456789");
    folder.WriteSettings("CarpetaCopia=" + cut + "/0123456789\n");
    folder.Chooser.Answer = Q(folder / "copia");
    auto w = folder.OpenWindow();
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("La carpeta de copia guardada en la configuración tiene más de "
                            "2047 bytes y no se puede usar. Elija la carpeta de copia.")});
    ASSERT_EQ(folder.Chooser.Calls.size(), 1u);
    EXPECT_EQ(folder.Chooser.Calls[0].Title, U("Carpeta de copia"));
    EXPECT_EQ(w->Copia->text(), Q(folder / "copia"));
    w->close();
}
