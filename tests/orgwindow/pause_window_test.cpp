// The progress panel's "Pausar"/"Reanudar": the batch held between pictures,
// resumed to its end or stopped while held; the bytes told as it goes.
#include "qt_environment.h"

#include "support/folder_helpers.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Every file of the destination, temporary ones included.
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PauseWindow : public ::testing::Test {
protected:
    void SetUp() override {
        folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg\n");
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"});
    }
    // A window whose batch is paused while its first picture is copied;
    // returns once the batch had time to go on if it were not held.
    std::unique_ptr<TfOrgPhoto> OpenAndPause() {
        TOrgPhotoOptions options;
        options.PictureLoaded = [this](const std::string&) {
            if (!paused) QTest::mouseClick(window->Pausar, Qt::LeftButton);
            paused = true;
        };
        auto w = folder.OpenWindow(std::move(options));
        window = w.get();
        w->Miro->trigger();
        // Far longer than the two pictures left take.
        QTest::qWait(1500);
        return w;
    }

    test::TOrganizerFolder folder;
    TfOrgPhoto* window = nullptr;
    bool paused = false;
};

TEST_F(PauseWindow, PauseHoldsTheBatchAndResumeFinishesIt) {
    auto w = OpenAndPause();
    ASSERT_TRUE(paused);
    EXPECT_TRUE(w->BatchRunning());
    EXPECT_EQ(w->Pausar->text(), U("Reanudar"));
    // The first picture's copy is whole; nothing of the next one is there.
    EXPECT_EQ(Files(folder.Destino()), std::vector<std::string>{"20080530_155601_.jpg"});
    EXPECT_TRUE(w->Transferencia->text().contains(U("En pausa")));
    QTest::mouseClick(w->Pausar, Qt::LeftButton);
    EXPECT_EQ(w->Pausar->text(), U("Pausar"));
    test::WaitForBatch(*w);
    EXPECT_EQ(Files(folder.Destino()).size(), 3u);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{U("Proceso terminado.\n3 copiadas (0 con número añadido), 0 omitidas.")});
    w->close();
}

TEST_F(PauseWindow, CancelarStopsAPausedBatch) {
    auto w = OpenAndPause();
    ASSERT_TRUE(w->BatchRunning());
    QTest::mouseClick(w->Cancelar, Qt::LeftButton);
    test::WaitForBatch(*w);
    EXPECT_EQ(Files(folder.Destino()), std::vector<std::string>{"20080530_155601_.jpg"});
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_TRUE(test::Presenter().Messages[0].startsWith(U("Proceso cancelado.")));
    w->close();
}

TEST_F(PauseWindow, ClosingAPausedWindowStopsTheBatchThenCloses) {
    auto w = OpenAndPause();
    ASSERT_TRUE(w->BatchRunning());
    w->close();
    test::WaitForBatch(*w);
    ASSERT_SOON(!w->isVisible(), 5000);
    EXPECT_EQ(Files(folder.Destino()), std::vector<std::string>{"20080530_155601_.jpg"});
}

TEST_F(PauseWindow, BytesAndFilesAreToldAsTheBatchGoes) {
    const int64_t total = static_cast<int64_t>(fs::file_size(folder.Origen() + "/Canon_40D.jpg") +
                                               fs::file_size(folder.Origen() + "/Nikon_D70.jpg") +
                                               fs::file_size(folder.Origen() + "/Pentax_K10D.jpg"));
    TOrgPhotoOptions options;
    auto w = folder.OpenWindow(std::move(options));
    QString last;
    test::RunBatch(*w);
    // The last report is always shown: every file of the total.
    last = w->Transferencia->text();
    EXPECT_TRUE(last.contains(U("3 de 3 archivos"))) << last.toStdString();
    EXPECT_TRUE(
        last.startsWith(ToQString(SizeText(total)) + U(" de ") + ToQString(SizeText(total))))
        << last.toStdString();
    w->close();
}

} // namespace
