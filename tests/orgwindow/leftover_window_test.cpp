// The organizer window's end message tells which files of the source the
// batch left there.
#include "qt_environment.h"

#include "support/card_tree.h"

#include <QLineEdit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lumbrel;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

TEST(LeftBehindWindow, EndMessageSaysWhatTheSourceStillHolds) {
    test::TOrganizerFolder folder;
    folder.WriteSettings(std::string("Arxius_a_buscar=*.jpg\nnom_a_gravar=") + test::kCardTemplate +
                         "\nSubcarpetes=1\nAcompanyants=1\nSeguirSiFalla=1\n");
    test::MakeCard(folder.Origen());
    test::WriteFileBytes(folder.Origen() + "/DCIM/101CANON/IMG_0104.CR2", "RAW only");

    auto w = folder.OpenWindow();
    w->NuevoAutor->setText("Pere Vila");
    test::Presenter().Messages.clear();
    test::Presenter().Errors.clear();
    test::RunBatch(*w);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("\n").toStdString();
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    const std::string message = test::Presenter().Messages[0].toStdString();
    // The damaged picture is counted, and named only in the failure list.
    EXPECT_THAT(message, HasSubstr("No se pudieron copiar:\nDCIM/101CANON/IMG_0102.JPG: "));
    EXPECT_THAT(message, EndsWith("\n\nQuedan sin copiar en el origen: 3 archivos (1 con error): "
                                  "DCIM/101CANON/IMG_0104.CR2, DCIM/101CANON/MVI_0103.MOV"));

    test::Presenter().Messages.clear();
}

} // namespace
