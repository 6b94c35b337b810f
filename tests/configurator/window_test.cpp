// The configurator window: layout, the mask rule, the placeholder list, the
// example name, the busy cursor, the grid with its navigator, the error report.
#include "qt_environment.h"

#include "organizer/importoptions.h"
#include "platform/exceptions.h"
#include "uicommon/application.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace lumbrel;

namespace {

// Drives the configurator window as a user would, with clicks, keys and mouse moves, or calls its
// handlers directly, then checks the widgets and the settings file it writes. Tests with stored
// values write the files first, because opening the window loads them. Errors are collected by a
// test presenter, so that failures can be read as text instead of blocking on a dialog. U turns
// UTF-8 literals into QString for the accented captions.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

TEST(Window, HasTheDescribedLayout) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->windowTitle(), U("Configurar parámetros de Vestrano"));
    // The designed size, grown where the desktop's font needs more.
    EXPECT_GE(w->width(), 682);
    EXPECT_GE(w->height(), 469);

    struct TExpectedAction {
        QAction* action;
        const char *text, *toolTip, *statusTip;
    };
    // In toolbar order from left to right: the loop pairs the entries with the actions by index.
    const TExpectedAction actions[] = {
        {w->Salir, "&Salir", nullptr, ""},
        {w->Cancelar, "Cancelar cambios", "Cancela cambios",
         "Cancela cambios en nombre de archivo y archivo a buscar."},
        {w->GuardarConfiguracion, "Guardar configuración", "Guarda configuración",
         "Guarda la configuración de máscara del nombre de archivo y la extensión del archivo a "
         "buscar."},
    };
    const QList<QAction*> onBar = w->BarraHerramientas->actions();
    // Ends the test on a wrong count, since the loop below indexes three entries.
    ASSERT_EQ(onBar.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const TExpectedAction& e = actions[i];
        EXPECT_EQ(onBar[i], e.action);
        EXPECT_EQ(e.action->text(), U(e.text));
        // A null tool tip means "not compared": Qt makes one up from the caption when an action
        // has none of its own.
        if (e.toolTip) {
            EXPECT_EQ(e.action->toolTip(), U(e.toolTip));
        }
        EXPECT_EQ(e.action->statusTip(), U(e.statusTip));
        // A button that took the focus would make the mask field run its exit rule before the
        // click is handled.
        EXPECT_EQ(w->BarraHerramientas->widgetForAction(e.action)->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(w->Salir->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));

    QStringList items;
    for (int i = 0; i < w->Opciones->count(); ++i)
        items << w->Opciones->item(i)->text();
    // The order is relied on elsewhere: the double-click test picks {Autor} as row 8 and the empty
    // separators as rows 7 and 10.
    EXPECT_EQ(items,
              (QStringList{U("Año de la captura {yyyy}"), "Mes de la captura {mm}",
                           U("Día de la captura {dd}"), "Hora de la captura {hh}",
                           "Minutos de la captura {nn}", "Segundos de la captura {ss}",
                           "Milisegundos de la captura {zzz}", "", "Autor de la captura {Autor}",
                           U("Seudónimo del autor {mot}"), "", U("Modelo de la cámara {camara}"),
                           U("Código del trabajo {codigo}")}));

    EXPECT_TRUE(w->Extension->font().bold());
    EXPECT_EQ(w->Extension->font().pointSize(), 10);

    QStringList titles;
    for (int c = 0; c < w->CamsModel->columnCount(); ++c)
        titles << w->CamsModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(titles,
              (QStringList{U("Cámara"), "Autor de la captura", U("Seudónimo"), "Ajuste de hora"}));

    QStringList hints;
    // The order of kNavigatorButtons is the order of the expected hints, so moving a button in
    // that table shows up here.
    for (const TNavigatorButton& b : kNavigatorButtons) {
        const QToolButton* button = w->CamsNavigator->Button(b.Button);
        hints << button->toolTip();
        EXPECT_EQ(button->statusTip(), button->toolTip());
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(hints, (QStringList{"Primer registro", "Anterior registro", "Siguiente registro",
                                  U("Último registro"), "Nuevo registro", "Borrar registro",
                                  "Modificar registro", "Grabar registro",
                                  "Cancelar modificaciones", "Refrescar datos"}));
    w->close();
}

// At its first size every control is in sight: no scrolling, every
// placeholder listed, the import group whole, the example as plain text.
TEST(Window, EveryControlFitsAtTheFirstSize) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    // Looked up by object name; renaming the scroll area in the window breaks this.
    auto* scroll = w->findChild<QScrollArea*>("Desplazamiento");
    ASSERT_NE(scroll, nullptr);
    // Lets the event loop run, so that pending layout work is done before any geometry is read.
    QTest::qWait(50);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    const QRect view = scroll->viewport()->rect();
    for (QWidget* control : std::initializer_list<QWidget*>{
             w->Busco, w->NombreArchivo, w->Extension, w->Ejemplo, w->Opciones, w->Importacion,
             w->Subcarpetas, w->SeguirSiFalla, w->DatosCopia, w->HuecoRuta, w->CamsGrid,
             w->CamsNavigator, w->BotonAnadirCamara}) {
        // A control's own position is relative to its parent, so it is mapped to the viewport
        // first. The whole rectangle must lie inside: one at x 600 and 100 wide fails in a view
        // 682 wide.
        const QRect at(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(view.contains(at)) << control->objectName().toStdString();
        // A control can lie in sight and still be squeezed until its text is cut; its minimum hint
        // guards against that.
        EXPECT_GE(control->width(), control->minimumSizeHint().width())
            << control->objectName().toStdString();
    }
    EXPECT_FALSE(w->Opciones->verticalScrollBar()->isVisible());
    // The rows run downwards, so with the list unscrolled the last one in sight means that those
    // above it are too.
    const QRect last = w->Opciones->visualItemRect(w->Opciones->item(w->Opciones->count() - 1));
    EXPECT_TRUE(w->Opciones->viewport()->rect().contains(last));
    EXPECT_TRUE(w->Ejemplo->isEnabled());
    // Compared with the active colour of an ordinary field, so an example painted grey like a
    // disabled label fails.
    EXPECT_EQ(w->Ejemplo->palette().color(QPalette::WindowText),
              w->Busco->palette().color(QPalette::Active, QPalette::WindowText));
    // The grid says how a camera key is written.
    const QString hint = w->CamsModel->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString();
    EXPECT_TRUE(hint.contains("CanonCanon EOS 40D")) << hint.toStdString();
    EXPECT_EQ(w->CamsGrid->statusTip(), hint);
    w->close();
}

// Its own icon and desktop file name, not the organizer's.
TEST(Window, HasItsIconAndDesktopFileName) {
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.lumbrel.Lumbrelset");
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    EXPECT_FALSE(w->windowIcon().isNull());
}

TEST(Window, StatusBarShowsTheLongHintUnderTheMouse) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    QWidget* save = w->BarraHerramientas->widgetForAction(w->GuardarConfiguracion);
    QTest::mouseMove(save);
    // The hover reaches the window through the event loop, so the message is waited for instead of
    // being read at once.
    ASSERT_SOON_EQ(w->statusBar()->currentMessage(), w->GuardarConfiguracion->statusTip(), 5000);
    w->close();
}

