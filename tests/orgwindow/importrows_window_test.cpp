// Every row of the import options' table is a box of the configurator and,
// when marked for it, an item of the organizer's "Importación" menu; each
// shows the row's key as the settings file holds it and writes it back.
#include "qt_environment.h"

#include "configurator/nomarxiu.h"
#include "organizer/importoptions.h"
#include "orgwindow/importmenu.h"
#include "uicommon/texts.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace lumbrel;

namespace {

// The settings file with only row's key on.
void OnlyKeyOn(const std::string& ini, const TImportOption& row) {
    test::WriteFileBytes(ini, std::string("[opcions]\nnom_a_gravar=x.jpg\n") + row.Key + "=1\n");
}

TEST(ImportRows, EveryRowIsAConfiguratorBoxThatStoresItsKey) {
    for (const TImportOption& row : kImportOptions) {
        SCOPED_TRACE(row.Key);
        test::TWindowTestFolder folder;
        OnlyKeyOn(folder.Ini(), row);
        {
            TfNomArxiu config(folder.Ini());
            for (const TImportOption& other : kImportOptions) {
                auto* box = config.Importacion->findChild<QCheckBox*>(other.Name);
                ASSERT_NE(box, nullptr) << other.Name;
                EXPECT_EQ(box->isChecked(), &other == &row) << other.Name;
                EXPECT_EQ(box->text(), QText(other.Caption));
                EXPECT_EQ(box->statusTip(), QText(other.Hint));
            }
            config.Importacion->findChild<QCheckBox*>(row.Name)->click();
            config.GuardarConfiguracion->trigger();
        }
        EXPECT_NE(test::ReadFileBytes(folder.Ini()).find(std::string(row.Key) + "=0"),
                  std::string::npos);
        EXPECT_EQ(ReadImportOptions(folder.Ini()), TImportOptions{});
    }
}

TEST(ImportRows, EveryMenuRowIsAnItemThatStoresItsKeyAndNoOtherIs) {
    const auto report = [](const std::function<void()>& run) { run(); };
    for (const TImportOption& row : kImportOptions) {
        SCOPED_TRACE(row.Key);
        test::TWindowTestFolder folder;
        OnlyKeyOn(folder.Ini(), row);
        int changed = 0;
        TImportMenu menu(
            folder.Ini(), [&] { ++changed; }, report);
        auto* item = menu.findChild<QAction*>(row.Name);
        if (!row.InMenu) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isChecked());
        EXPECT_EQ(item->text(), QText(row.Caption));
        EXPECT_EQ(item->statusTip(), QText(row.Hint));
        item->trigger();
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(ReadImportOptions(folder.Ini()), TImportOptions{});
        // Ticked again from the file, as when the menu opens.
        OnlyKeyOn(folder.Ini(), row);
        menu.Reread();
        EXPECT_TRUE(item->isChecked());
    }
}

} // namespace
