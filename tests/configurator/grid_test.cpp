// The grid over the camera-author table and its navigator bar.
#include "qt_environment.h"

#include "organizer/cameratable.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {

// Checks that the grid, its navigator bar and the camera table stay in step while rows are moved
// through, inserted, edited, cancelled, refreshed and added from a picture. The tests write a
// table file, open the window on it, act through buttons, model or editor, and then compare the
// table's rows and state with what the grid shows. The table is either browsing or has one row
// pending as an insert or an edit, and Post or Cancel ends the pending state. These stored rows
// are the usual starting point, so positions in the tests follow their order: Canon, NIKON, SONY.
const std::vector<TCameraRow> kStored = {
    {"CanonCanon EOS 40D", "Pere Vila", "Pere"},
    {"NIKON CORPORATIONNIKON D90", "Anna Puig", "Anna"},
    {"SONYDSC-RX100M3", "Jordi Soler", "Jordi"},
};

// Presses a navigator button as a user would, so a disabled one fails the check and is not
// clicked. The ASSERT leaves only this helper; the calling test goes on.
void Click(TfNomArxiu& w, TNavigateBtn b) {
    QToolButton* button = w.CamsNavigator->Button(b);
    ASSERT_TRUE(button->isEnabled()) << button->toolTip().toStdString();
    button->click();
}

bool Enabled(TfNomArxiu& w, TNavigateBtn b) {
    return w.CamsNavigator->Button(b)->isEnabled();
}

// Takes a snapshot of the records, so that a whole table can be compared with a list or with the
// file in one check.
std::vector<TCameraRow> Rows(const TCameraTable& t) {
    std::vector<TCameraRow> rows;
    rows.reserve(static_cast<size_t>(t.RecordCount()));
    for (int i = 0; i < t.RecordCount(); ++i)
        rows.push_back(t.Record(i));
    return rows;
}

TEST(Grid, ShowsTheTableRowsWithoutACopy) {
    test::TConfiguratorFolder folder;
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    ASSERT_EQ(w->CamsModel->rowCount(), 3);
    EXPECT_EQ(w->CamsModel->index(1, 0).data().toString(), "NIKON CORPORATIONNIKON D90");
    EXPECT_EQ(w->CamsModel->index(2, 2).data().toString(), "Jordi");
    // A change made to the table shows at once.
    w->Cams().AppendRecord("Leica", "Lluc", "L");
    EXPECT_EQ(w->CamsModel->rowCount(), 4);
    EXPECT_EQ(w->CamsModel->index(3, 1).data().toString(), "Lluc");
    // An appended record becomes the current one, and the grid's selection follows it without a
    // refresh.
    EXPECT_EQ(w->CamsGrid->currentIndex().row(), 3);
    w->close();
}

TEST(Grid, NavigatorMovesAndEnablesLikeTheTable) {
    test::TConfiguratorFolder folder;
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    TCameraTable& t = w->Cams();
    EXPECT_EQ(t.RecNo(), 0);
    // On the first row there is nowhere to go back to, and with nothing pending there is nothing
    // to post or cancel.
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbFirst));
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbPrior));
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbPost));
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbCancel));
    Click(*w, TNavigateBtn::nbNext);
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(w->CamsGrid->currentIndex().row(), 1);
    Click(*w, TNavigateBtn::nbLast);
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbNext));
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbLast));
    Click(*w, TNavigateBtn::nbPrior);
    EXPECT_EQ(t.RecNo(), 1);
    Click(*w, TNavigateBtn::nbFirst);
    EXPECT_EQ(t.RecNo(), 0);
    // Choosing a row in the grid moves the table.
    w->CamsGrid->setCurrentIndex(w->CamsModel->index(2, 1));
    EXPECT_EQ(t.RecNo(), 2);
    w->close();
}