TEST(Window, FieldsShowTheStoredTemplateWithoutItsExtension) {
    test::TConfiguratorFolder folder;
    // The extension .jpg is taken out wherever it stands in the template, not just at the end:
    // a.jpgb.jpg shows as "ab". The mask is *.png on purpose, to show that the extension field
    // follows the template on loading.
    test::WriteFileBytes(folder.Ini(), "[opcions]\nArxius_a_buscar=*.png\n"
                                       "nom_a_gravar=a.jpgb.jpg\n");
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->Busco->text(), "*.png");
    EXPECT_EQ(w->NombreArchivo->text(), "ab");
    EXPECT_EQ(w->Extension->text(), ".jpg");
    EXPECT_EQ(w->IniPath(), folder.Ini());
    EXPECT_EQ(w->TablePath(), folder.Table());
    EXPECT_FALSE(w->SaveTableOnClose());
    w->close();
}

// Text without an asterisk gets "*." in front, so png becomes *.png and an empty field becomes
// "*."; text that has one stays as typed. From a list of masks the first gives the extension:
// *.jpg;*.jpeg shows .jpg.
TEST(Window, BuscoExitPutsTheWildcardInFrontAndShowsTheExtension) {
    const struct {
        const char *typed, *mask, *extension;
    } cases[] = {
        {"png", "*.png", ".png"},
        {"", "*.", "."},
        {"*.png", "*.png", ".png"},
        {"foto*.jpg", "foto*.jpg", ".jpg"},
        {"*.jpg;*.jpeg", "*.jpg;*.jpeg", ".jpg"},
    };
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    w->NombreArchivo->setText("{mot}");
    for (const auto& c : cases) {
        w->Busco->setText(c.typed);
        // Called directly, without moving the focus, so the rule is tested apart from the event
        // that sets it off.
        w->BuscoExit();
        EXPECT_EQ(w->Busco->text(), c.mask) << c.typed;
        EXPECT_EQ(w->Extension->text(), c.extension) << c.typed;
        // The template field is left alone.
        EXPECT_EQ(w->NombreArchivo->text(), "{mot}");
    }
    w->close();
}

