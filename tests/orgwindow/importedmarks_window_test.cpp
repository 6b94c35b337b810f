// The listing's "Ya está en el destino" marks with every camera file: found
// off the window's thread, a JPEG by its tail and a camera file whole; a
// list refilled or a window closed during a compare of gigabytes gets
// nothing of it and waits for none of it.
#include "qt_environment.h"

#include "platform/datetime.h"
#include "platform/filedates.h"
#include "support/open_counter.h"
#include "support/test_support.h"

#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace lumbrel;
using test::BytesRead;
using test::OpenHere;
namespace fs = std::filesystem;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The camera file whose compare takes seconds: zeros, read fast but long.
constexpr int64_t kBig = int64_t(6) << 30;

bool Sparse(const std::string& path, int64_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool made = ftruncate(fd, size) == 0;
    close(fd);
    return made;
}

// A file of no known kind, named by its file time, and optionally its copy.
void Undated(const std::string& path, const std::string& bytes, int second) {
    test::WriteFileBytes(path, bytes);
    SetFileDate(path, EncodeDateTime(2015, 6, 7, 8, 9, second, 0));
}

bool Marked(const TfOrgPhoto& w, const QString& name) {
    const QList<QListWidgetItem*> found = w.Origenes->findItems(name, Qt::MatchExactly);
    return !found.isEmpty() && found[0]->toolTip() == U("Ya está en el destino");
}

// Waits for the check and for what it posted to the window.
bool CheckDone(const TfOrgPhoto& w) {
    const bool done = QTest::qWaitFor([&] { return !w.CheckingImported(); }, 60000);
    QCoreApplication::processEvents();
    return done;
}

class ImportedMarks : public ::testing::Test {
protected:
    void SetUp() override {
        folder.WriteSettings("Arxius_a_buscar=*.jpg\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n"
                             "TotsElsArxius=1\nOmetreImportades=1\n");
        folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
        fs::copy_file(folder.Origen() + "/Canon_40D.jpg",
                      folder.Destino() + "/20080530_155601.jpg");
        Undated(folder.Origen() + "/MVI_0011.AVI", "RIFF movie", 10);
        fs::copy_file(folder.Origen() + "/MVI_0011.AVI", folder.Destino() + "/20150607_080910.AVI");
        // Last in the list: its compare runs while the others are marked.
        if (!Sparse(big, kBig) || !Sparse(folder.Destino() + "/20160102_030406.AVI", kBig))
            GTEST_SKIP() << "No room for a sparse file here";
        SetFileDate(big, EncodeDateTime(2016, 1, 2, 3, 4, 6, 0));
        readBefore = BytesRead();
        w = folder.OpenWindow();
        ASSERT_EQ(test::Items(w->Origenes),
                  (QStringList{"Canon_40D.jpg", "MVI_0011.AVI", "Nikon_D70.jpg", "VID_9999.AVI"}));
    }
    test::TOrganizerFolder folder;
    const std::string big = folder.Origen() + "/VID_9999.AVI";
    int64_t readBefore = -1;
    std::unique_ptr<TfOrgPhoto> w;
};

TEST_F(ImportedMarks, AJpegAndACameraFileImportedAreMarkedWhileABigCompareRuns) {
    for (const char* name : {"Canon_40D.jpg", "MVI_0011.AVI"})
        ASSERT_SOON(Marked(*w, U(name)), 10000) << name;
    EXPECT_FALSE(Marked(*w, U("Nikon_D70.jpg")));
    // The window answers while the big compare runs.
    ASSERT_SOON(OpenHere(big), 10000);
    EXPECT_TRUE(w->CheckingImported());
    w->close();
}

TEST_F(ImportedMarks, ARefilledListGetsNothingOfTheOldCompare) {
    // The same rows, none imported but the JPEG.
    const std::string other = folder / "otra";
    fs::create_directory(other);
    folder.CopySamples(other, {"Canon_40D.jpg"});
    for (const char* name : {"N1.AVI", "N2.AVI", "N3.AVI"})
        Undated(other + "/" + name, name, 20);
    ASSERT_SOON(OpenHere(big), 10000);
    w->AbroORigenAccept(other);
    ASSERT_TRUE(CheckDone(*w));
    // Row 3 was the big file's: its compare was left, and marks nothing here.
    QStringList tips;
    for (int row = 0; row < w->Origenes->count(); ++row)
        tips << w->Origenes->item(row)->text() + ": " + w->Origenes->item(row)->toolTip();
    EXPECT_EQ(tips, (QStringList{U("Canon_40D.jpg: Ya está en el destino"), U("N1.AVI: "),
                                 U("N2.AVI: "), U("N3.AVI: ")}));
    EXPECT_FALSE(OpenHere(big));
    w->close();
}

TEST_F(ImportedMarks, ClosingTheWindowLeavesABigCompareAtOnce) {
    ASSERT_SOON(OpenHere(big), 10000);
    w->close();
    w.reset();
    EXPECT_FALSE(OpenHere(big));
    if (readBefore >= 0) {
        EXPECT_LT(BytesRead() - readBefore, kBig);
    }
}

} // namespace
