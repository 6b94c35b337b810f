// What each way of leaving the configurator keeps: the mask and template in
// the settings file, the camera-author rows in the table file.
#include "qt_environment.h"

#include "organizer/cameratable.h"
#include "platform/exceptions.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {

// The four ways out that the tests compare. CloseBox closes the native window, while the other
// three trigger the window's own actions.
enum class TLeave { Guardar, Cancelar, Salir, CloseBox };

const char* Name(TLeave how) {
    switch (how) {
    case TLeave::Guardar:
        return "Guardar";
    case TLeave::Cancelar:
        return "Cancelar";
    case TLeave::Salir:
        return "Salir";
    case TLeave::CloseBox:
        return "CloseBox";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a newly added one.
    return "";
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// TLeave. Failures then show the name of the way out instead of raw bytes.
void PrintTo(TLeave how, std::ostream* os) {
    *os << Name(how);
}

// Salir and the close box ask about unsaved changes: answered "Salir sin
// guardar", so they leave as they always did.
void Leave(TfNomArxiu& w, TLeave how) {
    // The answer must be in place before the action runs, because the question comes up inside
    // trigger() or close(). If nothing was changed no question is asked and the answer goes
    // unused.
    if (how == TLeave::Salir || how == TLeave::CloseBox)
        test::Presenter().Answers = {QString::fromUtf8("Salir sin guardar")};
    switch (how) {
    case TLeave::Guardar:
        w.GuardarConfiguracion->trigger();
        break;
    case TLeave::Cancelar:
        w.Cancelar->trigger();
        break;
    case TLeave::Salir:
        w.Salir->trigger();
        break;
    case TLeave::CloseBox:
        // Goes through the QWindow, as a close from the desktop does. windowHandle() is null until
        // the native window exists, so the window must have been shown first; OpenWindow does
        // that.
        w.windowHandle()->close();
        break;
    }
}

// The template ends in the extension of the mask. The field shows it without that extension, so
// this text appears as "{yyyy}_{mot}" and gets an extension again when it is saved.
const char kIni[] = "[opcions]\nArxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}_{mot}.jpg\n";
// Camera key, Nom and Mot of each row. The keys are not in alphabetical order, so comparing whole
// vectors also checks that the file keeps the order of the rows.
const std::vector<TCameraRow> kStored = {{"SonyDSC", "Sonia", "So"}, {"Pentax", "Pau", "P"}};

struct TLeaveCase {
    TLeave how;
    bool tableExisted;
};

void PrintTo(const TLeaveCase& c, std::ostream* os) {
    *os << Name(c.how) << (c.tableExisted ? ", table file existed" : ", no table file");
}

// GoogleTest names the parameterized suite EveryWayOut/Leaving, so the plain TEST(Leaving, ...)
// cases form a suite of their own and do not use this fixture.
class Leaving : public ::testing::TestWithParam<TLeaveCase> {};

// Changes mask, template and table, leaves in the given way and compares both files with what
// should remain. Guardar keeps all of it. The other ways leave the settings file byte for byte as
// it was and keep an existing table file, but a table that had no file yet is written with its
// edits.
TEST_P(Leaving, KeepsWhatTheTableOfWaysOut) {
    const TLeaveCase c = GetParam();
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Ini(), kIni);
    if (c.tableExisted) WriteCameraFile(folder.Table(), kStored);
    const std::vector<TCameraRow> before = c.tableExisted ? kStored : std::vector<TCameraRow>{};

    auto w = folder.OpenWindow();
    w->Busco->setText("*.png");
    w->NombreArchivo->setText("{camara}");
    TCameraTable& cams = w->Cams();
    cams.AppendRecord("NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere");
    // With stored rows this lands on SonyDSC; with a new table the row just appended is also the
    // first. Post ends the edit, so this test covers finished edits and RowBeingEdited covers
    // pending ones.
    cams.First();
    cams.SetField(TCameraField::cfNom, "Anna");
    cams.Post();
    std::vector<TCameraRow> edited = before;
    // With no stored rows the Anna edit hits the NIKON row itself, which gives one row with "Anna"
    // and "Pere". Otherwise SonyDSC gets the new name and NIKON follows as the third row,
    // unedited.
    if (edited.empty())
        edited.push_back({"NIKON CORPORATIONNIKON D90", "Anna", "Pere"});
    else {
        edited[0].Nom = "Anna";
        edited.push_back({"NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere"});
    }

    Leave(*w, c.how);
    EXPECT_FALSE(w->isVisible());
    // Leaving hides the window and closes the table, but w still owns the window object, so cams
    // can be asked here.
    EXPECT_FALSE(cams.Active());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();

    // The extension of the new mask "*.png" is put on the template, so "{camara}" is stored as
    // "{camara}.png".
    if (c.how == TLeave::Guardar) {
        EXPECT_EQ(test::ReadFileBytes(folder.Ini()),
                  "[opcions]\nArxius_a_buscar=*.png\nnom_a_gravar={camara}.png\n");
        EXPECT_EQ(ReadCameraFile(folder.Table()), edited);
        return;
    }
    EXPECT_EQ(test::ReadFileBytes(folder.Ini()), kIni);
    if (c.tableExisted)
        EXPECT_EQ(ReadCameraFile(folder.Table()), kStored);
    else // A new table is written whichever way the window closes.
        EXPECT_EQ(ReadCameraFile(folder.Table()), edited);
    if (c.how == TLeave::Cancelar) {
        // The fields went back to what the settings file holds.
        EXPECT_EQ(w->Busco->text(), "*.jpg");
        EXPECT_EQ(w->NombreArchivo->text(), "{yyyy}_{mot}");
    }
}

// "Salir" (or the close box) with changes not saved asks first.
TEST(Leaving, SalirWithUnsavedChangesAsks) {
    // One kind of change for each part that can make the window count as changed. Row is a
    // finished row, RowBeingEdited one whose edit is still open.
    enum class TChange { None, Mask, Template, Box, DateBox, Row, RowBeingEdited };
    struct TCase {
        TChange change;
        const char* answer; // nullptr: the box closed
    };
    // None has no answer because no question may come up; Box has none because its question is
    // closed without choosing a button.
    const TCase cases[] = {
        {TChange::None, nullptr},        {TChange::Mask, "Salir sin guardar"},
        {TChange::Template, "Guardar"},  {TChange::Box, nullptr},
        {TChange::Row, "Guardar"},       {TChange::RowBeingEdited, "Salir sin guardar"},
        {TChange::Template, "Cancelar"}, {TChange::DateBox, "Guardar"},
    };
    for (const TCase& c : cases) {
        // The change is traced as its position in TChange, so 5 stands for Row.
        SCOPED_TRACE(static_cast<int>(c.change));
        SCOPED_TRACE(c.answer ? c.answer : "closed");
        test::TConfiguratorFolder folder;
        test::WriteFileBytes(folder.Ini(), kIni);
        WriteCameraFile(folder.Table(), kStored);
        auto w = folder.OpenWindow();
        switch (c.change) {
        case TChange::None:
            break;
        case TChange::Mask:
            w->Busco->setText("*.png");
            break;
        case TChange::Template:
            w->NombreArchivo->setText("{camara}");
            break;
        case TChange::Box:
            w->findChild<QCheckBox*>("Subcarpetas")->click();
            break;
        case TChange::DateBox:
            w->findChild<QCheckBox*>("CorregirFecha")->click();
            break;
        case TChange::Row:
            w->Cams().AppendRecord("NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere");
            break;
        case TChange::RowBeingEdited:
            // Row 1, column 2 is the Mot of Pentax, so "P" becomes "Pablo" without being posted.
            ASSERT_TRUE(w->CamsModel->setData(w->CamsModel->index(1, 2), "Pablo", Qt::EditRole));
            break;
        }
        // With no answer given, the test expects the same outcome as for "Cancelar".
        if (c.answer) test::Presenter().Answers = {QString::fromUtf8(c.answer)};
        w->Salir->trigger();
        if (c.change == TChange::None) {
            EXPECT_TRUE(test::Presenter().Asked.isEmpty());
            EXPECT_FALSE(w->isVisible());
            continue;
        }
        // Comparing with a one-element list also checks that the question is asked only once.
        EXPECT_EQ(test::Presenter().Asked, QStringList{"Hay cambios sin guardar."});
        EXPECT_EQ(test::Presenter().AskedButtons,
                  QStringList{"Guardar/Salir sin guardar/Cancelar"});
        const std::string answer = c.answer ? c.answer : "Cancelar";
        EXPECT_EQ(w->isVisible(), answer == "Cancelar");
        const bool saved = answer == "Guardar";
        // A new row belongs to the table file, so saving it must give back the settings text
        // exactly as it was. The saved template and date box changes do alter that text.
        EXPECT_EQ(test::ReadFileBytes(folder.Ini()) != kIni, saved && c.change != TChange::Row);
        // Two stored rows, and a third only when the appended one was saved.
        EXPECT_EQ(ReadCameraFile(folder.Table()).size(),
                  saved && c.change == TChange::Row ? 3u : 2u);
        if (answer == "Cancelar") {
            // Still there to be saved.
            EXPECT_TRUE(w->HasUnsavedChanges());
            // The change is still pending, so closing asks again and needs a fresh answer; without
            // it the window would stay open.
            test::Presenter().Answers = {QString::fromUtf8("Salir sin guardar")};
            w->close();
            EXPECT_FALSE(w->isVisible());
        }
    }
}

// "Cancelar cambios" and "Guardar configuración" ask nothing: the user said.
TEST(Leaving, CancelAndSaveAskNothing) {
    // Both files have pending changes here, so a question would have had a reason to come up. No
    // answer is prepared for one.
    for (bool save : {false, true}) {
        test::TConfiguratorFolder folder;
        test::WriteFileBytes(folder.Ini(), kIni);
        WriteCameraFile(folder.Table(), kStored);
        auto w = folder.OpenWindow();
        w->NombreArchivo->setText("{camara}");
        w->Cams().AppendRecord("NIKON CORPORATIONNIKON D90", "Pere Vila", "Pere");
        (save ? w->GuardarConfiguracion : w->Cancelar)->trigger();
        EXPECT_TRUE(test::Presenter().Asked.isEmpty());
        EXPECT_FALSE(w->isVisible());
    }
}

// The last argument builds the test names, such as Guardar_TableExisted. GoogleTest requires them
// to be unique and made of letters, digits and underscores, so the PrintTo text with its comma and
// spaces would not do.
INSTANTIATE_TEST_SUITE_P(
    EveryWayOut, Leaving,
    ::testing::Values(TLeaveCase{TLeave::Guardar, true}, TLeaveCase{TLeave::Guardar, false},
                      TLeaveCase{TLeave::Cancelar, true}, TLeaveCase{TLeave::Cancelar, false},
                      TLeaveCase{TLeave::Salir, true}, TLeaveCase{TLeave::Salir, false},
                      TLeaveCase{TLeave::CloseBox, true}, TLeaveCase{TLeave::CloseBox, false}),
    [](const auto& test) {
        return std::string(Name(test.param.how)) +
               (test.param.tableExisted ? "_TableExisted" : "_NewTable");
    });

// Takes the way out alone, because the table file is always there beforehand.
class RowBeingEdited : public ::testing::TestWithParam<TLeave> {};

TEST_P(RowBeingEdited, IsKeptOnlyBySaving) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Ini(), kIni);
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    // Typed into the grid: the row enters its edit but is not posted.
    ASSERT_TRUE(w->CamsModel->setData(w->CamsModel->index(1, 2), "Pablo", Qt::EditRole));
    EXPECT_EQ(w->Cams().State(), TTableState::dsEdit);
    Leave(*w, GetParam());
    std::vector<TCameraRow> expected = kStored;
    // Saving posts the open edit before it writes, so "P" becomes "Pablo" in the file. The other
    // ways drop the edit and the file keeps its stored rows.
    if (GetParam() == TLeave::Guardar) expected[1].Mot = "Pablo";
    EXPECT_EQ(ReadCameraFile(folder.Table()), expected);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, RowBeingEdited,
                         ::testing::Values(TLeave::Guardar, TLeave::Cancelar, TLeave::Salir,
                                           TLeave::CloseBox),
                         [](const auto& test) { return std::string(Name(test.param)); });