TEST(Grid, InsertPostCancelAndEdit) {
    test::TConfiguratorFolder folder;
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    TCameraTable& t = w->Cams();
    Click(*w, TNavigateBtn::nbNext);
    // The new row takes the place of the current one: inserted at row 1, it pushes NIKON down to
    // row 2.
    Click(*w, TNavigateBtn::nbInsert);
    EXPECT_EQ(t.State(), TTableState::dsInsert);
    EXPECT_EQ(w->CamsModel->rowCount(), 4);
    EXPECT_EQ(w->CamsGrid->currentIndex().row(), 1);
    // Refresh stays off while a row is pending, and comes back once it is posted.
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbRefresh));
    EXPECT_TRUE(Enabled(*w, TNavigateBtn::nbPost));
    // The row header marks the pending row with a star.
    EXPECT_EQ(w->CamsModel->headerData(1, Qt::Vertical, Qt::DisplayRole).toString(), "*");
    ASSERT_TRUE(w->CamsModel->setData(w->CamsModel->index(1, 0), "Leica", Qt::EditRole));
    Click(*w, TNavigateBtn::nbPost);
    EXPECT_EQ(t.State(), TTableState::dsBrowse);
    EXPECT_EQ(Rows(t)[1], (TCameraRow{"Leica", "", ""}));

    // An insert cancelled leaves no row.
    Click(*w, TNavigateBtn::nbInsert);
    Click(*w, TNavigateBtn::nbCancel);
    EXPECT_EQ(w->CamsModel->rowCount(), 4);

    // "Modificar registro" opens the cell for typing; cancelling drops the text.
    Click(*w, TNavigateBtn::nbEdit);
    EXPECT_EQ(t.State(), TTableState::dsEdit);
    auto* editor = qobject_cast<QLineEdit*>(w->CamsGrid->indexWidget(w->CamsGrid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "XYZ");
    Click(*w, TNavigateBtn::nbCancel);
    EXPECT_EQ(t.State(), TTableState::dsBrowse);
    EXPECT_EQ(Rows(t)[1], (TCameraRow{"Leica", "", ""}));
    // Cancel must also close the open editor, or its text could still be committed later.
    EXPECT_EQ(w->CamsGrid->indexWidget(w->CamsGrid->currentIndex()), nullptr);
    w->close();
}

TEST(Grid, TypingStartsTheEditAndPostTakesTheEditorText) {
    test::TConfiguratorFolder folder;
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    const QModelIndex cell = w->CamsModel->index(2, 2);
    w->CamsGrid->setCurrentIndex(cell);
    w->CamsGrid->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(w->CamsGrid->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    // Opening the editor does not yet put the table in edit state; the first key typed does.
    EXPECT_EQ(w->Cams().State(), TTableState::dsBrowse);
    editor->selectAll();
    QTest::keyClicks(editor, "JS");
    EXPECT_EQ(w->Cams().State(), TTableState::dsEdit);
    EXPECT_FALSE(Enabled(*w, TNavigateBtn::nbRefresh));
    // The text is still in the open editor here. Post has to fetch it before storing the row,
    // since the test does not call CommitEditor.
    Click(*w, TNavigateBtn::nbPost);
    EXPECT_EQ(w->Cams().Record(2).Mot, "JS");
    EXPECT_TRUE(Enabled(*w, TNavigateBtn::nbRefresh));
    w->close();
}

TEST(Grid, EditorsKeepToTheFieldLengths) {
    test::TConfiguratorFolder folder;
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    // Field lengths by column: camera, author, then Mot. The 50 characters typed below are more
    // than each allows, so the text is cut at 40, 40 and 20.
    const int lengths[] = {40, 40, 20};
    for (int column = 0; column < 3; ++column) {
        const QModelIndex cell = w->CamsModel->index(0, column);
        w->CamsGrid->setCurrentIndex(cell);
        w->CamsGrid->edit(cell);
        auto* editor = qobject_cast<QLineEdit*>(w->CamsGrid->indexWidget(cell));
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QString(50, QLatin1Char('x')));
        EXPECT_EQ(editor->text().length(), lengths[column]);
        w->CamsGrid->CommitEditor();
        // The committed value must have the same length as the text in the editor, so nothing more
        // is cut on the way into the table.
        EXPECT_EQ(w->CamsModel->index(0, column).data().toString().length(), lengths[column]);
    }
    w->close();
}

TEST(Grid, RefreshReadsTheRowsOfTheFileAgain) {
    test::TConfiguratorFolder folder;
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    // This row is never saved. The refresh below drops it, because the table's file already exists
    // and its rows win.
    w->Cams().AppendRecord("Leica", "Lluc", "L");
    // Another program saved the table meanwhile.
    WriteCameraFile(folder.Table(), {kStored[0], kStored[2]});
    Click(*w, TNavigateBtn::nbRefresh);
    EXPECT_EQ(Rows(w->Cams()), (std::vector<TCameraRow>{kStored[0], kStored[2]}));
    EXPECT_EQ(w->CamsModel->rowCount(), 2);
    EXPECT_EQ(w->CamsGrid->currentIndex().row(), w->Cams().RecNo());
    // The busy state must be back at zero once the refresh is over.
    EXPECT_EQ(w->BusyCount(), 0);
    w->Salir->trigger();
    // Leaving after a refresh must not write the old rows over what the other program saved.
    EXPECT_EQ(ReadCameraFile(folder.Table()), (std::vector<TCameraRow>{kStored[0], kStored[2]}));
}