TEST(Window, LeavingTheMaskFieldForAnotherFieldRunsTheRule) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    w->Busco->setFocus();
    ASSERT_TRUE(w->Busco->hasFocus());
    w->Busco->clear();
    QTest::keyClicks(w->Busco, "png");
    // The click moves the focus away from the mask field, and that is what runs the rule.
    QTest::mouseClick(w->NombreArchivo, Qt::LeftButton);
    EXPECT_TRUE(w->NombreArchivo->hasFocus());
    EXPECT_EQ(w->Busco->text(), "*.png");
    EXPECT_EQ(w->Extension->text(), ".png");
    w->GuardarConfiguracion->trigger();
    // There was no settings file, so the default template is stored with the new extension.
    // Comparing the whole file also shows that untouched fields add no keys.
    EXPECT_EQ(test::ReadFileBytes(folder.Ini()),
              "[opcions]\nArxius_a_buscar=*.png\n"
              "nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.png\n");
}

TEST(Window, ToolbarButtonsLeaveTheFocusInTheMaskField) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    w->Busco->setFocus();
    w->Busco->clear();
    QTest::keyClicks(w->Busco, "png");
    // Unlike a click on another field, this one leaves the focus where it is, so the exit rule
    // does not run and png is stored without "*.".
    QTest::mouseClick(w->BarraHerramientas->widgetForAction(w->GuardarConfiguracion),
                      Qt::LeftButton);
    // Saving closes the window, which is why no close() follows.
    EXPECT_FALSE(w->isVisible());
    // Stored as typed; the template gets that text's extension: none.
    EXPECT_EQ(test::ReadFileBytes(folder.Ini()),
              "[opcions]\nArxius_a_buscar=png\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}\n");
}