// Text still in an open cell editor counts as typed into the row.
TEST(Leaving, SavingTakesTheTextOfAnOpenCellEditor) {
    for (const TLeave how : {TLeave::Guardar, TLeave::Salir}) {
        test::TConfiguratorFolder folder;
        // No settings file is written here; the window starts from its defaults and still finds
        // the table in its folder.
        WriteCameraFile(folder.Table(), kStored);
        auto w = folder.OpenWindow();
        const QModelIndex cell = w->CamsModel->index(0, 1);
        w->CamsGrid->setCurrentIndex(cell);
        w->CamsGrid->edit(cell);
        // For a cell being edited indexWidget returns its editor. The check that follows stops the
        // test before a null editor is used.
        auto* editor = qobject_cast<QLineEdit*>(w->CamsGrid->indexWidget(cell));
        ASSERT_NE(editor, nullptr);
        // The whole text is selected so that typing replaces "Sonia" instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, "Sonia Roca");
        // Typing alone puts the row into edit, before the editor hands its text over. That is how
        // leaving can notice text that is still in the editor.
        EXPECT_EQ(w->Cams().State(), TTableState::dsEdit);
        Leave(*w, how);
        std::vector<TCameraRow> expected = kStored;
        if (how == TLeave::Guardar) expected[0].Nom = "Sonia Roca";
        EXPECT_EQ(ReadCameraFile(folder.Table()), expected) << Name(how);
    }
}

