// A camera card mounted while the window is open: offered in the status bar,
// one click makes its DCIM folder the source with its subfolders.
#include "qt_environment.h"

#include "orgwindow/cardwatch.h"
#include "support/loop_card.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

TEST(CardWatch, AMountedCardIsOfferedAndOneClickMakesItsDcimTheSource) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    const test::TempDir cardDir;
    test::LoopCard card(cardDir, "exfat");
    const std::string why = card.Prepare([](const std::string& root) {
        std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"),
                                   root + "/DCIM/100CANON/IMG_0001.JPG");
    });
    if (!why.empty()) GTEST_SKIP() << "card test skipped: " << why;

    auto w = folder.OpenWindow();
    // (A card another test mounted before may be offered at start: not this one.)
    EXPECT_NE(w->OfferedCard(), card.MountPoint() + "/DCIM");
    ASSERT_EQ(test::Items(w->Origenes), QStringList{"Nikon_D70.jpg"});
    ASSERT_EQ(card.Mount(), "");
    // Noticed within two seconds (more allowed for a slow checker's build).
    // (Another test may mount a card of its own meanwhile: this one is awaited.)
    ASSERT_SOON_EQ(w->OfferedCard(), card.MountPoint() + "/DCIM", 10000);
    EXPECT_TRUE(w->TarjetaDetectada->isVisible());
    EXPECT_EQ(w->TarjetaDetectada->text(),
              QString::fromUtf8("Tarjeta EOS_DIGITAL detectada: usarla como origen"));

    QTest::mouseClick(w->TarjetaDetectada, Qt::LeftButton);
    EXPECT_FALSE(w->TarjetaDetectada->isVisible());
    EXPECT_EQ(w->Origen->text().toStdString(), card.MountPoint() + "/DCIM");
    // Its subfolders are listed, ticked, the first previewed.
    EXPECT_EQ(test::Items(w->Origenes), QStringList{"100CANON/IMG_0001.JPG"});
    EXPECT_EQ(w->Origenes->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(w->Marca->text(), "Canon");
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();
    w->close();
    card.Unmount();
}

// Mounted before the window opened: offered once, at start. Pulled while its
// pictures are listed: the list empties and the user is told.
TEST(CardWatch, ACardMountedBeforeIsOfferedAtStartAndItsRemovalClearsTheList) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    const test::TempDir cardDir;
    test::LoopCard card(cardDir, "exfat");
    const std::string why = card.Prepare([](const std::string& root) {
        std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"),
                                   root + "/DCIM/100CANON/IMG_0001.JPG");
    });
    if (!why.empty()) GTEST_SKIP() << "card test skipped: " << why;
    ASSERT_EQ(card.Mount(), "");

    auto w = folder.OpenWindow();
    ASSERT_SOON_EQ(w->OfferedCard(), card.MountPoint() + "/DCIM", 10000);
    QTest::mouseClick(w->TarjetaDetectada, Qt::LeftButton);
    ASSERT_EQ(test::Items(w->Origenes), QStringList{"100CANON/IMG_0001.JPG"});
    // Once: taken, it is not offered again.
    QTest::qWait(3 * TCardWatch::kPollMilliseconds);
    EXPECT_TRUE(w->OfferedCard().empty()) << w->OfferedCard();
    EXPECT_FALSE(w->TarjetaDetectada->isVisible());

    test::Presenter().Messages.clear();
    card.Unmount();
    ASSERT_SOON_EQ(w->Origenes->count(), 0, 10000);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{QString::fromUtf8(
                  "Se ha retirado la tarjeta EOS_DIGITAL: sus elementos ya no se muestran.")});
    EXPECT_TRUE(w->NombreDestino->text().isEmpty());
    w->close();
}

} // namespace