TEST(Grid, RefreshOfANewTableWritesItAndReadsItBack) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    // No table file has been written here, so this row exists only in memory. Refresh has to save
    // it first, or reading back would lose it.
    w->Cams().AppendRecord("Leica", "Lluc", "L");
    Click(*w, TNavigateBtn::nbRefresh);
    EXPECT_EQ(Rows(w->Cams()), (std::vector<TCameraRow>{{"Leica", "Lluc", "L"}}));
    EXPECT_EQ(ReadCameraFile(folder.Table()), Rows(w->Cams()));
    w->close();
}

// "+" puts the keyboard in the new row's first cell; a "+" abandoned by
// clicking another row leaves the grid's and the table's row numbers agreeing.
TEST(Grid, InsertFocusesTheNewRowAndAnAbandonedInsertKeepsRowsAgreeing) {
    test::TConfiguratorFolder folder;
    WriteCameraFile(folder.Table(), kStored);
    auto w = folder.OpenWindow();
    TCameraTable& t = w->Cams();
    // The focus starts in another field, so keys would land there if the insert did not move it.
    w->Busco->setFocus();
    Click(*w, TNavigateBtn::nbInsert);
    const QModelIndex first = w->CamsModel->index(t.RecNo(), 0);
    auto* editor = qobject_cast<QLineEdit*>(w->CamsGrid->indexWidget(first));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    // Typed into whichever widget has the focus, not straight into the editor; the unchanged mask
    // text below shows that no key went astray.
    QTest::keyClicks(QApplication::focusWidget(), "Leica");
    EXPECT_EQ(w->Busco->text(), "*.jpg;*.jpeg");
    Click(*w, TNavigateBtn::nbPost);
    EXPECT_EQ(Rows(t)[0], (TCameraRow{"Leica", "", ""}));

    // "+" on the first row, then a click on the grid's row 3 (NIKON, with
    // the pending row above it): the table moves to NIKON, not to SONY.
    t.First();
    Click(*w, TNavigateBtn::nbInsert);
    // The grid now has the pending row at 0, Leica at 1, Canon at 2, NIKON at 3 and SONY at 4.
    ASSERT_EQ(w->CamsModel->rowCount(), 5);
    ASSERT_EQ(w->CamsModel->index(2, 0).data().toString(), kStored[0].Camara.c_str());
    // Leaving the empty pending row removes it, so every row below moves up by one: NIKON goes
    // from 3 to 2. Using the clicked number 3 after the removal would select SONY.
    w->CamsGrid->setCurrentIndex(w->CamsModel->index(3, 1));
    EXPECT_EQ(t.State(), TTableState::dsBrowse);
    EXPECT_EQ(w->CamsModel->rowCount(), 4);
    EXPECT_EQ(t.Field(TCameraField::cfCamara), kStored[1].Camara);
    EXPECT_EQ(w->CamsGrid->currentIndex().row(), t.RecNo());
    // An edit then lands in that row.
    ASSERT_TRUE(w->CamsModel->setData(w->CamsModel->index(t.RecNo(), 1), "Marta", Qt::EditRole));
    Click(*w, TNavigateBtn::nbPost);
    // Only the author changes; the row keeps its camera and Mot, and SONY below it is untouched.
    EXPECT_EQ(Rows(t)[2], (TCameraRow{kStored[1].Camara, "Marta", kStored[1].Mot}));
    EXPECT_EQ(Rows(t)[3], kStored[2]);
    w->close();
}

} // namespace