TEST(Leaving, DeletingWritesAtOnceWithTheRowsAddedBefore) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Ini(), kIni);
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    w->Cams().AppendRecord("CanonCanon EOS 40D", "Pere Vila", "Pere");
    w->Cams().First();
    // First made SonyDSC the current row, so that is the one deleted. The write takes the whole
    // table, so the Canon row appended but not yet saved goes to disk with it.
    w->CamsNavigator->Button(TNavigateBtn::nbDelete)->click();
    const std::vector<TCameraRow> expected = {kStored[1],
                                              {"CanonCanon EOS 40D", "Pere Vila", "Pere"}};
    // No question asked, and on disk before the window is left.
    EXPECT_TRUE(test::Presenter().Messages.isEmpty());
    EXPECT_EQ(ReadCameraFile(folder.Table()), expected);
    // Cancelling comes too late for what the deletion wrote: SonyDSC does not return and the Canon
    // row stays.
    w->Cancelar->trigger();
    EXPECT_EQ(ReadCameraFile(folder.Table()), expected);
}

TEST(Leaving, UnwritableSettingsKeepTheWindowOpen) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder / "file", "not a folder");
    // A settings file that reads as missing and cannot be written, in the
    // folder of the table it names.
    const std::string ini = folder.Ini();
    // The link leads through "file", which is a regular file and not a folder, so opening or
    // creating the target fails whatever the user's permissions are.
    fs::create_symlink(folder / "file/Lumbrel.ini", ini);
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow(ini);
    w->Cams().AppendRecord("Leica", "L", "");
    w->GuardarConfiguracion->trigger();
    EXPECT_EQ(test::Presenter().Errors,
              QStringList{QString::fromStdString(
                  "No se puede escribir el archivo de configuración " + ini)});
    EXPECT_TRUE(w->isVisible());
    // A failed settings write must not leave the table marked for saving. The table stays open
    // with its two stored rows and the new one, so nothing typed is lost.
    EXPECT_FALSE(w->SaveTableOnClose());
    EXPECT_TRUE(w->Cams().Active());
    EXPECT_EQ(w->Cams().RecordCount(), 3);
    // Leaving another way afterwards keeps the table file as it was.
    test::Presenter().Answers = {QString::fromUtf8("Salir sin guardar")};
    w->Salir->trigger();
    // The failed save did not clear the changes, so Salir still has to ask.
    EXPECT_EQ(test::Presenter().Asked, QStringList{"Hay cambios sin guardar."});
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(ReadCameraFile(folder.Table()), kStored);
}

