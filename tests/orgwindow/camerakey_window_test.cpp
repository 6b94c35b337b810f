// "Graba autor" registers the shown picture's camera key, taken from the
// picture it read, never from the labels that show its make and model.
#include "qt_environment.h"

#include "organizer/cameratable.h"
#include "support/camera_keys.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {

TEST(CameraKeyWindow, RegistersTheKeyThePictureHolds) {
    const std::string sample = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    for (const test::CameraKeyCase& c : test::CameraKeyCases()) {
        SCOPED_TRACE(c.Name);
        test::TOrganizerFolder folder;
        folder.WriteSettings();
        test::WriteFileBytes(folder.Origen() + "/IMG_0001.jpg", test::WithCamera(sample, c));
        auto w = folder.OpenWindow();
        ASSERT_EQ(w->Origenes->count(), 1);
        w->NuevoAutor->setText("Pere Vila");
        w->GraboAutor->trigger();
        ASSERT_EQ(w->Cams().RecordCount(), 1);
        EXPECT_EQ(w->Cams().Record(0), (TCameraRow{c.Key, "Pere Vila", "Pere"}));
        EXPECT_TRUE(test::Presenter().Messages.isEmpty());
        w->close();
    }
}

TEST(CameraKeyWindow, TheLabelsTextsAreNotTheKey) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    ASSERT_EQ(w->Marca->text(), "NIKON CORPORATION");
    // What a label shows is for reading: changed, it changes no key.
    w->Marca->setText("SONY");
    w->Camara->setText("DSC-RX100");
    w->NuevoAutor->setText("Pere Vila");
    w->GraboAutor->trigger();
    ASSERT_EQ(w->Cams().RecordCount(), 1);
    EXPECT_EQ(w->Cams().Record(0).Camara, "NIKON CORPORATIONNIKON D70");
    w->close();
}

} // namespace