TEST(Window, DoubleClicksAppendThePlaceholder) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    w->NombreArchivo->setText("foto_");
    // With the cursor at the start, the result tells appending from inserting: the placeholder
    // must come after foto_.
    w->NombreArchivo->setCursorPosition(0);
    // A real double-click on the first item, then two more through the handler.
    const QRect first = w->Opciones->visualItemRect(w->Opciones->item(0));
    // An item view treats a double-click as a plain press unless the same item was pressed before,
    // so the press has to come first.
    QTest::mousePress(w->Opciones->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(w->Opciones->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(w->Opciones->currentRow(), 0);
    EXPECT_EQ(w->NombreArchivo->text(), "foto_{yyyy}");
    w->OpcionesDblClick();
    w->OpcionesDblClick();
    EXPECT_EQ(w->NombreArchivo->text(), "foto_{yyyy}{yyyy}{yyyy}");
    // The focus and the cursor end up behind the new placeholder, so the user can go on typing
    // there.
    EXPECT_TRUE(w->NombreArchivo->hasFocus());
    EXPECT_EQ(w->NombreArchivo->cursorPosition(), w->NombreArchivo->text().length());

    w->Opciones->setCurrentRow(8);
    w->OpcionesDblClick();
    EXPECT_EQ(w->NombreArchivo->text(), "foto_{yyyy}{yyyy}{yyyy}{Autor}");
    // The empty separator rows can be made current but must add nothing to the name.
    for (const int separator : {7, 10}) {
        w->Opciones->setCurrentRow(separator);
        w->OpcionesDblClick();
        EXPECT_EQ(w->NombreArchivo->text(), "foto_{yyyy}{yyyy}{yyyy}{Autor}");
    }
    w->Opciones->clearSelection();
    // Clearing the selection does not clear the current item, so it is unset separately; the
    // handler must then cope with having no item.
    w->Opciones->setCurrentItem(nullptr);
    w->OpcionesDblClick();
    EXPECT_EQ(w->NombreArchivo->text(), "foto_{yyyy}{yyyy}{yyyy}{Autor}");
    w->close();
}

TEST(Window, ExampleShowsTheNameOfTheExamplePicture) {
    // The template's extension gives way to the example picture's .JPG, even when it is .png. What
    // follows the last dot counts as extension, so {yyyy}.{mm} loses its month and gives 2012.JPG.
    // Placeholders match in upper or lower case.
    const struct {
        const char *tmpl, *name;
    } cases[] = {
        {"{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg", "20120303_140509_Pere.JPG"},
        {"{zzz}-{Autor}-{camara}", "123-Pere Vila-CanonCanon EOS 40D.JPG"},
        {"{yyyy}.{mm}", "2012.JPG"},
        {"{YYYY}-{Mm}.png", "2012-03.JPG"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExampleFileName(c.tmpl), c.name) << c.tmpl;

    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->Ejemplo->text(), "Ejemplo: 20120303_140509_Pere.JPG");
    // The field holds the template without its extension, so the typed text lands before the .JPG
    // of the example, which follows the typing without a save.
    QTest::keyClicks(w->NombreArchivo, "-{autor}");
    EXPECT_EQ(w->Ejemplo->text(), "Ejemplo: 20120303_140509_Pere-Pere Vila.JPG");
    w->close();
}

TEST(Window, BusyCursorFromTheFirstBeginToTheLastEnd) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    w->Busy().Begin();
    // The second Begin stands for a busy task inside another; the first End must not take the
    // cursor away from the outer one.
    w->Busy().Begin();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    w->Busy().End();
    EXPECT_EQ(w->BusyCount(), 1);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    w->Busy().End();
    EXPECT_EQ(w->BusyCount(), 0);
    // No override is left on Qt's cursor stack, so the nested calls have been balanced.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    w->close();
}

// An object whose event handler fails, as a window command may.
class TFailingObject : public QObject {
public:
    // Throws whatever the event is, so the test does not depend on its type.
    bool event(QEvent*) override { throw EInvalidOperation("Operación imposible"); }
};

TEST(ErrorReport, ShowsTheMessageOfAFailingHandler) {
    test::TConfiguratorFolder folder;
    TFailingObject failing;
    QEvent event(QEvent::User);
    // The exception must not come out of sendEvent: it is reported and the event counts as not
    // handled.
    EXPECT_FALSE(QCoreApplication::sendEvent(&failing, &event));
    EXPECT_EQ(test::Presenter().Errors, QStringList{U("Operación imposible")});
    // RunHandler reports an exception in the same way and answers false; a handler that ends
    // normally gives true.
    EXPECT_FALSE(RunHandler([] { throw EDatabaseError("x"); }));
    EXPECT_TRUE(RunHandler([] {}));
    // One message from the failed event and one from the failed handler; the empty handler adds
    // none.
    EXPECT_EQ(test::Presenter().Errors.size(), 2);
}

// With LUMBREL_SCREENSHOT_DIR set, the window's picture is written there.
TEST(Window, Screenshot) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Ini(), "[opcions]\nArxius_a_buscar=*.jpg\n"
                                       "nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg\n");
    // Three cameras show the forms of the correction column: none, a whole hour ahead, and minutes
    // and seconds behind.
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 40D", "Pere Vila", "Pere"},
                                     {"NIKON CORPORATIONNIKON D90", "Anna Puig", "Anna", "+01:00"},
                                     {"SONYDSC-RX100M3", "Jordi Soler", "Jordi", "-00:03:20"}});
    auto w = folder.OpenWindow();
    w->Opciones->setCurrentRow(0);
    w->CamsGrid->setCurrentIndex(w->CamsModel->index(1, 0));
    // The mouse over "Guardar configuración": its long hint in the status bar.
    QTest::mouseMove(w->BarraHerramientas->widgetForAction(w->GuardarConfiguracion));
    // Waits for the hint before the grab, or the picture could be taken with an empty status bar.
    ASSERT_SOON_EQ(w->statusBar()->currentMessage(), w->GuardarConfiguracion->statusTip(), 5000);
    const QPixmap picture = w->grab();
    // The pixmap is measured in device pixels and the window in logical ones: at a ratio of 2, a
    // window of 682 by 469 gives 1364 by 938.
    EXPECT_EQ(picture.size(), w->size() * picture.devicePixelRatio());
    // Without the variable the test still checks the grab, but leaves no file behind.
    if (const char* dir = std::getenv("LUMBREL_SCREENSHOT_DIR")) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(dir) + "/configurator.png"));
    }
    w->close();
}