// A table that cannot be written never keeps the user in: asked
// "Reintentar / Cerrar sin guardar", a retry writes it once it can be
// written, giving up closes without it.
TEST(Leaving, UnwritableTableAsksToRetryOrCloseWithoutSaving) {
    // Salir reaches the write as well: the table has no file yet, and a new table with rows is
    // written whichever way the window closes.
    for (const TLeave how : {TLeave::Guardar, TLeave::Salir}) {
        for (const bool retry : {true, false}) {
            SCOPED_TRACE(std::string(Name(how)) + (retry ? " retry" : " give up"));
            test::TConfiguratorFolder folder;
            test::WriteFileBytes(folder / "file", "not a folder");
            // Below a regular file no path can be created, so the first write fails until "file"
            // is replaced by a folder.
            const std::string table = folder / "file/Cams.zzz";
            test::WriteFileBytes(folder.Ini(), "[opcions]\nAutors=" + table + "\n");
            auto w = folder.OpenWindow();
            w->Cams().AppendRecord("Leica", "Lluc", "L");
            // Runs while the question is open. A retry has to remove the obstacle before it
            // returns true, because the next write attempt follows the answer. The lambda holds
            // retry and folder by reference, so it is valid only within this pass of the loop.
            test::Presenter().Answer = [&] {
                if (!retry) return false;
                fs::remove(folder / "file");
                fs::create_directory(folder / "file");
                return true;
            };
            Leave(*w, how);
            // One question in either case: the retry succeeds at once, and giving up is final. The
            // check also guards the index below.
            ASSERT_EQ(test::Presenter().Questions.size(), 1);
            EXPECT_TRUE(test::Presenter().Questions[0].startsWith(
                QString::fromStdString("No se puede crear el archivo \"" + table + "\": ")));
            EXPECT_FALSE(w->isVisible());
            EXPECT_FALSE(w->Cams().Active());
            // The extra parentheses around the vector keep its commas from being read as separate
            // macro arguments.
            if (retry)
                EXPECT_EQ(ReadCameraFile(table), (std::vector<TCameraRow>{{"Leica", "Lluc", "L"}}));
            else
                EXPECT_FALSE(fs::exists(table));
        }
    }
}

