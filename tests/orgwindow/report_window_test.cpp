// The report a batch ends with stays in a window of its own: searched,
// copied, saved, and opened again from the organizer.
#include "qt_environment.h"

#include "support/card_tree.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lumbrel;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string ReadAll(const std::string& path) {
    // Binary, so that line ends are compared as written. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A card whose batch fails one picture and leaves a RAW and a video behind.
struct TCardBatch : ::testing::Test {
    test::TOrganizerFolder folder;
    QStringList asked; // start files the save dialog was given
    QString answer;    // its answer

    std::unique_ptr<TfOrgPhoto> RunCard() {
        // OpenWindow reads this flag, so it must be set first; otherwise the report goes to the
        // presenter and Informe is not what shows it.
        folder.ReportWindow = true;
        folder.WriteSettings(std::string("Arxius_a_buscar=*.jpg\nnom_a_gravar=") +
                             test::kCardTemplate +
                             "\nSubcarpetes=1\nAcompanyants=1\nSeguirSiFalla=1\n");
        test::MakeCard(folder.Origen());
        test::WriteFileBytes(folder.Origen() + "/DCIM/101CANON/IMG_0104.CR2", "RAW only");
        TOrgPhotoOptions options;
        // Runs at a click on Guardar, after RunCard has returned, so it may use the fixture's
        // members but no locals. It reads answer at each call, which lets a test change it between
        // saves.
        options.ChooseReportFile = [this](QWidget*, const QString& start) {
            asked << start;
            return answer;
        };
        auto w = folder.OpenWindow(std::move(options));
        // Drops what opening the window may have said, so that the tests see only what the batch
        // says.
        test::Presenter().Messages.clear();
        test::Presenter().Errors.clear();
        test::RunBatch(*w);
        return w;
    }
};

TEST_F(TCardBatch, OpensAtTheEndWithEveryList) {
    auto w = RunCard();
    // The report is the window's, not a message box.
    EXPECT_TRUE(test::Presenter().Messages.isEmpty())
        << test::Presenter().Messages.join("\n").toStdString();
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();
    ASSERT_NE(w->Informe, nullptr);
    EXPECT_TRUE(w->Informe->isVisible());
    EXPECT_TRUE(w->UltimoInforme->isEnabled());
    const std::string shown = w->Informe->Texto->toPlainText().toStdString();
    EXPECT_EQ(shown, w->Informe->Report());
    EXPECT_THAT(shown, ::testing::StartsWith("Proceso terminado.\n"));
    EXPECT_THAT(shown, HasSubstr("No se pudieron copiar:\nDCIM/101CANON/IMG_0102.JPG: "));
    // The count of three takes in the picture that failed, IMG_0102.JPG, besides the two files
    // named after it.
    EXPECT_THAT(shown, HasSubstr("Quedan sin copiar en el origen: 3 archivos (1 con error): "
                                 "DCIM/101CANON/IMG_0104.CR2, DCIM/101CANON/MVI_0103.MOV"));
}

TEST_F(TCardBatch, FilterNarrowsTheLinesAndCopyTakesTheWholeReport) {
    auto w = RunCard();
    ASSERT_NE(w->Informe, nullptr);
    TReportWindow& report = *w->Informe;
    // Typed in lower case while the names are in upper case: the filter ignores case.
    report.Filtro->setText("img_0102");
    const QStringList lines = report.Texto->toPlainText().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains("IMG_0102")) << line.toStdString();
    EXPECT_THAT(report.Texto->toPlainText().toStdString(), Not(HasSubstr("Proceso terminado.")));
    report.Filtro->setText("nada de esto");
    EXPECT_TRUE(report.Texto->toPlainText().isEmpty());
    report.Filtro->clear();
    // The whole text is back after a filter that matched nothing, so filtering must start from the
    // kept report, not from the lines on show.
    EXPECT_EQ(report.Texto->toPlainText().toStdString(), report.Report());

    // Filtered again before the copy: with every line on show, copying just the visible text would
    // pass too.
    report.Filtro->setText("img_0102");
    report.Copiar->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), report.Report());
}