// Settings or a camera table that are a FIFO or a folder: the start reports
// the file by name instead of waiting for ever or reading defaults, and
// saving does not write there.
TEST(Window, SettingsOrTableThatAreAFifoOrAFolderAreReported) {
    for (const bool table : {false, true})
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(table ? "table " : "settings ") + (fifo ? "fifo" : "folder"));
            test::TConfiguratorFolder folder;
            const std::string path = table ? folder.Table() : folder.Ini();
            // When the table is the one under test the settings are good, so the single error
            // expected below must come from the table.
            if (table) test::WriteFileBytes(folder.Ini(), "[opcions]\nArxius_a_buscar=*.jpg\n");
            // Opening a FIFO for reading normally waits for a writer, and here there is none: a
            // plain open would hang the test.
            if (fifo)
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            else
                std::filesystem::create_directory(path);
            auto w = folder.OpenWindow();
            // Must hold before Errors[0] is read below.
            ASSERT_EQ(test::Presenter().Errors.size(), 1);
            // Just the start is compared, because the reason after the colon differs between a
            // FIFO and a folder.
            EXPECT_TRUE(test::Presenter().Errors[0].startsWith(
                QString::fromStdString("No se puede abrir el archivo \"" + path + "\": ")))
                << test::Presenter().Errors[0].toStdString();
            EXPECT_FALSE(w->Cams().Active());
            w->close();
            // Checked after closing: a save that replaced the path with a regular file would
            // change its type.
            EXPECT_EQ(std::filesystem::status(path).type(),
                      fifo ? std::filesystem::file_type::fifo
                           : std::filesystem::file_type::directory);
        }
}

} // namespace

namespace {

TEST(Window, CameraFileBoxesStoreTheirKeys) {
    const struct {
        const char* box;
        const char* caption;
        const char* line;
        // A pointer to member ties each box to its field in TImportOptions, so one loop body can
        // check both.
        bool TImportOptions::*option;
    } cases[] = {
        {"TodosArchivos", "Todos los archivos de la cámara", "TotsElsArxius=1",
         &TImportOptions::AllFiles},
        {"ArchivoXmp", "Autor en un XMP adjunto", "ArxiuXMP=1", &TImportOptions::Sidecars},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        test::TConfiguratorFolder folder;
        test::WriteFileBytes(folder.Ini(), "[opcions]\nnom_a_gravar=x.jpg\n");
        {
            TfNomArxiu config(folder.Ini());
            auto* check = config.findChild<QCheckBox*>(c.box);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->text(), U(c.caption));
            EXPECT_EQ(check->parentWidget(), static_cast<QWidget*>(config.Importacion));
            // The file has no key for the box, and a missing key means unchecked.
            EXPECT_FALSE(check->isChecked());
            check->click();
            config.GuardarConfiguracion->trigger();
        }
        // The raw text is checked as well as the parsed option, so a key renamed in both the
        // writer and the reader would still be noticed.
        EXPECT_NE(test::ReadFileBytes(folder.Ini()).find(c.line), std::string::npos);
        EXPECT_TRUE(ReadImportOptions(folder.Ini()).*c.option);
        // A new window on the same file shows that the box is loaded from the key, not just stored
        // in it.
        TfNomArxiu again(folder.Ini());
        EXPECT_TRUE(again.findChild<QCheckBox*>(c.box)->isChecked());
        again.Salir->trigger();
    }
}

} // namespace