// Nothing changed: nothing is written, so nothing can fail; a new empty
// table leaves no file behind.
TEST(Leaving, UnchangedTableWritesNothing) {
    for (const TLeave how : {TLeave::Guardar, TLeave::Salir}) {
        test::TConfiguratorFolder folder;
        // The folder of the table does not exist, so an attempt to write would show up as a
        // question, an error or a new folder.
        const std::string table = folder / "missing/Cams.zzz";
        test::WriteFileBytes(folder.Ini(), "[opcions]\nAutors=" + table + "\n");
        auto w = folder.OpenWindow();
        Leave(*w, how);
        EXPECT_FALSE(w->isVisible()) << Name(how);
        EXPECT_TRUE(test::Presenter().Questions.isEmpty()) << Name(how);
        EXPECT_TRUE(test::Presenter().Errors.isEmpty()) << Name(how);
        EXPECT_FALSE(fs::exists(folder / "missing"));
    }
}

// Sections with a Nom become rows, while [ffff], which has none, stays in the settings file. A
// missing Mot becomes an empty text.
TEST(Leaving, LegacyCamerasMoveIntoANewTable) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Ini(), "[opcions]\nArxius_a_buscar=*.jpg\n\n"
                                       "[CanonCanon EOS 5D]\nNom=Anna Puig\nMot=Anna\n\n"
                                       "[ffff]\nx=1\n\n"
                                       "[NIKON CORPORATIONNIKON D90]\nNom=Pere\n");
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->CamsModel->rowCount(), 2);
    EXPECT_EQ(w->CamsModel->index(0, 1).data().toString(), "Anna Puig");
    // The camera sections are already gone from the settings file after opening, before the window
    // is left. The rows must therefore reach the table file even through Salir, or they would be
    // lost.
    EXPECT_EQ(test::ReadFileBytes(folder.Ini()),
              "[opcions]\nArxius_a_buscar=*.jpg\n\n[ffff]\nx=1\n\n");
    EXPECT_EQ(w->BusyCount(), 0);
    w->Salir->trigger();
    EXPECT_EQ(ReadCameraFile(folder.Table()),
              (std::vector<TCameraRow>{{"CanonCanon EOS 5D", "Anna Puig", "Anna"},
                                       {"NIKON CORPORATIONNIKON D90", "Pere", ""}}));
}

TEST(Leaving, LegacyCamerasStayWhenTheTableHasRows) {
    test::TConfiguratorFolder folder;
    const std::string ini = "[opcions]\n\n[CanonCanon EOS 5D]\nNom=Anna Puig\n";
    test::WriteFileBytes(folder.Ini(), ini);
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    // Two rows are the stored ones. Had the Canon section been moved in, there would be three.
    EXPECT_EQ(w->CamsModel->rowCount(), 2);
    w->Salir->trigger();
    EXPECT_EQ(test::ReadFileBytes(folder.Ini()), ini);
}

TEST(Leaving, DamagedTableIsReportedAndLeftAlone) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Table(), "not a table file");
    auto w = folder.OpenWindow();
    ASSERT_EQ(test::Presenter().Errors.size(), 1);
    EXPECT_TRUE(test::Presenter().Errors[0].startsWith(
        QString::fromStdString("No se puede abrir el archivo \"" + folder.Table() + "\": ")));
    // The window comes up with its settings and an empty grid.
    EXPECT_EQ(w->Busco->text(), "*.jpg;*.jpeg");
    // The table could not be opened, so no row may be inserted. The busy count must still return
    // to 0 after the failure, or the wait cursor would stay.
    EXPECT_EQ(w->CamsModel->rowCount(), 0);
    EXPECT_FALSE(w->CamsNavigator->Button(TNavigateBtn::nbInsert)->isEnabled());
    EXPECT_EQ(w->BusyCount(), 0);
    // Saving the settings still works and closes the window, but it must not replace the damaged
    // file with an empty table.
    w->GuardarConfiguracion->trigger();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(test::ReadFileBytes(folder.Table()), "not a table file");
}

} // namespace