namespace {

// Stands in for the file dialog. An empty Answer plays the user cancelling: the call returns
// false, but its title is still recorded, so a test can tell that the question was asked.
class TAnsweringPictureChooser : public IPictureChooser {
public:
    bool ChoosePicture(const QString& title, const QString&, QString& chosen) override {
        Titles << title;
        chosen = Answer;
        return !Answer.isEmpty();
    }
    QString Answer;
    QStringList Titles;
};

// "Añadir cámara de una imagen...": the chosen picture's make and model as a
// new row, its author cell open for typing.
TEST(Grid, AddsTheCameraOfAChosenPicture) {
#ifndef LUMBREL_CLI
    // The path of the program is a build definition; without it the body below could not compile,
    // so the test is skipped.
    GTEST_SKIP() << "lumbrel-cli is not built";
#else
    test::TConfiguratorFolder folder;
    // The name is stored without the doubled make that the program builds from a picture, for the
    // check on a camera already in the table.
    WriteCameraFile(folder.Table(), {{"Canon EOS 40D", "Pere Vila", "Pere"}});
    auto w = folder.OpenWindow();
    w->CliPath = LUMBREL_CLI;
    TAnsweringPictureChooser chooser;
    w->SetPictureChooser(&chooser);
    EXPECT_EQ(w->AnadirCamara->text(), QString::fromUtf8("Añadir cámara de una imagen..."));
    EXPECT_EQ(w->BotonAnadirCamara->defaultAction(), w->AnadirCamara);

    // Cancelled: nothing.
    w->AnadirCamara->trigger();
    EXPECT_EQ(chooser.Titles.size(), 1);
    EXPECT_EQ(w->Cams().RowCount(), 1);

    chooser.Answer = QString::fromStdString(test::DataFile("samples/Nikon_D70.jpg"));
    w->AnadirCamara->trigger();
    ASSERT_EQ(w->Cams().RowCount(), 2);
    EXPECT_EQ(w->Cams().State(), TTableState::dsInsert);
    EXPECT_EQ(w->Cams().Field(TCameraField::cfCamara), "NIKON CORPORATIONNIKON D70");
    // Column 1 is the author: the camera is already filled in, so typing starts at the first thing
    // still needed.
    EXPECT_EQ(w->CamsGrid->currentIndex(), w->CamsModel->index(1, 1));
    auto* editor = qobject_cast<QLineEdit*>(w->CamsGrid->indexWidget(w->CamsModel->index(1, 1)));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "Anna Puig");
    Click(*w, TNavigateBtn::nbPost);
    EXPECT_EQ(w->Cams().Record(1), (TCameraRow{"NIKON CORPORATIONNIKON D70", "Anna Puig", ""}));

    // A camera the table has, as typed by a user: that row becomes current.
    chooser.Answer = QString::fromStdString(test::DataFile("samples/Canon_40D.jpg"));
    w->AnadirCamara->trigger();
    EXPECT_EQ(w->Cams().RowCount(), 2);
    EXPECT_EQ(w->Cams().RecNo(), 0);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{QString::fromUtf8("Esta cámara ya está registrada.")});

    // No picture: the reader's error, nothing added.
    test::WriteFileBytes(folder / "text.jpg", "no picture");
    chooser.Answer = QString::fromStdString(folder / "text.jpg");
    w->AnadirCamara->trigger();
    // Errors is not cleared from here on, so the expected size grows with each failure: 1, 2, 3.
    ASSERT_EQ(test::Presenter().Errors.size(), 1);
    EXPECT_TRUE(test::Presenter().Errors[0].contains("text.jpg"));
    EXPECT_EQ(w->Cams().RowCount(), 2);
    // A failed read must end the busy state too.
    EXPECT_EQ(w->BusyCount(), 0);

    // No reader beside the program: said, nothing added.
    w->CliPath = folder / "no-such-cli";
    chooser.Answer = QString::fromStdString(test::DataFile("samples/Pentax_K10D.jpg"));
    w->AnadirCamara->trigger();
    ASSERT_EQ(test::Presenter().Errors.size(), 2);
    EXPECT_EQ(w->Cams().RowCount(), 2);

    // A reader that prints nothing (one that refused to start): said, nothing added.
    w->CliPath = "/bin/true";
    w->AnadirCamara->trigger();
    ASSERT_EQ(test::Presenter().Errors.size(), 3);
    EXPECT_TRUE(test::Presenter().Errors[2].contains("No se pudo leer la imagen"));
    EXPECT_EQ(w->Cams().RowCount(), 2);
    // The added row was never saved, so the answer to leave without saving is put in place before
    // the window closes.
    test::Presenter().Answers = {QString::fromUtf8("Salir sin guardar")};
    w->close();
#endif
}

} // namespace
