// The configurator's "Ajuste de hora" column and its "Corregir la fecha en
// la copia" box.
#include "qt_environment.h"

#include "organizer/cameratable.h"
#include "organizer/importoptions.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lumbrel;
using ::testing::HasSubstr;

namespace {

// Drives the configurator window to check how a clock correction is shown, normalized, refused and
// saved, and how the box for correcting dates reaches the settings file. The grid test writes
// through the model first and then through a real editor, because the two filter input
// differently: the model refuses a bad value with an error, the editor drops characters that
// cannot belong to one. Both tests end by reading the saved file back.
constexpr int kAjusteColumn = 3;

TEST(ClockCorrectionGrid, ColumnShowsStoresInItsFormAndRefusesWhatIsNoCorrection) {
    test::TConfiguratorFolder folder;
    // The second row gives no correction, which must show as an empty cell and not as a zero.
    WriteCameraFile(folder.Table(), {{"CanonCanon EOS 40D", "Pere Vila", "Pere", "-00:03:20"},
                                     {"SONYDSC-RX100M3", "Jordi Soler", "Jordi"}});
    auto w = folder.OpenWindow();
    ASSERT_EQ(w->CamsModel->columnCount(), 4);
    EXPECT_EQ(w->CamsModel->headerData(kAjusteColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8("Ajuste de hora"));
    EXPECT_EQ(w->CamsModel->index(0, kAjusteColumn).data().toString(), "-00:03:20");
    EXPECT_EQ(w->CamsModel->index(1, kAjusteColumn).data().toString(), "");

    // Accepted text is trimmed and padded, as " -0:03:20 " becomes "-00:03:20", and a zero
    // correction is stored as empty. "+1:75" is refused.
    const struct {
        const char* typed;
        const char* stored; // nullptr: refused, the row keeps its value
    } cases[] = {
        {"1:00", "+01:00"}, {" -0:03:20 ", "-00:03:20"}, {"+00:00", ""},
        {"", ""},           {"+1:75", nullptr},          {"mañana", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The presenter is shared and collects errors, so it is emptied to let each case count its
        // own.
        test::Presenter().Errors.clear();
        const QModelIndex cell = w->CamsModel->index(1, kAjusteColumn);
        // The cases run one after another on the same row, so a refused value is compared with
        // what the case before it left there.
        const std::string was = w->Cams().Row(1).Ajuste;
        const bool set = w->CamsModel->setData(cell, QString::fromUtf8(c.typed), Qt::EditRole);
        EXPECT_EQ(set, c.stored != nullptr);
        EXPECT_EQ(w->Cams().Row(1).Ajuste, c.stored ? c.stored : was);
        if (!c.stored) {
            ASSERT_EQ(test::Presenter().Errors.size(), 1);
            EXPECT_THAT(test::Presenter().Errors[0].toStdString(), HasSubstr("ajuste de hora"));
        }
    }
    // Typing: the editor takes only what a correction is written with.
    const QModelIndex cell = w->CamsModel->index(0, kAjusteColumn);
    w->CamsGrid->setCurrentIndex(cell);
    w->CamsGrid->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(w->CamsGrid->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // The "h" is dropped while typing, which leaves "+2:30"; the stored form then becomes
    // "+02:30".
    QTest::keyClicks(editor, QStringLiteral("+2h:30"));
    EXPECT_EQ(editor->text(), "+2:30");
    // The editor's text has to reach the table before Post can close the edit on that row.
    w->CamsGrid->CommitEditor();
    w->Cams().Post();
    EXPECT_EQ(w->Cams().Record(0).Ajuste, "+02:30");
    w->GuardarConfiguracion->trigger();
    EXPECT_EQ(ReadCameraFile(folder.Table())[0].Ajuste, "+02:30");
}

TEST(ClockCorrectionGrid, CorregirFechaBoxStoresItsKey) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Ini(), "[opcions]\nnom_a_gravar=x.jpg\n");
    {
        // The window lives in its own block, so it is gone before the file is read and a second
        // window opens on it.
        TfNomArxiu config(folder.Ini());
        EXPECT_EQ(config.CorregirFecha->text(), QString::fromUtf8("Corregir la fecha en la copia"));
        EXPECT_EQ(config.CorregirFecha->parentWidget(), static_cast<QWidget*>(config.Importacion));
        EXPECT_FALSE(config.CorregirFecha->isChecked());
        config.CorregirFecha->click();
        config.GuardarConfiguracion->trigger();
    }
    EXPECT_THAT(test::ReadFileBytes(folder.Ini()), HasSubstr("CorregirDataCopia=1"));
    EXPECT_TRUE(ReadImportOptions(folder.Ini()).CorrectDates);
    // A new window has only the file to learn the state from, so a checked box proves that the key
    // is read as well as written.
    TfNomArxiu again(folder.Ini());
    EXPECT_TRUE(again.CorregirFecha->isChecked());
    again.Salir->trigger();
}

} // namespace
