// Picking what to copy: a tick per source item, all ticked when listed;
// Space, "Marcar todas" and "Desmarcar todas"; the count above "Procesar";
// "Procesar" copies the ticked items only.
#include "qt_environment.h"

#include "support/folder_helpers.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Gives the states in row order, so comparing with a literal vector checks the number of rows as
// well as each tick.
std::vector<Qt::CheckState> Ticks(const QListWidget* list) {
    std::vector<Qt::CheckState> ticks;
    ticks.reserve(static_cast<size_t>(list->count()));
    for (int i = 0; i < list->count(); ++i)
        ticks.push_back(list->item(i)->checkState());
    return ticks;
}

// Directory iteration has no guaranteed order; the sort lets a test rely on positions such as
// copies[0]. Names come without their folder, and subfolders would be listed too.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

constexpr Qt::CheckState kOn = Qt::Checked;
constexpr Qt::CheckState kOff = Qt::Unchecked;

// The verb follows the ticked number, not the listed one: 1 of 3 takes the singular "copiará",
// while 0 of 3 takes the plural. An empty list gives an empty text rather than "0 de 0".
TEST(Picking, ToCopyTextSaysHowManyOfHowMany) {
    struct TCase {
        size_t Ticked, Listed;
        const char* Text;
    } const cases[] = {
        {0, 0, ""},
        {12, 300, "Se copiarán 12 de 300"},
        {1, 3, "Se copiará 1 de 3"},
        {0, 3, "Se copiarán 0 de 3"},
        {3, 3, "Se copiarán 3 de 3"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ToCopyText(c.Ticked, c.Listed), c.Text) << c.Ticked << " of " << c.Listed;
}

TEST(Picking, EveryListedItemIsTickedAndSpaceTogglesTheSelectedOnes) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"});
    auto w = folder.OpenWindow();
    ASSERT_EQ(w->Origenes->count(), 3);
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOn, kOn, kOn}));
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 3 de 3"));

    // Space on the one selected item.
    w->Origenes->setFocus();
    // ClearAndSelect drops any earlier selection, so Space can act on row 1 alone.
    w->Origenes->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(w->Origenes, Qt::Key_Space);
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOn, kOff, kOn}));
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 2 de 3"));
    // The preview still belongs to the selected item.
    EXPECT_EQ(w->Origenes->currentRow(), 1);
    EXPECT_EQ(w->Marca->text(), "NIKON CORPORATION");

    // Several selected, one of them unticked: all ticked; again: all unticked.
    w->Origenes->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    // Shift+End stretches the selection from row 0 to the last row. The ticks are on, off, on at
    // this point, the mixed state the next Space has to settle: one unticked item is enough to
    // tick all, and only a fully ticked selection is unticked.
    QTest::keyClick(w->Origenes, Qt::Key_End, Qt::ShiftModifier);
    ASSERT_EQ(w->Origenes->selectedItems().size(), 3);
    QTest::keyClick(w->Origenes, Qt::Key_Space);
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOn, kOn, kOn}));
    QTest::keyClick(w->Origenes, Qt::Key_Space);
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOff, kOff, kOff}));
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 0 de 3"));

    // Starts from no ticks at all, so the three ticks can come only from the action; the reverse
    // holds for DesmarcarTodas below.
    w->MarcarTodas->trigger();
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOn, kOn, kOn}));
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 3 de 3"));
    w->DesmarcarTodas->trigger();
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOff, kOff, kOff}));
    EXPECT_EQ(w->MarcarTodas->text(), U("Marcar todas"));
    EXPECT_EQ(w->DesmarcarTodas->text(), U("Desmarcar todas"));

    // A click on an item's box ticks it, as the list shows it.
    w->Origenes->item(2)->setCheckState(Qt::Checked);
    // The state was set on the item itself, without key or action, so the count has to follow the
    // item's change.
    EXPECT_EQ(w->ACopiar->text(), U("Se copiará 1 de 3"));

    // Listing the folder again ticks everything.
    w->AbroORigenAccept(folder.Origen());
    // Only row 2 was ticked before this listing, so three ticks show that the old choice isn't
    // carried over.
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOn, kOn, kOn}));
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 3 de 3"));
    w->close();
}

TEST(Picking, ProcesarCopiesTheTickedItemsOnly) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"});
    // The batch selects each picture it copies: the row of that picture,
    // not the batch's own count.
    std::vector<std::string> loaded, selected;
    // The callback has to be in the options before the window exists, so it captures this pointer
    // by reference and reads it when called. It stays null until OpenWindow returns; no picture
    // may be reported before then.
    TfOrgPhoto* window = nullptr;
    TOrgPhotoOptions options;
    options.PictureLoaded = [&](const std::string& path) {
        loaded.push_back(std::filesystem::path(path).filename().string());
        selected.push_back(window->Origenes->currentItem()->text().toStdString());
    };
    auto w = folder.OpenWindow(std::move(options));
    window = w.get();
    // Unticking the first row sets row and batch count apart: the first picture copied is at row
    // 1. Selecting by the batch's count would pick row 0, Canon_40D.jpg, and the comparison of
    // selected with loaded would fail.
    w->Origenes->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 2 de 3"));
    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_EQ(loaded, (std::vector<std::string>{"Nikon_D70.jpg", "Pentax_K10D.jpg"}));
    EXPECT_EQ(selected, loaded);
    // Canon_40D.jpg (20080530_155601) stays where it is.
    const std::vector<std::string> copies = FilesIn(folder.Destino());
    // Must stop the test on a wrong count, as copies[0] is read next.
    ASSERT_EQ(copies.size(), 2);
    // {mot} adds nothing here, so the name ends in the underscore before it. Sorted names run by
    // date, which puts 2008-03-15 first.
    EXPECT_EQ(copies[0], "20080315_095201_.jpg");
    EXPECT_EQ(std::count(copies.begin(), copies.end(), "20080530_155601_.jpg"), 0);
    // After the batch the folder is listed again, everything ticked.
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOn, kOn, kOn}));
    test::Presenter().Messages.clear();

    // Nothing ticked: nothing copied.
    w->DesmarcarTodas->trigger();
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    // The two files are those of the first batch, still in place; a third would mean an unticked
    // item was copied.
    EXPECT_EQ(FilesIn(folder.Destino()).size(), 2);
    test::Presenter().Messages.clear();
    w->close();
}

// The AVI doesn't match the *.jpg filter, so it is listed through TotsElsArxius=1 and must count
// as ticked like a picture.
TEST(Picking, EveryCameraFileIsTickedToo) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\nTotsElsArxius=1\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    test::WriteFileBytes(folder.Origen() + "/MVI_0011.AVI", "a video of no known kind");
    auto w = folder.OpenWindow();
    EXPECT_EQ(test::Items(w->Origenes), (QStringList{"Canon_40D.jpg", "MVI_0011.AVI"}));
    EXPECT_EQ(Ticks(w->Origenes), (std::vector{kOn, kOn}));
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 2 de 2"));
    w->close();
}

} // namespace