TEST_F(TCardBatch, ListsWhatWasCopiedWhereAndTheFilterFindsACopy) {
    auto w = RunCard();
    ASSERT_NE(w->Informe, nullptr);
    // IMG_0002.JPG gets the same name from the template as IMG_0001.JPG, so it takes "(1)". The
    // CR2 and XMP follow their picture's name and keep their own extensions.
    TReportWindow& report = *w->Informe;
    // No author typed: the names end with an empty pseudonym.
    EXPECT_THAT(report.Texto->toPlainText().toStdString(),
                HasSubstr("\n\nCopiados en el destino:\n"
                          "DCIM/100CANON/IMG_0001.JPG → 20120503_140546_.JPG\n"
                          "DCIM/100CANON/IMG_0001.CR2 → 20120503_140546_.CR2\n"
                          "DCIM/100CANON/IMG_0001.XMP → 20120503_140546_.XMP\n"
                          "DCIM/100CANON/IMG_0002.JPG → 20120503_140546_(1).JPG\n"));
    // Every copy the report names is in the window's destination list.
    const QStringList destination = test::Items(w->Destinos);
    const QString arrow = QString::fromUtf8(" → ");
    int copies = 0;
    for (const QString& line : report.Texto->toPlainText().split('\n')) {
        // Only the lines of copies hold the arrow; section(arrow, 1) then gives what follows it,
        // the copy's name.
        if (!line.contains(arrow)) continue;
        ++copies;
        EXPECT_TRUE(destination.contains(line.section(arrow, 1))) << line.toStdString();
    }
    // The four listed above, the two of IMG_0101 below and one more. The count also keeps the loop
    // from passing because it met no arrow at all.
    EXPECT_EQ(copies, 7);
    // A copy's name finds the lines of its source and companion.
    report.Filtro->setText("20120503_140700");
    EXPECT_EQ(report.Texto->toPlainText().toStdString(),
              "DCIM/101CANON/IMG_0101.JPG → 20120503_140700_.JPG\n"
              "DCIM/101CANON/IMG_0101.CR2 → 20120503_140700_.CR2");
}

TEST_F(TCardBatch, SaveWritesTheReportAndCancelWritesNothing) {
    auto w = RunCard();
    ASSERT_NE(w->Informe, nullptr);
    const std::string path = folder / "informe del día.txt";
    // answer is still empty here, which the window takes as a cancel, but the question is already
    // noted in asked.
    w->Informe->Guardar->click(); // cancelled
    EXPECT_FALSE(std::filesystem::exists(path));
    answer = QString::fromStdString(path);
    w->Informe->Guardar->click();
    // The file ends with a line break that Report() does not have.
    EXPECT_EQ(ReadAll(path), w->Informe->Report() + "\n");
    // The cancelled save and the one that wrote; a third entry comes with the next click.
    ASSERT_EQ(asked.size(), 2);
    // The next save starts where the last one went.
    w->Informe->Guardar->click();
    // The folder is that of the last save, but the name offered is again informe.txt, not the
    // "informe del día.txt" chosen before.
    EXPECT_EQ(asked.last().toStdString(), folder / "informe.txt");

    // A folder that cannot take it: the error is said, nothing else changes.
    answer = QString::fromStdString(folder / "no-existe/informe.txt");
    w->Informe->Guardar->click();
    EXPECT_EQ(test::Presenter().Errors.size(), 1);
    test::Presenter().Errors.clear();
}

TEST_F(TCardBatch, LastReportOpensAgain) {
    auto w = RunCard();
    ASSERT_NE(w->Informe, nullptr);
    // A copy, since the second batch changes what Report() returns.
    const std::string first = w->Informe->Report();
    // Closing only hides the report window: w->Informe stays valid and can be shown again.
    w->Informe->BotonCerrar->click();
    EXPECT_FALSE(w->Informe->isVisible());
    w->UltimoInforme->trigger();
    EXPECT_TRUE(w->Informe->isVisible());
    EXPECT_EQ(w->Informe->Texto->toPlainText().toStdString(), first);

    // A second batch, of one picture, replaces it.
    w->Informe->hide();
    w->DesmarcarTodas->trigger();
    ASSERT_GT(w->Origenes->count(), 0);
    w->Origenes->item(0)->setCheckState(Qt::Checked);
    // Queued before the batch starts, because the question comes while RunBatch is waiting: this
    // picture was already in the first batch.
    test::Presenter().Answers = {QString::fromUtf8("Copiarlas de nuevo")};
    test::RunBatch(*w);
    test::Presenter().Asked.clear();
    test::Presenter().AskedButtons.clear();
    EXPECT_TRUE(w->Informe->isVisible());
    EXPECT_NE(w->Informe->Report(), first);
    w->Informe->hide();
    w->UltimoInforme->trigger();
    EXPECT_NE(w->Informe->Texto->toPlainText().toStdString(), first);
}

// Informe stays null until a batch has made a report, so code that uses it has to allow for that.
TEST(ReportWindow, NoReportBeforeTheFirstBatch) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    auto w = folder.OpenWindow();
    EXPECT_FALSE(w->UltimoInforme->isEnabled());
    EXPECT_EQ(w->Informe, nullptr);
}

} // namespace
